#pragma once
#include "shell/Outcome.h"
#include "update/RunWindow.h"

#include <QString>
#include <QStringList>
#include <vector>

class modFTP;
class modTolvane;
class PageStore;

// What became of one file the run meant to upload.
struct FileResult {
    QString path;      // the remote path, or the local path when no remote path could be formed
    Outcome<> outcome; // confirmed by the server, or why not
};

// What one update run achieved, for the window's caller and the exit status of --send.
struct UpdateRunResult {
    enum class Page { NotDue, Published, Failed };

    Outcome<> started;             // fails when another run holds the store: nothing was done
    std::vector<FileResult> files; // every new or changed file, in the order of the run
    Page page = Page::NotDue;      // Failed: the page was due but could not be built or uploaded
    bool cancelled = false;        // Disconnect ended the run early
    bool connectionLost = false;

    QStringList Uploaded() const; // the paths the server confirmed
    QStringList Failed() const;   // the paths that were not uploaded
    bool AllConfirmed() const;
};

// The work of SendFiles: scan the tree, create the directories on the server, upload each new
// or changed file and wait for the server to confirm it, record only confirmed uploads, then
// publish the what's-new page. The window is reached only through window and lists.
UpdateRunResult UpdateFiles(RunWindow& window, RunLists lists, modTolvane& app, PageStore& store,
                            modFTP& ftp);

// The timing report's line for a run from startTime to endTime (fractions of a day). Both are
// times of day without a date, so a run across midnight reports 24 hours minus its length.
QString TimingReport(double startTime, double endTime);

// The directories a start directory's remote path runs through, outermost first:
// "home/ann/site" gives "home", "home/ann", "home/ann/site".
QStringList RemoteAncestors(const QString& remoteDir);
