// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RemovedFiles.h"

#include "run/RemotePlaces.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

// Decides which recorded files and directories a run may delete on the server, without contacting
// it. PlanDeletions gives up early on an incomplete or empty scan, then puts each gone file into
// one of three lists and collects the gone directories above the deletable ones. What it needs to
// know of the disk and the store comes in through the callbacks of its input. The remaining
// functions turn a plan into log lines or a list of paths, and LocalPathGone answers from the disk
// whether a path is gone.
bool SegmentsAllowed(const QString& relative)
{
    // split keeps empty parts, so "a//b", "a/" and an empty path are refused as well.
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
        // The closing slash keeps "/site/ab/x.htm" from counting as below "/site/a".
        return path.startsWith(dir.endsWith('/') ? dir : dir + '/');
    });
}

// The directories between dataPad and the file, innermost first.
QStringList ParentsBelow(const QString& path, const QString& dataPad)
{
    QStringList parents;
    QString dir = path.left(path.lastIndexOf('/'));
    // The one added stands for the slash dataPad ends in. With "/site/" (6 characters),
    // "/site/a/b/c.htm" gives "/site/a/b" and "/site/a"; "/site" then makes 5 + 1 = 6 and ends the
    // loop.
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
    // Sorting makes the plan the same whatever order the store gave its keys in.
    sorted.sort();
    QHash<QString, QString> sentTo; // by the form in which places compare
    for (const QString& to : input.sentTo)
        sentTo.insert(FoldedPlace(to), to);
    // Each gone local directory, and the remote directory it was published as.
    QSet<QString> goneDirectories;
    QSet<QString> keptDirectories; // they hold an ignored file that stays on the server
    // This needs a pass of its own before the main loop: an ignored "/site/a/z.htm" must protect
    // "/site/a" although the gone "/site/a/b.htm" sorts before it.
    if (input.isIgnored)
        for (const QString& path : sorted)
            if (path.startsWith(input.dataPad) && input.isIgnored(path))
                for (const QString& dir : ParentsBelow(path, input.dataPad))
                    keptDirectories.insert(dir);
    QStringList remoteDirectories;
    for (const QString& path : sorted) {
        if (input.isIgnored && input.isIgnored(path))
            continue;
        // The prefix test must come before mid, which cuts off dataPad by its length alone. isGone
        // comes last, so it is asked only about paths that passed the other tests.
        if (!path.startsWith(input.dataPad) || input.listed.contains(path) ||
            HoldsForbiddenCharacter(path) || !SegmentsAllowed(path.mid(input.dataPad.size())) ||
            BelowAny(path, input.unreadableDirectories) || !input.isGone(path))
            continue;
        // Without a placeOf callback each file counts as having no recorded place, and so ends up
        // in elsewhere instead of being deleted.
        const std::optional<UploadPlace> place =
            input.placeOf ? input.placeOf(path) : std::optional<UploadPlace>();
        if (!place || place->remotePath.isEmpty() || place->destination != input.destination) {
            plan.elsewhere.push_back({path, place ? place->remotePath : QString(),
                                      place && !place->destination.isEmpty()
                                          ? place->destination
                                          : QStringLiteral("destination unknown")});
            continue;
        }
        const QString& remote = place->remotePath;
        // The page is tested before the uploads, so a place that both fill is reported as the
        // page's.
        if (!input.pagePath.isEmpty() && SamePlaceOnServer(remote, input.pagePath)) {
            plan.occupied.push_back({path, remote, input.pagePath, true});
            continue;
        }
        // The folded form finds an upload to "/www/page.html" when the gone file was at
        // "/www/Page.html"; deleting the old name could remove the new file on a host that folds
        // case.
        if (const auto sent = sentTo.constFind(FoldedPlace(remote)); sent != sentTo.constEnd()) {
            plan.occupied.push_back({path, remote, *sent, false});
            continue;
        }
        plan.files.push_back({path, remote, place->destination});
        // The directories went up where the file's remote path shows them: it ends in the
        // file's whole path below DataPad. A remote path of another shape shows none.
        const QString relative = path.mid(input.dataPad.size());
        // The slash in front of relative makes the match begin at a whole segment: "/wwwa/b.htm"
        // does not end in "/a/b.htm".
        const bool shaped = remote == relative || remote.endsWith('/' + relative);
        // With dataPad "/site/", the file "/site/a/b.htm" published as "/www/a/b.htm" leaves the
        // base "/www/", so the local "/site/a" becomes the remote "/www/a".
        const QString base = remote.left(remote.size() - relative.size());
        for (const QString& dir : ParentsBelow(path, input.dataPad)) {
            // Stopping at a directory already in either set loses nothing: a gone one had its
            // parents walked when it was first met, and a kept one was entered together with all
            // its parents.
            if (goneDirectories.contains(dir) || keptDirectories.contains(dir) ||
                !input.isGone(dir))
                break; // a directory still there keeps every one above it
            goneDirectories.insert(dir);
            if (shaped)
                remoteDirectories << base + dir.mid(input.dataPad.size());
        }
    }
    // Two local directories can map to one remote directory, which must be removed only once.
    remoteDirectories.removeDuplicates();
    // Deepest first, so that a directory is empty by the time its turn comes.
    std::sort(remoteDirectories.begin(), remoteDirectories.end(),
              [](const QString& a, const QString& b) {
                  const int da = int(a.count('/')), db = int(b.count('/'));
                  // More slashes means deeper: "/www/a/b" has 3 and comes before "/www/a" with 2.
                  // Equal depths go by name, which keeps the order fixed.
                  return da != db ? da > db : a < b;
              });
    plan.directories = remoteDirectories;
    return plan;
}

QString ElsewhereLine(const std::vector<PlannedDeletion>& elsewhere)
{
    if (elsewhere.empty())
        return {};
    QStringList destinations;
    for (const PlannedDeletion& file : elsewhere)
        if (!destinations.contains(file.destination))
            destinations << file.destination;
    return QStringLiteral("Not deleted on the server: %1 files were published to another place "
                          "(%2); --all sends the site to the new place")
        .arg(elsewhere.size())
        .arg(destinations.join(", "));
}

QStringList GoneFiles(const DeletionPlan& plan)
{
    // PlanDeletions puts a gone file into just one of the three lists, so joining them repeats
    // none. A withheld plan has all three empty and gives an empty list, so nothing is forgotten
    // because of a scan that failed.
    QStringList gone;
    for (const PlannedDeletion& file : plan.files)
        gone << file.localPath;
    for (const PlannedDeletion& file : plan.elsewhere)
        gone << file.localPath;
    for (const OccupiedPlace& file : plan.occupied)
        gone << file.localPath;
    gone.sort();
    return gone;
}

QString OccupiedLine(const OccupiedPlace& kept)
{
    return kept.byPage ? "Not deleted on the server, as the what's-new page is published at the "
                         "same place: " +
                             kept.remotePath + " (" + kept.occupiedBy + ")"
                       : "Not deleted on the server, as this run uploads to the same place: " +
                             kept.remotePath + " (" + kept.occupiedBy + ")";
}

bool LocalPathGone(const QString& path)
{
    struct stat st;
    // ENOTDIR means that something above the path is no longer a directory, so the path cannot
    // exist either. Other errors, such as a denied search of a directory, leave the question open
    // and count as not gone, which prevents a deletion.
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}
