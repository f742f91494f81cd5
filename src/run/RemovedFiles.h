// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// What DeleteRemoved=yes takes off the server, decided from the store and the scan alone.
struct PlannedDeletion {
    QString localPath;  // the store's key, which the store forgets once the server deleted it
    QString remotePath;
};

struct DeletionPlan {
    std::vector<PlannedDeletion> files;
    // Remote directories that held a deleted file and whose local directory is gone too,
    // deepest first; each is removed only when the server finds it empty.
    QStringList directories;
    // Why nothing at all is deleted (the scan left something out, the site is empty); empty
    // when the plan stands.
    QString withheld;
};

// What the plan needs to know of the tree, passed in so that the rules read as a table.
struct RemovedFilesInput {
    QStringList recorded;               // every key of the store
    QSet<QString> listed;               // the local paths this run's scan listed
    QString dataPad;                    // with its trailing "/"
    QStringList unreadableDirectories;  // what the scan could not read
    bool scanComplete = true;           // the scan listed everything it met
    std::function<bool(const QString&)> isGone;               // the local path names nothing
    std::function<QString(const QString&)> remotePathOf;      // empty: no remote form
    std::function<bool(const QString&)> isIgnored;            // the ignore file names it; may be unset
};

// A recorded file is deleted when its local file is gone and it was no file the scan leaves
// out on purpose: its key lies below DataPad, holds no empty, "." or ".." segment, no
// version-control directory (.git, .svn, .hg), no backslash and no line break, and no
// directory above it could not be read, and the site's ignore file does not name it (its
// server copy and its row stay, and so does every directory above it). Nothing is deleted when the scan was not complete or
// listed no file at all (a site that is missing or unmounted is not a site whose files were
// all removed).
DeletionPlan PlanDeletions(const RemovedFilesInput& input);

// A local path is gone when looking it up says it does not exist (a link in its place, even a
// broken one, is something).
bool LocalPathGone(const QString& path);
