// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/IgnoreRules.h"

#include <QString>
#include <QStringList>
#include <optional>

// The site's own ignore file: .tolvaneignore in the top folder of the site (DataPad), read
// before every run. It is never uploaded itself.
inline const QString kIgnoreFileName = QStringLiteral(".tolvaneignore");

struct SiteIgnore {
    QString top;       // the site's folder, with its trailing "/"
    IgnoreRules rules; // none when the site has no ignore file
    // Why the run must not start, one line each: the file exists but cannot be read, or
    // holds lines that cannot be read; names are as they are, not escaped. Empty when the
    // rules stand.
    QStringList problems;

    // A path of the local tree is ignored when its lines say so, and always when it is the
    // ignore file itself. Paths outside the site are not this file's to judge.
    bool Ignores(const QString& path, bool isDirectory) const;
    // The same for a path that may no longer exist: a directory above it that the lines ignore
    // ignores it too (the scan never looks inside an ignored directory).
    bool IgnoresWithDirectories(const QString& path) const;
};

// Reads the ignore file of the site at dataPad; a site without one ignores nothing.
SiteIgnore LoadSiteIgnore(const QString& dataPad);

// The line that refuses a run, naming the first problem (and how many more there are), or
// nothing when the ignore file can be used.
std::optional<QString> IgnoreFileProblem(const QString& dataPad);
