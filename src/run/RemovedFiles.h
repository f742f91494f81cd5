// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/UploadPlaces.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// What DeleteRemoved=yes takes off the server, decided from the store and the scan alone.
struct PlannedDeletion {
    QString localPath;   // the store's key, which the store forgets once the server deleted it
    QString remotePath;  // where its upload went; empty when that is not recorded
    QString destination; // the server its upload went to, "destination unknown" when not recorded
};

// A gone file whose recorded place this run fills again: an upload of this run, or the
// what's-new page, goes to a path that names the same file on a host that folds case.
struct OccupiedPlace {
    QString localPath;
    QString remotePath;
    QString occupiedBy; // the path this run sends to
    bool byPage = false;
};

struct DeletionPlan {
    std::vector<PlannedDeletion> files;
    // Remote directories that held a deleted file and whose local directory is gone too,
    // deepest first; each is removed only when the server finds it empty.
    QStringList directories;
    // Why nothing at all is deleted (the scan left something out, the site is empty); empty
    // when the plan stands.
    QString withheld;
    // Gone files published to another destination than this run's, or to one not recorded:
    // never deleted from here, and no failure either.
    std::vector<PlannedDeletion> elsewhere;
    // Gone files at a place this run uploads to: never deleted, only forgotten.
    std::vector<OccupiedPlace> occupied;
};

// "Not deleted on the server: N files were published to another place (DEST); --all sends the
// site to the new place", with each destination once; empty when there is none.
QString ElsewhereLine(const std::vector<PlannedDeletion>& elsewhere);
// Every gone file of the plan, wherever it was published, sorted: what --catch-up forgets.
QStringList GoneFiles(const DeletionPlan& plan);
// The line that names a file kept because this run fills its place, and the path it fills.
QString OccupiedLine(const OccupiedPlace& kept);

// What the plan needs to know of the tree, passed in so that the rules read as a table.
struct RemovedFilesInput {
    QStringList recorded;                          // every key of the store
    QSet<QString> listed;                          // the local paths this run's scan listed
    QString dataPad;                               // with its trailing "/"
    QStringList unreadableDirectories;             // what the scan could not read
    bool scanComplete = true;                      // the scan listed everything it met
    std::function<bool(const QString&)> isGone;    // the local path names nothing
    std::function<bool(const QString&)> isIgnored; // the ignore file names it; may be unset
    // Where the file's confirmed upload went; none when the store does not say.
    std::function<std::optional<UploadPlace>(const QString&)> placeOf;
    QString destination; // where this run sends (UploadDestination)
    QStringList sentTo;  // the remote paths this run uploads to
    QString pagePath;    // the remote path of the what's-new page
};

// A recorded file is deleted when its local file is gone and it was no file the scan leaves
// out on purpose: its key lies below DataPad, holds no empty, "." or ".." segment, no
// version-control directory (.git, .svn, .hg), no backslash and no line break, and no
// directory above it could not be read, and the site's ignore file does not name it (its
// server copy and its row stay, and so does every directory above it). Nothing is deleted when the
// scan was not complete or listed no file at all (a site that is missing or unmounted is not a site
// whose files were all removed). Only the recorded remote path is deleted, and only when its
// recorded destination is this run's (else the file is elsewhere); a path that names, ignoring
// case, one this run uploads to or the page's is occupied. A gone directory is removed at the
// remote directory that its files' recorded paths show.
DeletionPlan PlanDeletions(const RemovedFilesInput& input);

// A local path is gone when looking it up says it does not exist (a link in its place, even a
// broken one, is something).
bool LocalPathGone(const QString& path);
