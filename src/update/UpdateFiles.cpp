#include "update/UpdateFiles.h"

#include "ftp/modFTP.h"
#include "shell/DateTimeText.h"
#include "shell/EventWait.h"
#include "shell/frmTolvane.h"
#include "shell/modTolvane.h"
#include "update/PageStore.h"
#include "update/PathMapping.h"
#include "update/WhatsNew.h"
#include "update/frmSchijf.h"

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

class Run {
public:
    Run(frmTolvane& form, modTolvane& app, PageStore& store, modFTP& ftp)
        : form_(form), app_(app), store_(store), ftp_(ftp)
    {
    }

    UpdateRunResult Go()
    {
        form_.SetButtons("01000");
        app_.ShowBusyPointer();
        form_.ChangedFiles.clear();
        const double startTime = DateTimeText::TimeOfDayNow();

        frmSchijf schijf(app_);
        schijf.ScanTree(app_.StartDir);

        const QString wwwDir = app_.settings.WWWDir.value_or(QString());
        if (!wwwDir.isEmpty()) {
            ftp_.FtpCommand("CD " + wwwDir, false);
            app_.LogLine("change to " + wwwDir + ".directory");
            form_.repaint();
        }
        MakeDirectories(schijf.List1);

        QString dataPad = app_.settings.DataPad.value_or(QString());
        if (!dataPad.endsWith('/'))
            app_.settings.DataPad = dataPad += '/';

        if (SendChangedFiles(schijf.List2, dataPad) && !form_.ChangedFiles.isEmpty())
            PublishPage(wwwDir);

        app_.ShowDefaultPointer();
        const double endTime = DateTimeText::TimeOfDayNow();
        app_.LogLine(TimingReport(startTime, endTime));
        app_.PauseSeconds(kPauseAtEnd);
        return result_;
    }

private:
    // The server needs the start directory's own path before the directories below it; the
    // MKD of one that exists already is refused and does no harm.
    void MakeDirectories(const QStringList& listed)
    {
        QStringList remote = RemoteAncestors(PathMapping::RemotePath(app_.StartDir));
        for (const QString& dir : listed)
            remote << PathMapping::RemotePath(dir);
        for (const QString& dir : remote) {
            if (UnsafeForCommand(dir)) {
                app_.LogLine("Directory skipped, its name holds a line break: " + dir);
                continue;
            }
            ftp_.FtpCommand("MKD " + dir, false);
        }
    }

    // False when the run ended early (cancel or lost connection): no page then.
    bool SendChangedFiles(const QStringList& listed, const QString& dataPad)
    {
        for (const QString& entry : listed) {
            if (form_.CancelRequested) {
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
            app_.LogLine("Skipped, not below the data path " + dataPad + ": " + entry);
            result_.failed << entry;
            return;
        }
        if (UnsafeForCommand(localPath)) {
            app_.LogLine("Skipped, the name holds a line break or NUL: " + localPath);
            result_.failed << localPath;
            return;
        }
        const ChangeCheck check = store_.HasChanged(localPath);
        if (check.result == ChangeCheck::Unchanged)
            return;
        if (check.result == ChangeCheck::Failed) {
            app_.LogLine("Cannot check " + localPath + ": " + check.error);
            result_.failed << localPath;
            return;
        }
        const QString remotePath = PathMapping::RemotePath(localPath);
        app_.LogLine("Copy file: " + localPath + " ==>> " + remotePath);
        if (!Upload(remotePath, localPath))
            return;
        QString storeError;
        if (!store_.RecordChange(localPath, check.timeText, &storeError))
            app_.LogLine("Uploaded, but not recorded in the store: " + localPath + ": " + storeError);
        AddChangedFile(form_.ChangedFiles, form_.ExcludedExtensions, form_.ForgottenFiles,
                       app_.settings.WWWDir.value_or(QString()), remotePath);
    }

    // Gives the STOR, pauses, then waits for the server's final word on it, so that the next
    // command never tears down this transfer. True when the server confirmed the upload.
    bool Upload(const QString& remotePath, const QString& localPath)
    {
        if (!ftp_.FtpCommand("STOR " + remotePath, true, localPath)) {
            app_.LogLine("Upload failed: " + remotePath + " " + ftp_.LastRefusal);
            result_.failed << remotePath;
            return false;
        }
        const int serial = ftp_.Transfer().serial;
        app_.PauseSeconds(kPauseAfterUpload);
        ftp_.AwaitTransfer(serial); // bounded: the stall time-out without progress ends it
        const TransferRecord& record = ftp_.Transfer();
        if (record.serial == serial && record.state == TransferRecord::State::Stored) {
            result_.uploaded << remotePath;
            return true;
        }
        app_.LogLine("Upload failed: " + remotePath + " " + FailureText(record));
        result_.failed << remotePath;
        return false;
    }

    void PublishPage(const QString& wwwDir)
    {
        const WhatsNewResult page = BuildWhatsNew(
            form_.ChangedFiles, app_.settings.localwhatsnew.value_or(QString()), app_.paths.tempDir);
        if (!page.ok) {
            app_.LogLine(page.error);
            result_.pageFailed = true;
            return;
        }
        QString whatsNew = app_.settings.WhatsNew.value_or(QString());
        if (!whatsNew.endsWith('/'))
            app_.settings.WhatsNew = whatsNew += '/';
        const QString remotePath = wwwDir + whatsNew + "whatsnew.html";
        app_.LogLine("Copy file: " + page.pagePath + " ==>> " + remotePath);
        if (UnsafeForCommand(remotePath)) {
            app_.LogLine("Skipped, the name holds a line break or NUL: " + remotePath);
            result_.pageFailed = true;
            return;
        }
        if (Upload(remotePath, page.pagePath)) {
            result_.pagePublished = true;
            result_.uploaded.removeLast(); // the page is not one of the site's files
        } else {
            result_.failed.removeLast();
            result_.pageFailed = true;
        }
    }

    frmTolvane& form_;
    modTolvane& app_;
    PageStore& store_;
    modFTP& ftp_;
    UpdateRunResult result_;
};

} // namespace

UpdateRunResult UpdateFiles(frmTolvane& form, modTolvane& app, PageStore& store, modFTP& ftp)
{
    return Run(form, app, store, ftp).Go();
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

bool UnsafeForCommand(const QString& path)
{
    return path.contains('\r') || path.contains('\n') || path.contains(QChar(0));
}
