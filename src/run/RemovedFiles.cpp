// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RemovedFiles.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

bool SegmentsAllowed(const QString& relative)
{
    for (const QString& segment : relative.split('/')) {
        if (segment.isEmpty() || segment == "." || segment == ".." || segment == ".git" ||
            segment == ".svn" || segment == ".hg")
            return false;
    }
    return true;
}

bool HoldsForbiddenCharacter(const QString& path)
{
    return path.contains('\\') || path.contains('\r') || path.contains('\n') ||
           path.contains(QChar(u'\0'));
}

bool BelowAny(const QString& path, const QStringList& directories)
{
    return std::any_of(directories.begin(), directories.end(), [&](const QString& dir) {
        return path.startsWith(dir.endsWith('/') ? dir : dir + '/');
    });
}

// The directories between dataPad and the file, innermost first.
QStringList ParentsBelow(const QString& path, const QString& dataPad)
{
    QStringList parents;
    QString dir = path.left(path.lastIndexOf('/'));
    while (dir.size() + 1 > dataPad.size()) {
        parents << dir;
        dir = dir.left(dir.lastIndexOf('/'));
    }
    return parents;
}

} // namespace

DeletionPlan PlanDeletions(const RemovedFilesInput& input)
{
    DeletionPlan plan;
    // Said only where there is something the run could have deleted.
    const bool anyRecorded =
        std::any_of(input.recorded.begin(), input.recorded.end(),
                    [&](const QString& path) { return path.startsWith(input.dataPad); });
    if (!anyRecorded)
        return plan;
    if (!input.scanComplete) {
        plan.withheld = QStringLiteral("the scan could not list every file");
        return plan;
    }
    if (input.listed.isEmpty()) {
        plan.withheld = QStringLiteral("the site holds no file");
        return plan;
    }
    QStringList sorted = input.recorded;
    sorted.sort();
    QSet<QString> goneDirectories;
    QSet<QString> keptDirectories; // they hold an ignored file that stays on the server
    if (input.isIgnored)
        for (const QString& path : sorted)
            if (path.startsWith(input.dataPad) && input.isIgnored(path))
                for (const QString& dir : ParentsBelow(path, input.dataPad))
                    keptDirectories.insert(dir);
    for (const QString& path : sorted) {
        if (input.isIgnored && input.isIgnored(path))
            continue;
        if (!path.startsWith(input.dataPad) || input.listed.contains(path) ||
            HoldsForbiddenCharacter(path) || !SegmentsAllowed(path.mid(input.dataPad.size())) ||
            BelowAny(path, input.unreadableDirectories) || !input.isGone(path))
            continue;
        const QString remote = input.remotePathOf(path);
        if (remote.isEmpty())
            continue;
        plan.files.push_back({path, remote});
        for (const QString& dir : ParentsBelow(path, input.dataPad)) {
            if (goneDirectories.contains(dir) || keptDirectories.contains(dir) || !input.isGone(dir))
                break; // a directory still there keeps every one above it
            goneDirectories.insert(dir);
        }
    }
    QStringList dirs(goneDirectories.begin(), goneDirectories.end());
    // Deepest first, so that a directory is empty by the time its turn comes.
    std::sort(dirs.begin(), dirs.end(), [](const QString& a, const QString& b) {
        const int da = int(a.count('/')), db = int(b.count('/'));
        return da != db ? da > db : a < b;
    });
    for (const QString& dir : dirs)
        if (const QString remote = input.remotePathOf(dir); !remote.isEmpty())
            plan.directories << remote;
    return plan;
}

bool LocalPathGone(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}
