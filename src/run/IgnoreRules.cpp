// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/IgnoreRules.h"

#include "base/TextLines.h"

#include <QStringDecoder>
#include <optional>

namespace {

// A character of the pattern, as a regular expression that matches exactly it.
QString Literal(QChar c)
{
    // The hexadecimal escape does without a list of special characters: "." becomes \x{2e}, which
    // stands for itself inside a set as well as outside one.
    return QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
}

// Looked up before the class reaches the regular expression, so that a misspelt name is reported
// in the pattern's own terms. The comparison minds case: "Alpha" is unknown.
bool KnownClass(const QString& name)
{
    static const QStringList names{"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                   "lower", "print", "punct", "space", "upper", "xdigit"};
    return names.contains(name);
}

// "[...]" starting at glob[at], as a regular expression; at is moved past the closing "]".
// A set never matches "/", which separates names.
std::optional<QString> BracketExpression(const QString& glob, int& at, QString* why)
{
    int i = at + 1;
    QString set;
    bool negated = false;
    if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
        negated = true;
        ++i;
    }
    // A "]" straight after the opening, or after its "!" or "^", is a member: "[]a]" holds "]" and
    // "a".
    bool first = true;
    for (; i < glob.size(); first = false) {
        QChar c = glob[i];
        if (c == ']' && !first) {
            at = i + 1;
            // Without the lookahead a negated set such as [!a], or a range that spans "/" such as
            // [+-9], would match the separator.
            return QStringLiteral("(?!/)[") + (negated ? "^" : "") + set + "]";
        }
        if (c == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
            const qsizetype end = glob.indexOf(QLatin1String(":]"), i + 2);
            if (end < 0)
                break;
            const QString name = glob.mid(i + 2, end - i - 2);
            if (!KnownClass(name)) {
                *why = "there is no character class [:" + name + ":]";
                return std::nullopt;
            }
            set += "[:" + name + ":]";
            i = end + 2;
            continue;
        }
        if (c == '\\') {
            // The escaped character loses its meaning, so "\]" does not close the set. With
            // nothing after the backslash the set cannot have been closed, hence the message below
            // the loop.
            if (++i >= glob.size())
                break;
            c = glob[i];
        }
        ++i;
        // A range: "-" between two characters, not as the last one of the set.
        if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
            // In "a-z]" c is "a", i stands on "-" and j on "z". The far end may be escaped as
            // well, and j then moves on to the character behind the backslash.
            int j = i + 1;
            if (glob[j] == '\\' && ++j >= glob.size())
                break;
            const QChar last = glob[j];
            if (last < c) {
                *why = QStringLiteral("the range %1-%2 runs backwards").arg(c).arg(last);
                return std::nullopt;
            }
            set += Literal(c) + "-" + Literal(last);
            i = j + 1;
            continue;
        }
        set += Literal(c);
    }
    *why = QStringLiteral("a [ has no closing ]");
    return std::nullopt;
}

// The pattern (no "!", no trailing "/", no leading "/") as a regular expression of the whole
// subject.
std::optional<QString> GlobExpression(const QString& glob, QString* why)
{
    QString out;
    for (int i = 0; i < glob.size();) {
        const QChar c = glob[i];
        if (c == '*') {
            int stars = 0;
            while (i + stars < glob.size() && glob[i + stars] == '*')
                ++stars;
            // Several stars span directories only as a whole segment: in "a**b" the run does not
            // start one, so it stays within a name.
            const bool segmentStart = i == 0 || glob[i - 1] == '/';
            const int after = i + stars;
            if (stars >= 2 && segmentStart && after < glob.size() && glob[after] == '/') {
                out += "(?:.*/)?"; // "**/": no directory or any number of them
                i = after + 1;
            } else if (stars >= 2 && segmentStart && after == glob.size()) {
                out += ".*"; // "/**" at the end: everything inside
                i = after;
            } else {
                out += "[^/]*"; // any other run of stars is one star
                i = after;
            }
        } else if (c == '?') {
            out += "[^/]";
            ++i;
        } else if (c == '[') {
            const std::optional<QString> set = BracketExpression(glob, i, why);
            if (!set)
                return std::nullopt;
            out += *set;
        } else if (c == '\\') {
            if (i + 1 >= glob.size()) {
                *why = QStringLiteral("it ends in a lone \\");
                return std::nullopt;
            }
            out += Literal(glob[i + 1]);
            i += 2;
        } else {
            out += Literal(c);
            ++i;
        }
    }
    // The anchors make the pattern cover the whole subject. \z, unlike "$", does not overlook a
    // newline at the end of a name.
    return "\\A(?:" + out + ")\\z";
}

// Trailing blanks go, unless the last one is escaped with a backslash.
QString DropTrailingBlanks(QString line)
{
    while (line.endsWith(' ')) {
        int backslashes = 0;
        for (int i = int(line.size()) - 2; i >= 0 && line[i] == '\\'; --i)
            ++backslashes;
        if (backslashes % 2 == 1)
            break;
        line.chop(1);
    }
    return line;
}

// Peels off the marks that become flags of the rule and translates what remains. On failure it
// gives nothing and leaves the reason in *why. Blanks go first, so that "build/ " is still seen to
// end in "/", and "!" goes before a leading "/" is looked for.
std::optional<IgnoreRules::Rule> ParseLine(const QString& written, QString* why)
{
    QString glob = DropTrailingBlanks(written);
    IgnoreRules::Rule rule;
    if (glob.startsWith('!')) {
        rule.negated = true;
        glob.remove(0, 1);
    }
    if (glob.endsWith('/')) {
        rule.directoriesOnly = true;
        glob.chop(1);
    }
    // Asked after the trailing "/" is gone and before the leading one is: "build/" matches at any
    // depth, "/build" only at the top.
    rule.wholePath = glob.contains('/');
    if (glob.startsWith('/'))
        glob.remove(0, 1);
    // "!", "/" and "!/" all end up empty here. As an expression the empty text would be valid, so
    // it has to be caught by hand.
    if (glob.isEmpty()) {
        *why = QStringLiteral("it names nothing to match");
        return std::nullopt;
    }
    const std::optional<QString> expression = GlobExpression(glob, why);
    if (!expression)
        return std::nullopt;
    rule.pattern = QRegularExpression(*expression);
    if (!rule.pattern.isValid()) {
        *why = rule.pattern.errorString();
        return std::nullopt;
    }
    return rule;
}

} // namespace

IgnoreRules ParseIgnoreRules(const QByteArray& text)
{
    IgnoreRules out;
    int number = 0;
    ForEachLine(text, [&](const QByteArray& bytes) {
        // Counted ahead of the early returns, so that comments and blank lines take a number too.
        ++number;
        QByteArrayView view(bytes);
        if (number == 1 && view.startsWith("\xEF\xBB\xBF"))
            view = view.sliced(3); // the mark some editors put before UTF-8 text
        // A decoder keeps its error state, so each line gets a new one and a bad line does not
        // spoil those after it.
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString line = decode(view);
        if (decode.hasError()) {
            out.problems.push_back({number, line, QStringLiteral("it is not UTF-8 text")});
            return true;
        }
        // "#" counts only as the very first character; "\#notes" goes on as a pattern for the name
        // "#notes".
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            return true;
        QString why;
        if (std::optional<IgnoreRules::Rule> rule = ParseLine(line, &why))
            out.rules.push_back(std::move(*rule));
        else
            out.problems.push_back({number, line, why});
        return true;
    });
    return out;
}

bool IgnoreRules::Matches(const QString& path, bool isDirectory) const
{
    const QStringView whole(path);
    // Without a "/" lastIndexOf gives -1, and the name is the whole path.
    const QStringView name = whole.sliced(path.lastIndexOf('/') + 1);
    bool ignored = false;
    // From the last line back: the first that matches decides, and the rest need no trying.
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
        if (rule->directoriesOnly && !isDirectory)
            continue;
        if (rule->pattern.match(rule->wholePath ? whole : name).hasMatch()) {
            // With the lines "*.log" and "!keep.log", keep.log meets the second rule first and is
            // not ignored; a.log falls through to the first and is.
            ignored = !rule->negated;
            break;
        }
    }
    return ignored;
}

bool IgnoreRules::Ignores(const QString& path, bool isDirectory) const
{
    // Tries the directories from the top down: for a/b/c first "a", then "a/b". One that is
    // ignored settles the matter before any "!" line for a/b/c is consulted. The loop ends when
    // indexOf gives -1.
    for (int slash = int(path.indexOf('/')); slash > 0; slash = int(path.indexOf('/', slash + 1)))
        if (Matches(path.left(slash), true))
            return true;
    return Matches(path, isDirectory);
}
