#include "update/UpdateFiles.h"

#include "ftp/FtpCommandText.h"
#include "ftp/modFTP.h"
#include "shell/DateTimeText.h"
#include "shell/EventWait.h"
#include "shell/modTolvane.h"
#include "update/PageStore.h"
#include "update/PathMapping.h"
#include "update/StoreLock.h"
#include "update/WhatsNew.h"
#include "update/frmSchijf.h"

#include <QTemporaryDir>
#include <cmath>

namespace {

// The program's pacing, in seconds.
constexpr double kPauseAfterUpload = 2;
constexpr double kPauseAtEnd = 3;

// Why a transfer ended, in the words the activity log shows after the remote path.
QString FailureText(const TransferRecord& record)
{
    return record.detail.isEmpty() ? QString("no reply from the server") : record.detail;
}

// One run of UpdateFiles: the steps in order, over the window's controls and lists.
class UpdateRun {
public:
    UpdateRun(RunWindow& window, RunLists lists, modTolvane& app, PageStore& store, modFTP& ftp)
        : window_(window), lists_(lists), app_(app), store_(store), ftp_(ftp)
    {
    }

    UpdateRunResult ScanSendAndPublish()
    {
        // Held until the run has returned, checkpoint included.
        const Outcome<StoreLock> lock = StoreLock::Take(store_.StorePath());
        if (!lock) {
            app_.LogLine(lock.Reason());
            result_.started = Failure{lock.Reason()};
            return result_;
        }
        window_.SetButtons("01000");
        app_.ShowBusyPointer();
        lists_.ChangedFiles.clear();
        const double startTime = DateTimeText::TimeOfDayNow();

        frmSchijf schijf(app_);
        schijf.ScanTree(app_.StartDir);

        const QString wwwDir = app_.settings.WWWDir.value_or(QString());
        if (!wwwDir.isEmpty()) {
            ftp_.FtpCommand("CD " + wwwDir, false);
            app_.LogLine("change to " + wwwDir + ".directory");
            window_.Repaint();
        }
        QString dataPad = app_.settings.DataPad.value_or(QString());
        MakeDirectories(schijf.List1, dataPad);

        if (!dataPad.endsWith('/'))
            app_.settings.DataPad = dataPad += '/';

        if (SendChangedFiles(schijf.List2, dataPad) && !lists_.ChangedFiles.isEmpty())
            result_.page = PublishPage(wwwDir);
        // Between runs the store file alone holds every row, for whoever copies it.
        if (const Outcome<> written = store_.Checkpoint(); !written)
            app_.LogLine("Cannot checkpoint the store " + store_.StorePath() + ": " +
                         written.Reason());

        app_.ShowDefaultPointer();
        const double endTime = DateTimeText::TimeOfDayNow();
        app_.LogLine(TimingReport(startTime, endTime));
        app_.PauseSeconds(kPauseAtEnd);
        return result_;
    }

private:
    // The server needs the start directory's own path before the directories below it; the
    // MKD of one that exists already is refused and does no harm. With RemoteRoot that path is
    // RemoteRoot itself, which the user has chosen on the server: its parents are not made.
    void MakeDirectories(const QStringList& listed, const QString& dataPad)
    {
        const RunSettings& run = app_.extensions.run;
        QStringList remote;
        if (!run.remoteRootSet) {
            if (PathMapping::HoldsBackslash(app_.StartDir))
                app_.LogLine("Directory skipped, its name holds a backslash: " + app_.StartDir);
            else
                remote = RemoteAncestors(PathMapping::RemotePath(app_.StartDir));
        } else if (run.remoteRoot != "/") {
            remote << run.remoteRoot;
        }
        for (const QString& dir : listed) {
            if (PathMapping::HoldsBackslash(dir)) {
                app_.LogLine("Directory skipped, its name holds a backslash: " + dir);
                continue;
            }
            const QString path = RemoteOf(dir, dataPad);
            if (path.isEmpty()) {
                app_.LogLine("Directory skipped, not below the data path " + dataPad + ": " + dir);
                continue;
            }
            remote << path;
        }
        for (const QString& dir : remote) {
            if (!FitsInOneCommandLine(dir)) {
                app_.LogLine("Directory skipped, its name holds a line break: " + dir);
                continue;
            }
            ftp_.FtpCommand("MKD " + dir, false);
        }
    }

    // Where a local path goes on the server: below RemoteRoot when the user has named one,
    // else the whole local path. Empty when it has no remote form (outside DataPad).
    QString RemoteOf(const QString& localPath, const QString& dataPad) const
    {
        const RunSettings& run = app_.extensions.run;
        return run.remoteRootSet ? PathMapping::RemoteRootPath(localPath, dataPad, run.remoteRoot)
                                 : PathMapping::RemotePath(localPath);
    }

    // False when the run ended early (cancel or lost connection): no page then.
    bool SendChangedFiles(const QStringList& listed, const QString& dataPad)
    {
        for (const QString& entry : listed) {
            if (window_.IsCancelRequested()) {
                app_.LogLine("FTP cancelled!");
                result_.cancelled = true;
                return false;
            }
            if (!ftp_.ControlConnectionOpen()) {
                app_.LogLine("FTP connection lost: the remaining files are not uploaded");
                result_.connectionLost = true;
                return false;
            }
            SendOneFile(entry, dataPad);
        }
        return true;
    }

    void SendOneFile(const QString& entry, const QString& dataPad)
    {
        const QString localPath = PathMapping::RebaseOnDataPad(entry, dataPad);
        if (localPath.isEmpty()) {
            const QString reason = "Skipped, not below the data path " + dataPad + ": " + entry;
            app_.LogLine(reason);
            result_.files.push_back({entry, Failure{reason}});
            return;
        }
        if (!FitsInOneCommandLine(localPath)) {
            const QString reason = "Skipped, the name holds a line break or NUL: " + localPath;
            app_.LogLine(reason);
            result_.files.push_back({localPath, Failure{reason}});
            return;
        }
        if (PathMapping::HoldsBackslash(localPath)) {
            const QString reason = "Skipped, the name holds a backslash: " + localPath;
            app_.LogLine(reason);
            result_.files.push_back({localPath, Failure{reason}});
            return;
        }
        const QString remotePath = RemoteOf(localPath, dataPad);
        if (remotePath.isEmpty()) {
            const QString reason = "Skipped, not below the data path " + dataPad + ": " + localPath;
            app_.LogLine(reason);
            result_.files.push_back({localPath, Failure{reason}});
            return;
        }
        const Outcome<ChangeCheck> check = store_.HasChanged(localPath);
        if (!check) {
            const QString reason = "Cannot check " + localPath + ": " + check.Reason();
            app_.LogLine(reason);
            result_.files.push_back({localPath, Failure{reason}});
            return;
        }
        if (check->result == ChangeCheck::Unchanged)
            return;
        app_.LogLine("Copy file: " + localPath + " ==>> " + remotePath);
        const Outcome<> uploaded = Upload(remotePath, localPath);
        result_.files.push_back({remotePath, uploaded});
        if (!uploaded)
            return;
        if (const Outcome<> recorded = store_.RecordChange(localPath, check->timeText); !recorded)
            app_.LogLine("Uploaded, but not recorded in the store: " + localPath + ": " +
                         recorded.Reason());
        AddChangedFile(lists_.ChangedFiles, lists_.ExcludedExtensions, lists_.ForgottenFiles,
                       app_.settings.WWWDir.value_or(QString()), remotePath);
    }

    // Gives the STOR, pauses, then waits for the server's final word on it, so that the next
    // command never tears down this transfer. A failure is logged as "Upload failed: ".
    Outcome<> Upload(const QString& remotePath, const QString& localPath)
    {
        if (!ftp_.FtpCommand("STOR " + remotePath, true, localPath))
            return UploadFailed(remotePath, ftp_.LastRefusal);
        const int serial = ftp_.Transfer().serial;
        app_.PauseSeconds(kPauseAfterUpload);
        WaitUntil([&] { return ftp_.Transfer().serial != serial || ftp_.Transfer().Settled(); },
                  QDeadlineTimer(QDeadlineTimer::Forever));
        const TransferRecord& record = ftp_.Transfer();
        if (record.serial == serial && record.state == TransferRecord::State::Stored)
            return {};
        return UploadFailed(remotePath, FailureText(record));
    }

    Failure UploadFailed(const QString& remotePath, const QString& why)
    {
        app_.LogLine("Upload failed: " + remotePath + " " + why);
        return {why};
    }

    UpdateRunResult::Page PublishPage(const QString& wwwDir)
    {
        // Anyone may write in a shared TEMP and take the fixed name whatsnew.html there first,
        // so the page is made in a directory of this run's own (mode 0700, a name nobody can
        // foresee), removed with everything in it when the page is up.
        QTemporaryDir pageDir(app_.paths.tempDir + "/tolvane-XXXXXX");
        if (!pageDir.isValid()) {
            app_.LogLine("What's new page not made: no directory of its own can be made in " +
                         app_.paths.tempDir + ": " + pageDir.errorString());
            return UpdateRunResult::Page::Failed;
        }
        const Outcome<QString> page =
            BuildWhatsNew(lists_.ChangedFiles, app_.settings.localwhatsnew.value_or(QString()),
                          pageDir.path());
        if (!page) {
            app_.LogLine(page.Reason());
            return UpdateRunResult::Page::Failed;
        }
        QString whatsNew = app_.settings.WhatsNew.value_or(QString());
        if (!whatsNew.endsWith('/'))
            app_.settings.WhatsNew = whatsNew += '/';
        const QString remotePath = wwwDir + whatsNew + "whatsnew.html";
        app_.LogLine("Copy file: " + *page + " ==>> " + remotePath);
        if (!FitsInOneCommandLine(remotePath)) {
            app_.LogLine("Skipped, the name holds a line break or NUL: " + remotePath);
            return UpdateRunResult::Page::Failed;
        }
        return Upload(remotePath, *page) ? UpdateRunResult::Page::Published
                                         : UpdateRunResult::Page::Failed;
    }

    RunWindow& window_;
    RunLists lists_;
    modTolvane& app_;
    PageStore& store_;
    modFTP& ftp_;
    UpdateRunResult result_;
};

} // namespace

UpdateRunResult UpdateFiles(RunWindow& window, RunLists lists, modTolvane& app, PageStore& store,
                            modFTP& ftp)
{
    return UpdateRun(window, lists, app, store, ftp).ScanSendAndPublish();
}

QStringList UpdateRunResult::Uploaded() const
{
    QStringList paths;
    for (const FileResult& file : files)
        if (file.outcome)
            paths << file.path;
    return paths;
}

QStringList UpdateRunResult::Failed() const
{
    QStringList paths;
    for (const FileResult& file : files)
        if (!file.outcome)
            paths << file.path;
    return paths;
}

bool UpdateRunResult::AllConfirmed() const
{
    return started && Failed().isEmpty() && page != Page::Failed && !cancelled && !connectionLost;
}

QString TimingReport(double startTime, double endTime)
{
    return "Time slipped away... Started at " + DateTimeText::HhMmSs(startTime) +
           ". Ended after " + DateTimeText::HhMmSs(std::fabs(startTime - endTime));
}

QStringList RemoteAncestors(const QString& remoteDir)
{
    QStringList out;
    QString path;
    for (const QString& part : remoteDir.split('/', Qt::SkipEmptyParts)) {
        path += (path.isEmpty() ? "" : "/") + part;
        out << path;
    }
    return out;
}
