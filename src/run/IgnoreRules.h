// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <vector>

// The patterns of an ignore file, read with gitignore's rules: "#" begins a comment line, blank
// lines match nothing, trailing blanks are dropped unless escaped with "\", "*" and "?" match
// within one name, "[...]" is a set of characters ("!" or "^" first negates it, "[:alpha:]"
// and the other POSIX classes work), "**" as a whole segment spans any number of directories,
// a "/" at the start or in the middle ties the pattern to the top of the site (without one it
// matches a name at any depth), a "/" at the end matches directories only, "!" re-includes,
// and the last line that matches decides. Names compare with case, as Linux names do.
//
// A line that cannot be read (not UTF-8, an unclosed "[", a lone "\" at the end, an unknown
// character class, a reversed range, nothing left to match) is kept out of the rules and named
// in problems with its line number, so that its caller can refuse to go on: a pattern that
// silently matches nothing would publish what the user meant to keep back.
struct IgnoreRules {
    struct Rule {
        QRegularExpression pattern;
        bool negated = false;         // "!": the line re-includes what it matches
        bool directoriesOnly = false; // a trailing "/"
        bool wholePath = false;       // a "/" in the pattern: matched against the whole path
    };
    struct Problem {
        int lineNumber = 0; // counted from 1
        QString line;       // the line as written (as far as it could be decoded)
        QString reason;
    };

    std::vector<Rule> rules;
    std::vector<Problem> problems;

    // The decision for one entry alone, its directories not looked at: true when the last rule
    // that matches path (relative to the top, "/" between names, no leading "/") ignores it.
    bool Matches(const QString& path, bool isDirectory) const;
    // The same, but an entry below an ignored directory is ignored whatever its own lines say:
    // as in git, nothing inside an ignored directory can be re-included.
    bool Ignores(const QString& path, bool isDirectory) const;
};

IgnoreRules ParseIgnoreRules(const QByteArray& text);
