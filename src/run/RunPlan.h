// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "run/FileHash.h"
#include "run/PlannedFiles.h"
#include "run/RemovedFiles.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

class ActivityLog;
class ChangeStore;
struct RunSite;

// A directory the run gives an MKD, or the line that says why it does not.
struct PlannedDirectory {
    QString remotePath;
    QString reason; // empty: the MKD is sent
};

// Everything a run decides from the tree and the store alone: the directories it creates and,
// for each listed file in scan order, whether it is sent. Deciding first lets a run that has
// nothing to send stay off the network, and lets a dry run show exactly what a run would do.
struct RunPlan {
    QString startDir;
    QString dataPad;    // DataPad with its trailing "/"
    QString remoteRoot; // [run] RemoteRoot, when remoteRootSet
    bool remoteRootSet = false;
    QString destination;     // the server this run sends to (UploadDestination)
    QString pagePath;        // where the what's-new page goes on it
    QStringList directories; // every directory below the start directory, breadth-first
    // The files to send or skip, in scan order; an unchanged file needs no entry of its own.
    PlannedFiles files;
    int unchanged = 0;           // listed files found unchanged
    bool unchangedAtEnd = false; // an unchanged file comes after the last entry of files
    QStringList notListed;       // what the scan could not list, each as its line showed it
    QStringList skippedLinks;    // the links not followed, leading out of the site, as their lines
    QStringList ignored;         // what .tolvaneignore kept out of the scan; directories end in "/"
    QString siteRoot;            // DataPad with every link resolved
    bool compareContent = false; // [run] Compare=content
    bool replaceSafe = false;    // [run] Replace=safe: files other than pages were put first
    bool deleteRemoved = false;  // [run] DeleteRemoved=yes: deletions holds the plan
    DeletionPlan deletions;

    // Where a local path goes on the server: below RemoteRoot when the user has named one,
    // else the whole local path. Empty when it has no remote form (outside DataPad).
    QString RemotePathOf(const QString& localPath) const;
    // The MKDs in order, parents first: the start directory's path and its ancestors (or
    // RemoteRoot alone, which the user has chosen on the server), then every listed directory.
    // None at all when nothing is listed: an empty tree, or one that could not be read.
    std::vector<PlannedDirectory> Directories() const;
    int FilesToSend() const;
    qint64 BytesToSend() const;
    int SameContentCount() const;
    // Something for the server to do: a file to send or a file to delete.
    bool NeedsServer() const { return FilesToSend() > 0 || !deletions.files.empty(); }
};

// Scans the tree below site.startDir (which logs "reading files..." to log, with every line of
// the scan) and decides each file
// against the store: sent when HasChanged says changed, or always when everything is set (every
// listed file counts as changed). Without a store every file is new. Nothing is written: not the
// store, not the settings (DataPad keeps its value; the plan holds it with its "/").
// With [run] Compare=content a changed file whose size equals the recorded one is hashed, and
// one whose hash is the recorded one too is SameContent. With Replace=safe the files other
// than HTML pages come first, each group in scan order. With DeleteRemoved=yes the recorded
// files that are gone are planned for deletion. What the site's ignore file names is not
// scanned, and never planned for deletion either.
RunPlan ScanAndPlan(const RunSite& site, ActivityLog& log, ChangeStore* store, bool everything);

// Records the new time (and content) of every SameContent file of the plan, as an upload
// records the version it sent, all in one transaction: the server has these bytes already.
// Fails, recording none, when the store cannot.
Outcome<> RecordSameContent(const RunPlan& plan, ChangeStore& store);
