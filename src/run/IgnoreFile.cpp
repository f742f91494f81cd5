// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/IgnoreFile.h"

#include "base/LocalFile.h"

#include <QFileInfo>

namespace {

// Decides which local paths of a site its ignore file keeps out. LoadSiteIgnore fills a SiteIgnore
// with the top folder, the parsed rules and a line for each problem; the two queries then cut the
// top folder off a path and hand the remainder to those rules. IgnoreFileProblem loads the file
// afresh and boils its problems down to one line. The "/" added here keeps a sibling such as
// /site2/a from passing as part of /site.
QString Top(QString dataPad)
{
    if (!dataPad.endsWith('/'))
        dataPad += '/';
    return dataPad;
}

} // namespace

bool SiteIgnore::Ignores(const QString& path, bool isDirectory) const
{
    if (!path.startsWith(top))
        return false;
    const QString relative = path.mid(top.size());
    // Only the file at the top is meant: sub/.tolvaneignore differs as a relative path and is left
    // to the rules, as is a directory of this name.
    if (!isDirectory && relative == kIgnoreFileName)
        return true;
    return rules.Matches(relative, isDirectory);
}

bool SiteIgnore::IgnoresWithDirectories(const QString& path) const
{
    if (!path.startsWith(top))
        return false;
    const QString relative = path.mid(top.size());
    return relative == kIgnoreFileName || rules.Ignores(relative, false);
}

SiteIgnore LoadSiteIgnore(const QString& dataPad)
{
    SiteIgnore site;
    site.top = Top(dataPad);
    const QString path = site.top + kIgnoreFileName;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return site; // a broken link is a file that cannot be read, not a missing one
    // Opened as an upload opens a file: a FIFO planted under the name cannot hold the run.
    const Outcome<OpenedFile> opened = OpenLocalFile(path, true);
    if (!opened) {
        site.problems << "Cannot read the ignore file " + path + ": " + opened.Reason() +
                             "; the run does not start";
        return site;
    }
    site.rules = ParseIgnoreRules(opened->file->readAll());
    for (const IgnoreRules::Problem& problem : site.rules.problems)
        site.problems << QStringLiteral("The ignore file %1, line %2, cannot be read: \"%3\" (%4); "
                                        "the run does not start")
                             .arg(path)
                             .arg(problem.lineNumber)
                             .arg(problem.line, problem.reason);
    return site;
}

std::optional<QString> IgnoreFileProblem(const QString& dataPad)
{
    const SiteIgnore site = LoadSiteIgnore(dataPad);
    if (site.problems.isEmpty())
        return std::nullopt;
    QString line = site.problems.first();
    // With three problems the line ends in "(and 2 more such lines)".
    if (site.problems.size() > 1)
        line += QStringLiteral(" (and %1 more such lines)").arg(site.problems.size() - 1);
    return line;
}
