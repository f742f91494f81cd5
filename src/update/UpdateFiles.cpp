#include "update/UpdateFiles.h"

#include "ftp/FtpCommandText.h"
#include "ftp/modFTP.h"
#include "shell/DateTimeText.h"
#include "shell/EscapeName.h"
#include "shell/EventWait.h"
#include "shell/modTolvane.h"
#include "update/PageStore.h"
#include "update/PathMapping.h"
#include "update/StoreLock.h"
#include "update/WhatsNew.h"
#include "update/frmSchijf.h"

#include <QTemporaryDir>
#include <cmath>
#include <optional>

namespace {

// The program's pacing, in seconds.
constexpr double kPauseAfterUpload = 2;
constexpr double kPauseAtEnd = 3;

// Why a transfer ended, in the words the activity log shows after the remote path.
QString FailureText(const TransferRecord& record)
{
    return record.detail.isEmpty() ? QString("no reply from the server") : record.detail;
}

const QString kNotSentConnectionLost = QStringLiteral("not sent, the connection was lost");

// A changed file as the run found it, before anything is sent for it.
struct PendingUpload {
    QString localPath, remotePath;
    QString timeText; // recorded in the store once the server has confirmed the upload
};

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
            Log(lock.Reason());
            result_.started = Failure{lock.Reason()};
            return result_;
        }
        window_.SetButtons("01000");
        app_.ShowBusyPointer();
        lists_.ChangedFiles.clear();
        const double startTime = DateTimeText::TimeOfDayNow();

        frmSchijf schijf(app_);
        schijf.ScanTree(app_.StartDir);
        result_.notListed = schijf.Failures;

        const QString wwwDir = app_.settings.WWWDir.value_or(QString());
        if (!wwwDir.isEmpty()) {
            ftp_.FtpCommand("CD " + wwwDir, false);
            Log("change to " + wwwDir + ".directory");
            window_.Repaint();
        }
        QString dataPad = app_.settings.DataPad.value_or(QString());
        // An empty tree (or one that could not be read) has nothing to hold: no MKD at all.
        if (!schijf.List1.isEmpty() || !schijf.List2.isEmpty())
            MakeDirectories(schijf.List1, dataPad);

        if (!dataPad.endsWith('/'))
            app_.settings.DataPad = dataPad += '/';

        if (SendChangedFiles(schijf.List2, dataPad) && !lists_.ChangedFiles.isEmpty())
            result_.page = PublishPage(wwwDir);
        // Between runs the store file alone holds every row, for whoever copies it.
        if (const Outcome<> written = store_.Checkpoint(); !written)
            Log("Cannot checkpoint the store " + store_.StorePath() + ": " + written.Reason());

        app_.ShowDefaultPointer();
        const double endTime = DateTimeText::TimeOfDayNow();
        app_.LogLine(TimingReport(startTime, endTime));
        app_.PauseSeconds(kPauseAtEnd);
        return result_;
    }

private:
    // Every line of the run that shows a name, a path or a server's reply goes out through
    // here, so that no control character in them reaches the list or the log file raw.
    void Log(const QString& line) { app_.LogLine(EscapeControlCharacters(line)); }

    // The server needs the start directory's own path before the directories below it; the
    // MKD of one that exists already is refused and does no harm. With RemoteRoot that path is
    // RemoteRoot itself, which the user has chosen on the server: its parents are not made.
    void MakeDirectories(const QStringList& listed, const QString& dataPad)
    {
        const RunSettings& run = app_.extensions.run;
        QStringList remote;
        if (!run.remoteRootSet) {
            if (PathMapping::HoldsBackslash(app_.StartDir))
                Log("Directory skipped, its name holds a backslash: " + app_.StartDir);
            else
                remote = RemoteAncestors(PathMapping::RemotePath(app_.StartDir));
        } else if (run.remoteRoot != "/") {
            remote << run.remoteRoot;
        }
        for (const QString& dir : listed) {
            if (PathMapping::HoldsBackslash(dir)) {
                Log("Directory skipped, its name holds a backslash: " + dir);
                continue;
            }
            const QString path = RemoteOf(dir, dataPad);
            if (path.isEmpty()) {
                Log("Directory skipped, not below the data path " + dataPad + ": " + dir);
                continue;
            }
            remote << path;
        }
        for (const QString& dir : remote) {
            if (!FitsInOneCommandLine(dir)) {
                Log("Directory skipped, its name holds a line break: " + dir);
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
        for (qsizetype i = 0; i < listed.size(); ++i) {
            if (window_.IsCancelRequested()) {
                Log("FTP cancelled!");
                result_.cancelled = true;
                return false;
            }
            if (!ftp_.ControlConnectionOpen()) {
                Log("FTP connection lost: the remaining files are not uploaded");
                result_.connectionLost = true;
                NoteUnsent(listed.mid(i), dataPad);
                return false;
            }
            SendOneFile(listed.at(i), dataPad);
        }
        return true;
    }

    // Each file that the lost connection keeps from the server is named in the result.
    void NoteUnsent(const QStringList& rest, const QString& dataPad)
    {
        for (const QString& entry : rest)
            if (const std::optional<PendingUpload> pending = Examine(entry, dataPad))
                result_.files.push_back({pending->remotePath, Failure{kNotSentConnectionLost}});
    }

    void SendOneFile(const QString& entry, const QString& dataPad)
    {
        const std::optional<PendingUpload> pending = Examine(entry, dataPad);
        if (!pending)
            return;
        const QString& localPath = pending->localPath;
        const QString& remotePath = pending->remotePath;
        Log("Copy file: " + localPath + " ==>> " + remotePath);
        const Outcome<> uploaded = Upload(remotePath, localPath);
        result_.files.push_back({remotePath, uploaded});
        if (!uploaded)
            return;
        if (const Outcome<> recorded = store_.RecordChange(localPath, pending->timeText); !recorded)
            Log("Uploaded, but not recorded in the store: " + localPath + ": " + recorded.Reason());
        AddChangedFile(lists_.ChangedFiles, lists_.ExcludedExtensions, lists_.ForgottenFiles,
                       app_.settings.WWWDir.value_or(QString()), remotePath);
    }

    // Maps one listed file and asks the store about it, without sending anything. Nothing comes
    // back for an unchanged file (counted) and for one that cannot be sent (logged and recorded
    // as a failure).
    std::optional<PendingUpload> Examine(const QString& entry, const QString& dataPad)
    {
        const QString localPath = PathMapping::RebaseOnDataPad(entry, dataPad);
        const QString notBelow = "not below the data path " + dataPad;
        if (localPath.isEmpty())
            return Skip(entry, "Skipped, " + notBelow + ": " + entry, notBelow);
        if (!FitsInOneCommandLine(localPath)) {
            const QString why = QStringLiteral("the name holds a line break or NUL");
            return Skip(localPath, "Skipped, " + why + ": " + localPath, why);
        }
        if (PathMapping::HoldsBackslash(localPath)) {
            const QString why = QStringLiteral("the name holds a backslash");
            return Skip(localPath, "Skipped, " + why + ": " + localPath, why);
        }
        const QString remotePath = RemoteOf(localPath, dataPad);
        if (remotePath.isEmpty())
            return Skip(localPath, "Skipped, " + notBelow + ": " + localPath, notBelow);
        const Outcome<ChangeCheck> check = store_.HasChanged(localPath);
        if (!check)
            return Skip(localPath, "Cannot check " + localPath + ": " + check.Reason(),
                        "cannot be checked: " + check.Reason());
        if (check->result == ChangeCheck::Unchanged) {
            ++result_.unchanged;
            return std::nullopt;
        }
        return PendingUpload{localPath, remotePath, check->timeText};
    }

    // A listed file that cannot go to the server: its line, and a failure of the run.
    std::nullopt_t Skip(const QString& path, const QString& line, const QString& why)
    {
        Log(line);
        result_.files.push_back({path, Failure{why}});
        return std::nullopt;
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
        Log("Upload failed: " + remotePath + " " + why);
        return {why};
    }

    UpdateRunResult::Page PublishPage(const QString& wwwDir)
    {
        // Anyone may write in a shared TEMP and take the fixed name whatsnew.html there first,
        // so the page is made in a directory of this run's own (mode 0700, a name nobody can
        // foresee), removed with everything in it when the page is up.
        QTemporaryDir pageDir(app_.paths.tempDir + "/tolvane-XXXXXX");
        if (!pageDir.isValid()) {
            Log("What's new page not made: no directory of its own can be made in " +
                app_.paths.tempDir + ": " + pageDir.errorString());
            return UpdateRunResult::Page::Failed;
        }
        const Outcome<QString> page =
            BuildWhatsNew(lists_.ChangedFiles, app_.settings.localwhatsnew.value_or(QString()),
                          pageDir.path());
        if (!page) {
            Log(page.Reason());
            return UpdateRunResult::Page::Failed;
        }
        QString whatsNew = app_.settings.WhatsNew.value_or(QString());
        if (!whatsNew.endsWith('/'))
            app_.settings.WhatsNew = whatsNew += '/';
        const QString remotePath = wwwDir + whatsNew + "whatsnew.html";
        Log("Copy file: " + *page + " ==>> " + remotePath);
        if (!FitsInOneCommandLine(remotePath)) {
            Log("Skipped, the name holds a line break or NUL: " + remotePath);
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
    return started && Failed().isEmpty() && notListed.isEmpty() && page != Page::Failed &&
           !cancelled && !connectionLost;
}

int UpdateRunResult::UploadCount() const
{
    return int(Uploaded().size()) + (page == Page::Published ? 1 : 0);
}

int UpdateRunResult::FailureCount() const
{
    return int(Failed().size() + notListed.size()) + (page == Page::Failed ? 1 : 0);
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
