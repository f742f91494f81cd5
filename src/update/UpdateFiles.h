#pragma once
#include <QString>
#include <QStringList>

class frmTolvane;
class modFTP;
class modTolvane;
class PageStore;

// What one update run achieved, for the window's caller and the exit status of --send.
struct UpdateRunResult {
    QStringList uploaded;    // remote paths the server confirmed
    QStringList failed;      // remote paths (or local paths, when none could be formed) not uploaded
    bool pagePublished = false;
    bool pageFailed = false; // the page was due but could not be built or uploaded
    bool cancelled = false;  // Disconnect ended the run early
    bool connectionLost = false;

    bool AllConfirmed() const { return failed.isEmpty() && !pageFailed && !cancelled && !connectionLost; }
};

// The work of SendFiles: scan the tree, create the directories on the server, upload each new
// or changed file and wait for the server to confirm it, record only confirmed uploads, then
// publish the what's-new page. Runs on the window's state (buttons, CancelRequested, lists).
UpdateRunResult UpdateFiles(frmTolvane& form, modTolvane& app, PageStore& store, modFTP& ftp);

// The timing report's line for a run from startTime to endTime (fractions of a day). Both are
// times of day without a date, so a run across midnight reports 24 hours minus its length.
QString TimingReport(double startTime, double endTime);

// The directories a start directory's remote path runs through, outermost first:
// "home/ann/site" gives "home", "home/ann", "home/ann/site".
QStringList RemoteAncestors(const QString& remoteDir);

// True when the path can never be put into an FTP command (CR, LF or NUL in it).
bool UnsafeForCommand(const QString& path);
