// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "base/RunOptions.h"
#include "run/FileResults.h"
#include "run/RunPlan.h"
#include "run/RunObserver.h"
#include "run/RunSite.h"
#include "run/StoreLock.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class ActivityLog;
class SessionPort;
class ChangeStore;
class PauseClock;

// What one update run achieved, for the window's caller and the exit status of --send.
struct UpdateRunResult {
    enum class Page { NotDue, Published, Failed };

    Outcome<> started;           // fails when another run holds the store: nothing was done
    FileResults files;           // every new or changed file, in the order of the run
    Page page = Page::NotDue;    // Failed: the page was due but could not be built or uploaded
    Page feed = Page::NotDue;    // the same for the feed of [run] Feed=
    bool cancelled = false;      // Disconnect ended the run early
    bool connectionLost = false; // the files it kept from the server are failures in files
    QString loginRefused;        // the server's reason when it refused a login after a loss
    QStringList notListed;       // what the scan could not list, each as its line showed it
    int unchanged = 0;           // listed files the store found unchanged
    int skipped = 0;             // links not followed, as they lead out of the site
    // Confirmed uploads whose row the store could not write (the local path, and why): the
    // site has them, but the next run sends them again.
    std::vector<FileResult> notRecorded;
    // DeleteRemoved=yes: every deletion the run asked of the server (the remote path), and
    // the directories it removed.
    std::vector<FileResult> deletions;
    QStringList removedDirectories;

    QStringList Uploaded() const; // the paths the server confirmed
    int DeletedCount() const;     // the deletions the server confirmed
    QStringList Failed() const;   // the paths that were not uploaded
    // Nothing failed, nothing was left out, every upload was recorded, and the run went to its
    // end.
    bool AllConfirmed() const;
    // The confirmed uploads, the what's-new page among them.
    int UploadCount() const;
    // Every file not uploaded, everything the scan could not list, a page not published, and
    // every deletion the server did not confirm.
    int FailureCount() const;
};

// A run decided before its connection was made, with the store's lock held since the decision,
// so that no other run can send the same files in between.
struct PreparedRun {
    StoreLock lock;
    RunPlan plan;
};

// The work of SendFiles: take the store's lock, scan the tree and decide, create the directories
// on the server, upload each new or changed file and wait for the server to confirm it, record
// only confirmed uploads, then publish the what's-new page. The [run] extensions: files of
// the same content recorded without an upload (Compare=content), each upload renamed into
// place after its confirmation (Replace=safe), and, after a run without any failure, the
// files removed locally deleted on the server (DeleteRemoved=yes). The window is reached only
// through window and lists. A prepared run is sent as it was decided, without a new scan. With
// [run] Pacing=confirmed the fixed pauses are left out; each upload still waits for its own
// outcome, and events are still dispatched while it waits. Under confirmed pacing the files go out
// on server and moreSessions (logged-in sessions of the same site) at once, and only directories
// the store does not know the server to have are made; fixed pacing uses server alone.
// The run reads site and writes no setting; it tells window when it works with DataPad or
// WhatsNew in another form (RunUsesForm). The scan's lines go to log; the pauses are on clock.
UpdateRunResult RunUpdate(RunObserver& window, RunLists lists, const RunSite& site,
                          ActivityLog& log, PauseClock& clock, ChangeStore& store,
                          SessionPort& server, std::optional<PreparedRun> prepared = std::nullopt,
                          std::vector<SessionPort*> moreSessions = {},
                          const RunOptions& options = {});

// The timing report's line for a run from startTime to endTime (fractions of a day). Both are
// times of day without a date, so a run across midnight reports 24 hours minus its length.
QString TimingReport(double startTime, double endTime);

// The directories a start directory's remote path runs through, outermost first:
// "home/ann/site" gives "home", "home/ann", "home/ann/site".
QStringList RemoteAncestors(const QString& remoteDir);
