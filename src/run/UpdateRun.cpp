#include "run/UpdateRun.h"

#include "base/RemoteServer.h"
#include "ftp/FtpCommandText.h"
#include "base/DateTimeText.h"
#include "base/EscapeName.h"
#include "base/EventWait.h"
#include "base/RunProgress.h"
#include "settings/AppContext.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"
#include "run/PathMapping.h"
#include "run/SafeReplace.h"
#include "run/TemporaryUploads.h"
#include "run/StoreLock.h"
#include "run/WhatsNew.h"
#include "run/TreeScan.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The program's pacing, in seconds.
constexpr double kPauseAfterUpload = 2;
constexpr double kPauseAtEnd = 3;

const QString kNotSentConnectionLost = QStringLiteral("not sent, the connection was lost");

// One run of UpdateFiles: the steps in order, over the window's controls and lists.
class UpdateRun {
public:
    UpdateRun(RunHost& window, RunLists lists, AppContext& app, ChangeStore& store, RemoteServer& server)
        : window_(window), lists_(lists), app_(app), store_(store), server_(server),
          fixedPacing_(app.extensions.run.pacing == RunSettings::Pacing::Fixed),
          hashes_(store), temporaries_(store)
    {
    }

    UpdateRunResult ScanSendAndPublish(std::optional<PreparedRun> prepared)
    {
        // Held until the run has returned, checkpoint included; a prepared run has held it
        // since it was decided.
        std::optional<StoreLock> lock;
        if (prepared) {
            lock.emplace(std::move(prepared->lock));
        } else {
            Outcome<StoreLock> taken = StoreLock::Take(store_.StorePath());
            if (!taken) {
                Log(taken.Reason());
                result_.started = Failure{taken.Reason()};
                return result_;
            }
            lock.emplace(std::move(taken.Value()));
        }
        window_.SetButtons("01000");
        app_.ShowBusyPointer();
        lists_.ChangedFiles.clear();
        const double startTime = DateTimeText::TimeOfDayNow();

        RunPlan plan =
            prepared ? std::move(prepared->plan) : ScanAndPlan(app_, &store_, app_.sendAll);
        result_.notListed = plan.notListed;
        result_.unchanged = plan.unchanged;

        const QString wwwDir = app_.settings.WWWDir.value_or(QString());
        if (!wwwDir.isEmpty()) {
            (void)server_.ChangeDirectory(wwwDir);
            Log("change to " + wwwDir + ".directory");
            window_.Repaint();
        }
        MakeDirectories(plan);
        RemoveLeftOverTemporaries();

        if (!app_.settings.DataPad.value_or(QString()).endsWith('/'))
            app_.settings.DataPad = plan.dataPad;

        if (const Outcome<> same = RecordSameContent(plan, store_); !same)
            Log("Cannot record the files of unchanged content in the store " +
                store_.StorePath() + ": " + same.Reason());
        replaceSafe_ = plan.replaceSafe;
        compareContent_ = plan.compareContent;
        const bool completed = SendChangedFiles(plan);
        app_.EndProgress();
        if (completed) {
            if (!lists_.ChangedFiles.isEmpty())
                result_.page = PublishPage(wwwDir);
            else if (PageLeftUnpublished())
                result_.page = PublishLeftOverPage(wwwDir);
        }
        if (plan.deleteRemoved)
            DeleteRemovedFiles(plan.deletions, completed);
        // Between runs the store file alone holds every row, for whoever copies it.
        if (const Outcome<> written = store_.Checkpoint(); !written)
            Log("Cannot checkpoint the store " + store_.StorePath() + ": " + written.Reason());

        app_.ShowDefaultPointer();
        const double endTime = DateTimeText::TimeOfDayNow();
        app_.LogLine(TimingReport(startTime, endTime));
        Pause(kPauseAtEnd);
        return result_;
    }

private:
    // Every line of the run that shows a name, a path or a server's reply goes out through
    // here, so that no control character in them reaches the list or the log file raw.
    void Log(const QString& line) { app_.LogLine(EscapeControlCharacters(line)); }

    // The fixed pauses of the plain program; confirmed pacing relies on the upload's own wait.
    void Pause(double seconds)
    {
        if (fixedPacing_)
            app_.PauseSeconds(seconds);
    }

    // The server needs the start directory's own path before the directories below it; the
    // MKD of one that exists already is refused and does no harm.
    void MakeDirectories(const RunPlan& plan)
    {
        for (const PlannedDirectory& dir : plan.Directories()) {
            if (!dir.reason.isEmpty())
                Log(dir.reason);
            else
                (void)server_.MakeDirectory(dir.remotePath);
        }
    }

    // False when the run ended early (cancel or lost connection): no page then. Each listed
    // file is a point where the run may stop; unchanged files between two entries of the plan
    // dispatch no event, so the check before the next entry stands for theirs, and unchanged
    // files after the last entry get one check of their own.
    bool SendChangedFiles(RunPlan& plan)
    {
        progress_.filesToSend = plan.FilesToSend();
        progress_.bytesToSend = plan.BytesToSend();
        // What the server has taken of the current file, for the progress.
        server_.SetUploadProgress([this] { ShowFileBytes(); });
        const struct Unhook {
            RemoteServer& server;
            ~Unhook() { server.SetUploadProgress({}); }
        } unhook{server_};
        for (auto file = plan.files.begin(); file != plan.files.end(); ++file) {
            if (!MayGoOn(plan, file))
                return false;
            // Taken out of the plan, so that a large run gives back each file's texts once sent.
            SendOneFile(plan, std::exchange(*file, PlannedFile{}));
        }
        return !plan.unchangedAtEnd || MayGoOn(plan, plan.files.end());
    }

    // False, with the line that says why, when Disconnect has asked the run to stop or the
    // connection is gone; then every file still to come is named as not sent.
    bool MayGoOn(const RunPlan& plan, std::vector<PlannedFile>::const_iterator next)
    {
        if (window_.IsCancelRequested()) {
            Log("FTP cancelled!");
            result_.cancelled = true;
            return false;
        }
        if (!server_.IsConnected()) {
            Log("FTP connection lost: the remaining files are not uploaded");
            result_.connectionLost = true;
            NoteUnsent(plan, next);
            return false;
        }
        return true;
    }

    // Every file from here on that the run would have sent is named in the result; one that
    // cannot be sent at all says why, as it would have.
    void NoteUnsent(const RunPlan& plan, std::vector<PlannedFile>::const_iterator from)
    {
        for (; from != plan.files.end(); ++from) {
            if (from->action == PlannedFile::Action::Send)
                result_.files.push_back(
                    {plan.RemotePathOf(from->localPath), Failure{kNotSentConnectionLost}});
            else if (from->action == PlannedFile::Action::Skip)
                Skip(*from);
        }
    }

    // A listed file that cannot go to the server: its line, and a failure of the run.
    void Skip(const PlannedFile& file)
    {
        Log(file.reason);
        result_.files.push_back({file.ResultPath(), Failure{file.reason}});
    }

    void SendOneFile(const RunPlan& plan, const PlannedFile& file)
    {
        if (file.action == PlannedFile::Action::Skip) {
            Skip(file);
            return;
        }
        if (file.action == PlannedFile::Action::SameContent)
            return; // recorded before the first upload
        const QString remotePath = plan.RemotePathOf(file.localPath);
        Log("Copy file: " + file.localPath + " ==>> " + remotePath);
        BeginFileProgress(remotePath, file.sizeBytes);
        // The bytes are hashed before and after the upload: only when both agree is it
        // certain which content the server holds.
        const Outcome<FileContent> before =
            compareContent_ ? HashFile(file.localPath) : Outcome<FileContent>(Failure{});
        const Outcome<> uploaded = Upload(remotePath, file.localPath);
        EndFileProgress(file.sizeBytes);
        result_.files.push_back({remotePath, uploaded});
        if (!uploaded)
            return;
        if (const Outcome<> recorded = store_.RecordChange(file.localPath, file.timeText);
            !recorded) {
            Log("Uploaded, but not recorded in the store: " + file.localPath + ": " +
                recorded.Reason());
            result_.notRecorded.push_back({file.localPath, recorded});
        } else if (before) {
            RecordContent(file, *before);
        }
        AddChangedFile(lists_.ChangedFiles, lists_.ExcludedExtensions, lists_.ForgottenFiles,
                       app_.settings.WWWDir.value_or(QString()), remotePath);
    }

    // A file that changed while it went up has no content the store can vouch for: its hash
    // is left out, so that the next run compares by time alone and sends it.
    void RecordContent(const PlannedFile& file, const FileContent& before)
    {
        const Outcome<FileContent> after = HashFile(file.localPath);
        if (!after || !(*after == before))
            return;
        if (const Outcome<> kept = hashes_.Record(file.localPath, file.timeText, before); !kept)
            Log("Cannot record the content of " + file.localPath + " in the store: " +
                kept.Reason());
    }

    // Gives the STOR, pauses (fixed pacing), then waits for the server's final word on it, so
    // that the next command never tears down this transfer. A failure is logged as "Upload
    // failed: ". Under Replace=safe the file goes to a temporary name first.
    Outcome<> Upload(const QString& remotePath, const QString& localPath)
    {
        if (replaceSafe_)
            return UploadAndRename(remotePath, localPath);
        return UploadAs(remotePath, remotePath, localPath);
    }

    Outcome<> UploadAs(const QString& target, const QString& remotePath, const QString& localPath)
    {
        if (const Outcome<> sent = server_.BeginUpload(localPath, target); !sent)
            return UploadFailed(remotePath, sent.Reason());
        Pause(kPauseAfterUpload);
        if (const Outcome<> stored = server_.FinishUpload(); !stored)
            return UploadFailed(remotePath, stored.Reason());
        return {};
    }

    // The old file stays in place until the new one is complete on the server: the upload
    // goes to a temporary name in the same directory, noted in the store first so that a run
    // cut off at any moment leaves a name the next run deletes, and is renamed over the old
    // file only after its confirmation. A server that refuses to rename over an existing file
    // gets DELE then RNTO.
    Outcome<> UploadAndRename(const QString& remotePath, const QString& localPath)
    {
        const QString temporary = TemporaryNameFor(remotePath, RandomTemporaryTag());
        if (const Outcome<> noted = temporaries_.Note(temporary); !noted)
            return UploadFailed(remotePath, "the temporary name cannot be noted in the store: " +
                                                noted.Reason());
        if (const Outcome<> stored = UploadAs(temporary, remotePath, localPath); !stored) {
            DeleteTemporary(temporary);
            return stored;
        }
        Outcome<> renamed = server_.Rename(temporary, remotePath);
        if (!renamed && server_.IsConnected()) {
            Log("The server refused to rename over " + remotePath + " (" + renamed.Reason() +
                "): deleting it first");
            if (const Outcome<> deleted = server_.DeleteFile(remotePath); deleted)
                renamed = server_.Rename(temporary, remotePath);
        }
        if (!renamed) {
            DeleteTemporary(temporary);
            return UploadFailed(remotePath, "not renamed into place: " + renamed.Reason());
        }
        ForgetTemporary(temporary);
        return {};
    }

    // Forgotten once the server has answered: deleted, or refused because it is not there.
    void DeleteTemporary(const QString& temporary)
    {
        if (!server_.IsConnected())
            return;
        (void)server_.DeleteFile(temporary);
        if (server_.IsConnected())
            ForgetTemporary(temporary);
    }

    void ForgetTemporary(const QString& temporary)
    {
        if (const Outcome<> forgotten = temporaries_.Forget(temporary); !forgotten)
            Log("Cannot forget the temporary name " + temporary + " in the store: " +
                forgotten.Reason());
    }

    // Temporary names that an earlier run, cut off, left on the server.
    void RemoveLeftOverTemporaries()
    {
        const Outcome<QStringList> left = temporaries_.Left();
        if (!left) {
            Log("Cannot read the temporary names from the store " + store_.StorePath() + ": " +
                left.Reason());
            return;
        }
        for (const QString& temporary : *left) {
            if (!server_.IsConnected())
                return;
            Log("Delete file left by an interrupted upload: " + temporary);
            DeleteTemporary(temporary);
        }
    }

    // Only after a run in which everything went up: a deletion must never leave the site
    // without a file that a page still links.
    void DeleteRemovedFiles(const DeletionPlan& plan, bool completed)
    {
        if (!plan.withheld.isEmpty()) {
            Log("Nothing deleted on the server: " + plan.withheld);
            return;
        }
        if (plan.files.empty())
            return;
        if (!completed || !NothingFailedYet()) {
            Log("Nothing deleted on the server: the run had a failure");
            return;
        }
        bool deletedAny = false;
        for (const PlannedDeletion& file : plan.files) {
            if (!server_.IsConnected()) {
                result_.deletions.push_back({file.remotePath, Failure{kNotSentConnectionLost}});
                continue;
            }
            Log("Delete file: " + file.remotePath);
            const Outcome<> deleted = server_.DeleteFile(file.remotePath);
            result_.deletions.push_back({file.remotePath, deleted});
            if (!deleted) {
                Log("Delete failed: " + file.remotePath + " " + deleted.Reason());
                continue;
            }
            deletedAny = true;
            Forget(file.localPath);
        }
        if (!deletedAny)
            return;
        for (const QString& dir : plan.directories) {
            if (!server_.IsConnected())
                return;
            // A directory that still holds anything, ours or not, is refused by the server and
            // stays: that is no failure.
            if (const Outcome<> removed = server_.RemoveDirectory(dir); removed) {
                Log("Removed directory: " + dir);
                result_.removedDirectories << dir;
            } else {
                Log("Directory kept: " + dir + " " + removed.Reason());
            }
        }
    }

    bool NothingFailedYet() const
    {
        return result_.Failed().isEmpty() && result_.notListed.isEmpty() &&
               result_.notRecorded.empty() && result_.page != UpdateRunResult::Page::Failed &&
               !result_.cancelled && !result_.connectionLost;
    }

    void Forget(const QString& localPath)
    {
        Outcome<> forgotten = store_.Forget(localPath);
        if (forgotten)
            forgotten = hashes_.Forget(localPath);
        if (!forgotten)
            Log("Deleted, but not forgotten by the store: " + localPath + ": " +
                forgotten.Reason());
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
        // The template now holds this run's block, and the next run may find nothing changed:
        // until the server has the page, the store says it is still to be published.
        RememberPageUnpublished(true);
        return UploadPage(wwwDir, *page);
    }

    // A page an earlier run made but could not upload: the template already holds its block.
    UpdateRunResult::Page PublishLeftOverPage(const QString& wwwDir)
    {
        const QString templatePath = app_.settings.localwhatsnew.value_or(QString());
        Log("What's new page not yet published by an earlier run: " + templatePath);
        return UploadPage(wwwDir, templatePath);
    }

    UpdateRunResult::Page UploadPage(const QString& wwwDir, const QString& localPage)
    {
        QString whatsNew = app_.settings.WhatsNew.value_or(QString());
        if (!whatsNew.endsWith('/'))
            app_.settings.WhatsNew = whatsNew += '/';
        const QString remotePath = wwwDir + whatsNew + "whatsnew.html";
        Log("Copy file: " + localPage + " ==>> " + remotePath);
        if (!FitsInOneCommandLine(remotePath)) {
            Log("Skipped, the name holds a line break or NUL: " + remotePath);
            return UpdateRunResult::Page::Failed;
        }
        if (!Upload(remotePath, localPage))
            return UpdateRunResult::Page::Failed;
        RememberPageUnpublished(false);
        return UpdateRunResult::Page::Published;
    }

    bool PageLeftUnpublished()
    {
        const Outcome<bool> unpublished = store_.PageUnpublished();
        if (!unpublished)
            Log("Cannot read from the store " + store_.StorePath() +
                " whether the what's new page is published: " + unpublished.Reason());
        return unpublished && *unpublished;
    }

    void RememberPageUnpublished(bool unpublished)
    {
        if (const Outcome<> kept = store_.SetPageUnpublished(unpublished); !kept)
            Log("Cannot record in the store " + store_.StorePath() +
                " whether the what's new page is published: " + kept.Reason());
    }

    void BeginFileProgress(const QString& remotePath, qint64 sizeBytes)
    {
        if (!sending_.isValid())
            sending_.start();
        progress_.currentFile = remotePath;
        fileSize_ = sizeBytes;
        Report();
    }

    void ShowFileBytes()
    {
        if (progress_.currentFile.isEmpty())
            return;
        Report();
    }

    void EndFileProgress(qint64 sizeBytes)
    {
        ++progress_.filesDone;
        completedBytes_ += sizeBytes;
        fileSize_ = 0;
        progress_.currentFile.clear();
        Report();
    }

    void Report()
    {
        // What the server has taken so far: handed to the data connection and no longer queued.
        const qint64 taken = progress_.currentFile.isEmpty() ? 0 : server_.UploadedBytes();
        progress_.bytesDone = completedBytes_ + std::clamp<qint64>(taken, 0, fileSize_);
        progress_.elapsedMs = sending_.isValid() ? sending_.elapsed() : 0;
        app_.ShowProgress(progress_);
    }

    RunHost& window_;
    RunLists lists_;
    AppContext& app_;
    ChangeStore& store_;
    RemoteServer& server_;
    const bool fixedPacing_;
    bool replaceSafe_ = false;
    bool compareContent_ = false;
    ContentHashes hashes_;
    TemporaryUploads temporaries_;
    UpdateRunResult result_;
    RunProgress progress_;
    QElapsedTimer sending_;
    qint64 completedBytes_ = 0;
    qint64 fileSize_ = 0;
};

} // namespace

UpdateRunResult RunUpdate(RunHost& window, RunLists lists, AppContext& app, ChangeStore& store,
                            RemoteServer& server, std::optional<PreparedRun> prepared)
{
    return UpdateRun(window, lists, app, store, server).ScanSendAndPublish(std::move(prepared));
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

int UpdateRunResult::DeletedCount() const
{
    return int(std::count_if(deletions.begin(), deletions.end(),
                             [](const FileResult& file) { return file.outcome.Ok(); }));
}

bool UpdateRunResult::AllConfirmed() const
{
    return started && Failed().isEmpty() && notListed.isEmpty() && notRecorded.empty() &&
           page != Page::Failed && !cancelled && !connectionLost &&
           DeletedCount() == int(deletions.size());
}

int UpdateRunResult::UploadCount() const
{
    return int(Uploaded().size()) + (page == Page::Published ? 1 : 0);
}

int UpdateRunResult::FailureCount() const
{
    return int(Failed().size() + notListed.size()) + (page == Page::Failed ? 1 : 0) +
           int(deletions.size()) - DeletedCount();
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
