// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UpdateRun.h"

#include "base/RemoteServer.h"
#include "ftp/FtpCommandText.h"
#include "base/LocalFile.h"
#include "base/DateTimeText.h"
#include "base/EscapeName.h"
#include "base/EventWait.h"
#include "base/RunProgress.h"
#include "settings/AppContext.h"
#include "run/PageDirectories.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"
#include "run/IgnoreFile.h"
#include "run/Pacer.h"
#include "run/KeptDeletions.h"
#include "run/PathMapping.h"
#include "run/ResumableUploads.h"
#include "run/ResumeDecision.h"
#include "run/SafeReplace.h"
#include "run/TemporaryUploads.h"
#include "run/Reconnection.h"
#include "run/RunDirectories.h"
#include "run/RemotePlaces.h"
#include "run/SiteFile.h"
#include "run/StoreLock.h"
#include "run/WhatsNew.h"
#include "run/RunFeed.h"
#include "run/TreeScan.h"
#include "run/UploadSessions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A login after a loss waits as long as the Connect command's.
constexpr int kLoginTimeoutSeconds = 15;
// The sessions one file may be handed to when each ends under it: a file that brings every
// session down holds up nothing but itself, while a session that dies for reasons of its own
// (a server out of passive ports) costs its file nothing.
constexpr int kTriesPerFile = 3;

const QString kNotSentConnectionLost = QStringLiteral("not sent, the connection was lost");

// One update run: the steps in order, over the lists its caller holds.
class UpdateRun {
public:
    UpdateRun(RunHost& window, RunLists lists, AppContext& app, ChangeStore& store,
              RemoteServer& server, std::vector<RemoteServer*> moreSessions)
        : window_(window), lists_(lists), app_(app), store_(store), server_(server),
          fixedPacing_(app.extensions.run.pacing == RunSettings::Pacing::Fixed),
          pacer_(app.clock, fixedPacing_),
          sessions_(AllSessions(server, fixedPacing_ ? std::vector<RemoteServer*>{} : moreSessions)),
          directories_(store, [this](const QString& line) { Log(line); }),
          hashes_(store.Database()), temporaries_(store.Database()),
          resumables_(store.Database()), reconnection_(app.extensions.run.reconnect),
          followAllLinks_(app.extensions.run.followLinks == RunSettings::FollowLinks::All)
    {
    }

    UpdateRunResult ScanSendAndPublish(std::optional<PreparedRun> prepared, const RunOptions& options)
    {
        // Without its site the run would publish the whole file system.
        if (const std::optional<QString> problem =
                SiteRootProblem(app_.settings.DataPad, app_.StartDir)) {
            Log(*problem);
            result_.started = Failure{*problem};
            return result_;
        }
        if (const std::optional<QString> problem =
                IgnoreFileProblem(app_.settings.DataPad.value_or(QString()))) {
            Log(*problem);
            result_.started = Failure{*problem};
            return result_;
        }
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
        RemoveStalePageDirectories(app_.paths.tempDir, QDateTime::currentSecsSinceEpoch());
        const Outcome<qint64> lastEntry = store_.LastEntrySeq();
        entriesBefore_ = lastEntry ? *lastEntry : 0;
        feed_.RunBegins();
        window_.RunStarted();
        app_.ShowBusyPointer();
        lists_.ChangedFiles.clear();
        const double startTime = DateTimeText::TimeOfDayNow();

        RunPlan plan =
            prepared ? std::move(prepared->plan) : ScanAndPlan(app_, &store_, options.sendAll);
        result_.notListed = plan.notListed;
        result_.unchanged = plan.unchanged;
        result_.skipped = int(plan.skippedLinks.size());

        const QString wwwDir = app_.settings.WWWDir.value_or(QString());
        wwwDir_ = wwwDir;
        // "CD" is no command of RFC 959, every server refuses it, and nothing the run sends
        // is formed relative to it: confirmed pacing leaves it out.
        if (!wwwDir.isEmpty() && fixedPacing_) {
            (void)server_.ChangeDirectory(wwwDir);
            Log("change to " + wwwDir + ".directory");
            window_.Repaint();
        }
        if (fixedPacing_)
            directories_.MakeAll(server_, plan);
        else
            directories_.MakeUnknown(server_, plan, app_.settings.FTPHost.value_or(QString()));
        siteRoot_ = plan.siteRoot;
        destination_ = plan.destination;
        pagePath_ = plan.pagePath;
        RemoveLeftOverTemporaries(plan);

        if (!app_.settings.DataPad.value_or(QString()).endsWith('/'))
            app_.settings.DataPad = plan.dataPad;

        if (const Outcome<> same = RecordSameContent(plan, store_); !same)
            Log("Cannot record the files of unchanged content in the store " +
                store_.StorePath() + ": " + same.Reason());
        replaceSafe_ = plan.replaceSafe;
        compareContent_ = plan.compareContent;
        const ChangeStore::Batches batches(store_);
        const bool completed = SendChangedFiles(plan);
        app_.EndProgress();
        // A stop asked for by a signal is no Disconnect: what went up stays for the next page.
        if (result_.cancelled && !window_.IsStopRequested())
            DropThisRunsEntries();
        if (completed)
            result_.page = PublishDuePage(wwwDir);
        if (completed)
            result_.feed = PublishDueFeed(wwwDir);
        if (plan.deleteRemoved)
            DeleteRemovedFiles(plan.deletions, completed);
        // Between runs the store file alone holds every row, for whoever copies it.
        if (const Outcome<> written = store_.Checkpoint(); !written)
            Log("Cannot checkpoint the store " + store_.StorePath() + ": " + written.Reason());

        app_.ShowDefaultPointer();
        const double endTime = DateTimeText::TimeOfDayNow();
        app_.LogLine(TimingReport(startTime, endTime));
        pacer_.AtEnd();
        return result_;
    }

private:
    // Every line of the run that shows a name, a path or a server's reply goes out through
    // here, so that no control character in them reaches the list or the log file raw.
    void Log(const QString& line) { app_.LogLine(EscapeControlCharacters(line)); }
    // The same for a line that names a file the run could not send, which the window keeps
    // in sight to the end of the run.
    void LogFailure(const QString& line) { app_.LogFailure(EscapeControlCharacters(line)); }

    static std::vector<RemoteServer*> AllSessions(RemoteServer& first,
                                                  const std::vector<RemoteServer*>& more)
    {
        std::vector<RemoteServer*> all{&first};
        for (RemoteServer* session : more)
            if (session && session != &first)
                all.push_back(session);
        return all;
    }

    // The session for what goes to one session alone (the what's-new page): the first one
    // still connected.
    RemoteServer& Primary()
    {
        RemoteServer* live = sessions_.FirstConnected();
        return live ? *live : server_;
    }

    // Confirmed pacing: the files go out on every session at once, each to whichever session
    // is free, in the order of the plan. That order keeps the activity lines in the order of
    // the scan and makes a run that stops early leave the end of the scan for the next run;
    // sizes only matter for a few large files among many small ones, and those are rare on a
    // web site. Outcomes are taken as the servers give them, and each confirmed upload is
    // recorded at once.
    bool SendOnSessions(RunPlan& plan)
    {
        progress_.filesToSend = plan.FilesToSend();
        progress_.bytesToSend = plan.BytesToSend();
        for (RemoteServer* session : sessions_.All())
            session->SetUploadProgress([this] { ShowFileBytes(); });
        const struct Unhook {
            const UploadSessions& sessions;
            ~Unhook()
            {
                for (RemoteServer* session : sessions.All())
                    session->SetUploadProgress({});
            }
        } unhook{sessions_};
        auto next = plan.files.begin();
        for (;;) {
            HandOutAndSettle(plan, next);
            // Every session is lost, or a Disconnect came: logged in again (the first
            // session), the run goes on; otherwise it ends here.
            const bool done =
                next == plan.files.end() && retryNow_.empty() && sessionRetries_.empty();
            if (done && !plan.unchangedAtEnd)
                return true;
            if (!MayGoOn(plan, next))
                return false;
            if (done)
                return true;
        }
    }

    // Files go to free sessions: a file a lost session handed back while others were there
    // first, then the plan's, then those whose loss left no session (each after a new login),
    // until none is left or no session can take one.
    void HandOutAndSettle(RunPlan& plan, std::vector<PlannedFile>::iterator& next)
    {
        const auto more = [&] {
            return (next != plan.files.end() || !retryNow_.empty() || !sessionRetries_.empty()) &&
                   !window_.IsCancelRequested();
        };
        for (;;) {
            while (more()) {
                RemoteServer* session = sessions_.FreeSession();
                if (!session)
                    break;
                std::vector<SessionRetry>* retries =
                    !retryNow_.empty()              ? &retryNow_
                    : next == plan.files.end()      ? &sessionRetries_
                                                    : nullptr;
                if (retries) {
                    SessionRetry retry = std::move(retries->front());
                    retries->erase(retries->begin());
                    StartOnSession(plan, *session, std::move(retry.file), retry.resultIndex,
                                   retry.tries + 1);
                } else {
                    StartOnSession(plan, *session, std::exchange(*next++, PlannedFile{}),
                                   std::nullopt, 1);
                }
            }
            if (!sessions_.Busy())
                return;
            const bool moreFiles = more();
            if (!sessions_.WaitForProgress(moreFiles) && !(moreFiles && sessions_.FreeSession())) {
                // Nothing moved within the time: the oldest upload is waited for its own way.
                SettleOnSession(sessions_.TakeSettled());
                continue;
            }
            for (UploadUnderWay done; sessions_.TakeSettledIfAny(done);)
                SettleOnSession(std::move(done));
        }
    }

    void StartOnSession(const RunPlan& plan, RemoteServer& session, PlannedFile file,
                        std::optional<size_t> retryOf, int tries)
    {
        const size_t resultsBefore = result_.files.size();
        std::optional<ReadyFile> ready = PrepareUpload(plan, file);
        if (!ready) {
            TakeRetryPlace(retryOf, resultsBefore);
            return;
        }
        if (!sending_.isValid())
            sending_.start();
        UploadUnderWay upload;
        // The steps around the upload go with it, whichever session takes it: the hash before
        // (Compare=content) and the temporary name (Replace=safe), noted before a byte goes out.
        if (compareContent_)
            if (Outcome<FileContent> before = HashFile(file.localPath, -1, file.viaLink); before)
                upload.before = std::move(before.Value());
        std::optional<ResumePoint> point;
        if (replaceSafe_) {
            // An upload cut short goes on in its own temporary (Resume=no: never).
            if (app_.extensions.run.resume && ready->opened) {
                const ResumeDecision decided = DecideResume(resumables_, session, file.localPath,
                                                            ready->remotePath, *ready->opened);
                if (!decided.line.isEmpty())
                    Log(decided.line);
                if (!decided.discard.isEmpty())
                    DeleteTemporary(session, decided.discard);
                point = decided.point;
            }
            if (point)
                upload.temporary = point->temporary;
            else if (!NoteNewTemporary(upload, *ready, file, retryOf, resultsBefore))
                return;
        }
        const QString target = upload.temporary.isEmpty() ? ready->remotePath : upload.temporary;
        Outcome<> sent =
            point ? session.BeginUploadFrom(file.localPath, target, ready->opened, point->offset)
                  : session.BeginUpload(file.localPath, target, ready->opened);
        if (!sent && point && session.IsConnected()) {
            // REST refused: the file goes whole, to a temporary of its own.
            Log("The server would not go on from byte " + QString::number(point->offset) + " (" +
                sent.Reason() + "), the file is sent whole: " + ready->remotePath);
            DeleteTemporary(session, upload.temporary);
            point.reset();
            if (!ready->opened->seek(0)) {
                sent = Failure{"The local file cannot be read again", FailureKind::Local};
            } else {
                if (!NoteNewTemporary(upload, *ready, file, retryOf, resultsBefore))
                    return;
                sent = session.BeginUpload(file.localPath, upload.temporary, ready->opened);
            }
        }
        ready->opened.reset();
        if (!sent) {
            EndFileProgress(file.sizeBytes);
            if (!upload.temporary.isEmpty())
                ForgetTemporary(upload.temporary); // nothing went out under it
            result_.files.push_back({ready->remotePath, UploadFailed(ready->remotePath, sent.Reason())});
            TakeRetryPlace(retryOf, resultsBefore);
            return;
        }
        upload.session = &session;
        upload.id = session.CurrentUpload();
        upload.remotePath = ready->remotePath;
        upload.stamp = ready->stamp;
        upload.uploadBeganNs = ready->uploadBeganNs;
        upload.retryOf = retryOf;
        upload.tries = tries;
        upload.file = std::move(file);
        sessions_.Started(std::move(upload));
        Report();
    }

    // A retried file's outcome takes the place of its first one: the file counts once.
    void TakeRetryPlace(std::optional<size_t> retryOf, size_t resultsBefore)
    {
        if (!retryOf || result_.files.size() <= resultsBefore)
            return;
        result_.files[*retryOf] = std::move(result_.files.back());
        result_.files.pop_back();
    }

    void SettleOnSession(UploadUnderWay upload)
    {
        Outcome<> stored = upload.session->FinishUpload(upload.id);
        if (!stored && !upload.retried &&
            RetryInDirectoryMadeAgain(upload, stored.Reason(), stored.Kind()))
            return;
        if (!stored) {
            stored = UploadFailed(upload.remotePath, stored.Fail());
            if (!upload.temporary.isEmpty())
                DeleteTemporary(*upload.session, upload.temporary);
        } else if (!upload.temporary.isEmpty()) {
            UploadConfirmed();
            stored = RenameIntoPlace(*upload.session, upload.temporary, upload.remotePath);
        }
        EndFileProgress(upload.file.sizeBytes);
        const size_t resultsBefore = result_.files.size();
        result_.files.push_back({upload.remotePath, stored});
        TakeRetryPlace(upload.retryOf, resultsBefore);
        if (stored) {
            UploadConfirmed();
            directories_.UploadConfirmed(upload.remotePath);
            // As for one file at a time: rewritten during its upload, it is recorded as racy.
            const bool sameContent = compareContent_ && upload.before &&
                                     SameFile(upload.before->stamp, upload.stamp) &&
                                     UnchangedSinceHashed(upload.file, *upload.before);
            const bool racy = upload.stamp.mtimeNs >= upload.uploadBeganNs ||
                              (compareContent_ && !sameContent);
            const std::optional<QString> recorded =
                RecordConfirmed(upload.file.localPath, upload.remotePath, upload.stamp, racy);
            if (recorded && sameContent)
                RecordContent(upload.file, *upload.before, *recorded);
            else if (recorded && compareContent_)
                ForgetContent(upload.file.localPath);
        } else if (upload.tries < kTriesPerFile && reconnection_.Enabled() &&
                   !upload.session->IsConnected() && !window_.IsCancelRequested()) {
            // Its session ended under it: the file goes next on a session that is there. When
            // none is, it waits for the files after it, so that a file that brings every new
            // session down holds up nothing but itself.
            const size_t place = upload.retryOf ? *upload.retryOf : result_.files.size() - 1;
            SessionRetry retry{std::move(upload.file), place, upload.tries};
            if (sessions_.AnyConnected())
                retryNow_.insert(retryNow_.begin(), std::move(retry));
            else
                sessionRetries_.push_back(std::move(retry));
        }
    }

    // A directory the store knew the server to have, and that therefore got no MKD, may have
    // been removed on the server since: an upload into it refused as a missing directory
    // makes it unknown again, and the file is sent once more after its MKD on the same
    // session. True when the file went out again.
    bool RetryInDirectoryMadeAgain(UploadUnderWay& upload, const QString& why, FailureKind kind)
    {
        if (kind != FailureKind::DirectoryMissing)
            return false;
        const auto tell = [&] {
            Log("Upload refused: " + upload.remotePath + " " + why +
                "; its directory is made again and the file sent once more");
        };
        if (!directories_.MakeAgainFor(*upload.session, upload.remotePath, tell))
            return false;
        if (!upload.session->IsConnected())
            return false;
        // The file as opened for the first try is read to its end: it is opened again.
        const SiteFileOpen again = OpenSiteFile(upload.file.localPath, siteRoot_,
                                                upload.file.viaLink, followAllLinks_);
        if (again.result != SiteFileOpen::Result::Opened ||
            !upload.session->BeginUpload(upload.file.localPath,
                                         upload.temporary.isEmpty() ? upload.remotePath
                                                                    : upload.temporary,
                                         again.opened.file))
            return false;
        upload.stamp = again.opened.stamp;
        upload.retried = true;
        upload.id = upload.session->CurrentUpload();
        sessions_.Started(std::move(upload));
        return true;
    }

    // False when the run ended early (cancel or lost connection): no page then. Each listed
    // file is a point where the run may stop; unchanged files between two entries of the plan
    // dispatch no event, so the check before the next entry stands for theirs, and unchanged
    // files after the last entry get one check of their own.
    bool SendChangedFiles(RunPlan& plan)
    {
        // Safe replacement and content comparison wrap each upload in steps of its own (a
        // rename, a hash before and after): they go one file after the other, on the first
        // session.
        if (!fixedPacing_)
            return SendOnSessions(plan);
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
            PlannedFile taken = std::exchange(*file, PlannedFile{});
            const size_t resultsBefore = result_.files.size();
            SendOneFile(plan, taken);
            // Only a file that went to the server has an outcome of its own to retry.
            if (result_.files.size() > resultsBefore && LostUnderway(taken))
                retries_.push_back({std::move(taken), result_.files.size() - 1});
        }
        // A file whose session was lost under it goes once more, after all the others, so that
        // a file that always brings the session down holds up nothing but itself.
        for (Retry& retry : std::exchange(retries_, {})) {
            if (!MayGoOn(plan, plan.files.end()))
                return false;
            SendOneFile(plan, retry.file);
            // The second outcome takes the place of the first: the file counts once.
            result_.files[retry.resultIndex] = std::move(result_.files.back());
            result_.files.pop_back();
        }
        return !plan.unchangedAtEnd || MayGoOn(plan, plan.files.end());
    }

    // The upload just made failed because its session ended under it (lost, or given up after
    // the stall time-out), not because the user disconnected.
    bool LostUnderway(const PlannedFile& file) const
    {
        return reconnection_.Enabled() && file.action == PlannedFile::Action::Send &&
               !result_.files.empty() && !result_.files.back().outcome &&
               !server_.IsConnected() && !window_.IsCancelRequested();
    }

    // After a loss: logs in again, within the bound, waiting longer before each attempt; a
    // Disconnect ends the wait at once and is never undone, and a refused login ends the
    // attempts with the server's reason. The new session is put where the old one stood.
    void TakeUpConnection(const RunPlan* plan)
    {
        const auto cancelled = [this] { return window_.IsCancelRequested(); };
        while (!cancelled()) {
            const std::optional<int> attempt = reconnection_.NextAttempt();
            if (!attempt)
                return;
            Log(LoggingInAgainLine(*attempt));
            if (pacer_.BeforeLogin(*attempt, cancelled))
                return;
            const Outcome<> loggedIn = server_.LogInAgain(kLoginTimeoutSeconds);
            app_.ShowBusyPointer(); // the login puts the default pointer back; the run goes on
            if (cancelled()) {
                server_.CloseSession();
                return;
            }
            if (loggedIn) {
                Log("FTP connected: " + app_.settings.FTPHost.value_or(QString()));
                ResumeSession(plan);
                return;
            }
            LogFailure("FTP login failed: " + loggedIn.Reason());
            if (IsLoginRefusal(loggedIn.Kind())) {
                result_.loginRefused = loggedIn.Reason();
                return;
            }
        }
    }

    // A new session starts in the login directory: the change of directory goes again, and so
    // do the directories until an upload has been confirmed, which shows that the server had
    // dealt with every MKD before it.
    void ResumeSession(const RunPlan* plan)
    {
        if (!wwwDir_.isEmpty() && fixedPacing_)
            (void)server_.ChangeDirectory(wwwDir_);
        if (plan && !uploadConfirmed_ && fixedPacing_)
            directories_.MakeAll(server_, *plan, true);
        else if (plan && !uploadConfirmed_)
            directories_.MakeNotKnown(server_, *plan);
    }

    void UploadConfirmed()
    {
        reconnection_.UploadConfirmed();
        uploadConfirmed_ = true;
    }

    // False, with the line that says why, when Disconnect has asked the run to stop or the
    // connection is gone; then every file still to come is named as not sent.
    bool MayGoOn(const RunPlan& plan, std::vector<PlannedFile>::const_iterator next)
    {
        if (!window_.IsCancelRequested() && !server_.IsConnected())
            TakeUpConnection(&plan);
        if (window_.IsCancelRequested()) {
            Log("FTP cancelled!");
            result_.cancelled = true;
            return false;
        }
        if (!sessions_.AnyConnected()) {
            LogFailure("FTP connection lost: the remaining files are not uploaded");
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
        LogFailure(file.reason);
        result_.files.push_back({file.ResultPath(), Failure{file.reason}, true});
    }

    // A file ready to go to the server: opened, its earlier upload no longer claimed.
    struct ReadyFile {
        QString remotePath;
        std::shared_ptr<QFile> opened;
        FileStamp stamp;
        qint64 uploadBeganNs = 0;
    };

    // A new temporary name for the upload, noted in the store before a byte goes out under it;
    // false, with the file's failure, when the store cannot note it.
    bool NoteNewTemporary(UploadUnderWay& upload, const ReadyFile& ready, const PlannedFile& file,
                          std::optional<size_t> retryOf, size_t resultsBefore)
    {
        upload.temporary = TemporaryNameFor(ready.remotePath, RandomTemporaryTag());
        const Outcome<> noted = NoteTemporary(upload.temporary, file.localPath, ready.opened.get());
        if (noted)
            return true;
        EndFileProgress(file.sizeBytes);
        result_.files.push_back(
            {ready.remotePath, UploadFailed(ready.remotePath,
                                            "the temporary name cannot be noted in the store: " +
                                                noted.Reason())});
        TakeRetryPlace(retryOf, resultsBefore);
        return false;
    }

    // Logs "Copy file: " and opens the file; nullopt when it does not go out, its outcome (or
    // its line) then already given.
    std::optional<ReadyFile> PrepareUpload(const RunPlan& plan, const PlannedFile& file)
    {
        if (file.action == PlannedFile::Action::Skip) {
            Skip(file);
            return std::nullopt;
        }
        if (file.action == PlannedFile::Action::SameContent)
            return std::nullopt; // recorded before the first upload
        ReadyFile ready;
        ready.remotePath = plan.RemotePathOf(file.localPath);
        const QString& remotePath = ready.remotePath;
        // Taken on the clock files are stamped with, before the file is opened: a file
        // modified no earlier than this may have changed again without a new time.
        ready.uploadBeganNs = FileClockNowNs();
        SiteFileOpen source =
            OpenSiteFile(file.localPath, plan.siteRoot, file.viaLink, followAllLinks_);
        if (source.result == SiteFileOpen::Result::LeadsOut) {
            Log(LinkLeadsOutLine(file.localPath, source.target));
            ++result_.skipped;
            return std::nullopt;
        }
        Log("Copy file: " + file.localPath + " ==>> " + remotePath);
        if (source.result == SiteFileOpen::Result::Failed) {
            const QString why = "The local file cannot be read: " + file.localPath + ": " +
                                source.reason;
            result_.files.push_back({remotePath, UploadFailed(remotePath, why)});
            return std::nullopt;
        }
        // The store stops claiming the server's copy before a byte of the new one goes out.
        if (const Outcome<> forgotten = store_.ForgetBeforeUpload(file.localPath); !forgotten) {
            const QString why = "not sent, the store cannot forget the file's earlier upload: " +
                                forgotten.Reason();
            result_.files.push_back({remotePath, UploadFailed(remotePath, why)});
            return std::nullopt;
        }
        ready.stamp = source.opened.stamp;
        ready.opened = std::move(source.opened.file);
        return ready;
    }

    void SendOneFile(const RunPlan& plan, const PlannedFile& file)
    {
        std::optional<ReadyFile> ready = PrepareUpload(plan, file);
        if (!ready)
            return;
        const QString remotePath = ready->remotePath;
        const FileStamp stamp = ready->stamp;
        const qint64 uploadBeganNs = ready->uploadBeganNs;
        BeginFileProgress(remotePath, file.sizeBytes);
        // The bytes are hashed before and after the upload: only when both agree, and the file
        // hashed first is the one the upload opened, is it certain which content the server
        // holds.
        const Outcome<FileContent> before = compareContent_
                                                ? HashFile(file.localPath, -1, file.viaLink)
                                                : Outcome<FileContent>(Failure{});
        const Outcome<> uploaded = Upload(remotePath, file.localPath, std::move(ready->opened));
        EndFileProgress(file.sizeBytes);
        result_.files.push_back({remotePath, uploaded});
        if (!uploaded)
            return;
        // A file rewritten during its upload may keep its time and size while the server got
        // a mix of both versions: recorded as racy, the next run sends it again.
        const bool sameContent = compareContent_ && before && SameFile(before->stamp, stamp) &&
                                 UnchangedSinceHashed(file, *before);
        const bool racy = stamp.mtimeNs >= uploadBeganNs || (compareContent_ && !sameContent);
        const std::optional<QString> recorded =
            RecordConfirmed(file.localPath, remotePath, stamp, racy);
        if (recorded && sameContent)
            RecordContent(file, *before, *recorded);
        else if (recorded && compareContent_)
            ForgetContent(file.localPath);
    }

    // The server has the file as it was opened: its rows, and its what's-new entry when the
    // exclusion rules let it have one, are written together. Gives the time text recorded, or
    // nothing when the store could not record it.
    std::optional<QString> RecordConfirmed(const QString& localPath, const QString& remotePath,
                                           const FileStamp& stamp, bool racy)
    {
        QStringList entry;
        AddChangedFile(entry, lists_.ExcludedExtensions, lists_.ForgottenFiles,
                       app_.settings.WWWDir.value_or(QString()), remotePath);
        lists_.ChangedFiles << entry;
        const QString timeText = DateTimeText::Rerender(DateTimeText::General(stamp.Seconds()));
        const std::optional<QString> pending =
            entry.isEmpty() ? std::nullopt : std::optional<QString>(entry.first());
        if (const Outcome<> recorded = store_.RecordUpload(localPath, timeText, stamp, racy,
                                                           pending,
                                                           UploadPlace{destination_, remotePath});
            !recorded) {
            LogFailure("Uploaded, but not recorded in the store: " + localPath + ": " +
                recorded.Reason());
            result_.notRecorded.push_back({localPath, recorded});
            unkeptEntries_ << entry; // on this run's page all the same
            return std::nullopt;
        }
        if (pending)
            feed_.Confirmed(*pending);
        return timeText;
    }

    // A file that changed while it went up has no content the store can vouch for: a hash
    // kept from an earlier upload must not vouch for it either.
    void ForgetContent(const QString& localPath)
    {
        if (const Outcome<> forgotten = hashes_.Forget(localPath); !forgotten)
            Log("Cannot forget the content of " + localPath + " in the store: " +
                forgotten.Reason());
    }

    // Disconnect keeps the files this run sent off every later page.
    void DropThisRunsEntries()
    {
        if (const Outcome<> dropped = store_.DropEntriesAfter(entriesBefore_); !dropped)
            Log("Cannot drop the what's new entries of the cancelled run from the store " +
                store_.StorePath() + ": " + dropped.Reason());
        feed_.DropThisRuns();
    }

    // The bytes hashed again once the server has them: only when they are the bytes hashed
    // before the upload is it certain which content the server holds.
    static bool UnchangedSinceHashed(const PlannedFile& file, const FileContent& before)
    {
        const Outcome<FileContent> after = HashFile(file.localPath, -1, file.viaLink);
        return after && *after == before && SameFile(after->stamp, before.stamp);
    }

    void RecordContent(const PlannedFile& file, const FileContent& before, const QString& timeText)
    {
        if (const Outcome<> kept = hashes_.Record(file.localPath, timeText, before); !kept)
            Log("Cannot record the content of " + file.localPath + " in the store: " +
                kept.Reason());
    }

    // Gives the STOR, pauses (fixed pacing), then waits for the server's final word on it, so
    // that the next command never tears down this transfer. A failure is logged as "Upload
    // failed: ". Under Replace=safe the file goes to a temporary name first.
    Outcome<> Upload(const QString& remotePath, const QString& localPath,
                     std::shared_ptr<QFile> opened)
    {
        RemoteServer& server = Primary();
        if (replaceSafe_)
            return UploadAndRename(server, remotePath, localPath, std::move(opened));
        return UploadAs(server, remotePath, remotePath, localPath, std::move(opened));
    }

    // offset >= 0: the server holds that many bytes of target already, and the rest goes.
    // notStarted, when given, is set instead of a failure line when the server refused to
    // begin and the session is still there.
    Outcome<> UploadAs(RemoteServer& server, const QString& target, const QString& remotePath,
                       const QString& localPath, std::shared_ptr<QFile> opened,
                       qint64 offset = -1, bool* notStarted = nullptr)
    {
        if (const Outcome<> sent =
                offset < 0 ? server.BeginUpload(localPath, target, std::move(opened))
                           : server.BeginUploadFrom(localPath, target, std::move(opened), offset);
            !sent) {
            if (notStarted && server.IsConnected()) {
                *notStarted = true;
                return Failure{sent.Reason()};
            }
            return UploadFailed(remotePath, sent.Reason());
        }
        pacer_.AfterUpload();
        if (const Outcome<> stored = server.FinishUpload(); !stored)
            return UploadFailed(remotePath, stored.Reason());
        UploadConfirmed();
        return {};
    }

    // The old file stays in place until the new one is complete on the server: the upload
    // goes to a temporary name in the same directory, noted in the store first so that a run
    // cut off at any moment leaves a name the next run deletes, and is renamed over the old
    // file only after its confirmation. A server that refuses to rename over an existing file
    // gets DELE then RNTO.
    Outcome<> UploadAndRename(RemoteServer& server, const QString& remotePath,
                              const QString& localPath, std::shared_ptr<QFile> opened)
    {
        // An upload cut short goes on in its own temporary (Resume=no: never).
        std::optional<ResumePoint> point;
        if (app_.extensions.run.resume && opened) {
            ResumeDecision decided = DecideResume(resumables_, server, localPath, remotePath, *opened);
            if (!decided.line.isEmpty())
                Log(decided.line);
            if (!decided.discard.isEmpty())
                DeleteTemporary(server, decided.discard);
            point = decided.point;
        }
        QString temporary = point ? point->temporary : QString();
        Outcome<> stored = Failure{};
        if (point) {
            bool refused = false;
            stored = UploadAs(server, temporary, remotePath + " (as " + temporary + ")", localPath,
                              opened, point->offset, &refused);
            if (refused) {
                Log("The server would not go on from byte " + QString::number(point->offset) +
                    " (" + stored.Reason() + "), the file is sent whole: " + remotePath);
                DeleteTemporary(server, temporary);
                point.reset();
                if (!opened->seek(0))
                    return UploadFailed(remotePath, "The local file cannot be read again");
            }
        }
        if (!point) {
            temporary = TemporaryNameFor(remotePath, RandomTemporaryTag());
            if (const Outcome<> noted = NoteTemporary(temporary, localPath, opened.get()); !noted)
                return UploadFailed(remotePath, "the temporary name cannot be noted in the store: " +
                                                    noted.Reason());
            stored = UploadAs(server, temporary, remotePath + " (as " + temporary + ")", localPath,
                              opened);
        }
        if (!stored) {
            DeleteTemporary(server, temporary);
            return stored;
        }
        return RenameIntoPlace(server, temporary, remotePath);
    }

    // The confirmed upload under its temporary name goes over the old file. A server that
    // refuses to rename over an existing file gets DELE then RNTO. A failure is logged as
    // "Upload failed: ", and the temporary name deleted.
    Outcome<> RenameIntoPlace(RemoteServer& server, const QString& temporary,
                              const QString& remotePath)
    {
        Outcome<> renamed = server.Rename(temporary, remotePath);
        // Only a refusal of the target itself: with the new file's name refused, deleting the
        // old one would leave the site without either.
        if (!renamed && renamed.Kind() == FailureKind::TargetExists) {
            Log("The server refused to rename over " + remotePath + " (" + renamed.Reason() +
                "): deleting it first");
            if (const Outcome<> deleted = server.DeleteFile(remotePath); deleted)
                renamed = server.Rename(temporary, remotePath);
        }
        if (!renamed) {
            DeleteTemporary(server, temporary);
            return UploadFailed(remotePath, Failure{"not renamed into place: " + renamed.Reason(),
                                                    renamed.Kind()});
        }
        ForgetTemporary(temporary);
        return {};
    }

    // Forgotten once the server has answered: deleted, or refused because it is not there.
    void DeleteTemporary(RemoteServer& session, const QString& temporary)
    {
        if (!session.IsConnected())
            return;
        (void)session.DeleteFile(temporary);
        if (session.IsConnected())
            ForgetTemporary(temporary);
    }

    // With the file it comes from and that file's stamp, so that an upload cut short can go
    // on in the next run.
    Outcome<> NoteTemporary(const QString& temporary, const QString& localPath, QFile* opened)
    {
        if (const Outcome<> noted = temporaries_.Note(temporary, destination_); !noted)
            return noted;
        const std::optional<FileStamp> stamp = opened ? StampOfOpenFile(*opened) : std::nullopt;
        if (stamp && app_.extensions.run.resume)
            if (const Outcome<> noted = resumables_.Note(temporary, localPath, *stamp); !noted)
                Log("Cannot note in the store where the upload of " + localPath +
                    " can go on from: " + noted.Reason());
        return {};
    }

    void ForgetTemporary(const QString& temporary)
    {
        if (const Outcome<> forgotten = resumables_.Forget(temporary); !forgotten)
            Log("Cannot forget the source of the temporary name " + temporary + " in the store: " +
                forgotten.Reason());
        if (const Outcome<> forgotten = temporaries_.Forget(temporary); !forgotten)
            Log("Cannot forget the temporary name " + temporary + " in the store: " +
                forgotten.Reason());
    }

    // Temporary names that an earlier run, cut off, left on the server. Only names this site
    // could have given are deleted: any other row of the table is dropped, never sent a DELE. Under
    // Replace=safe the ones this run's uploads can go on in stay.
    void RemoveLeftOverTemporaries(const RunPlan& plan)
    {
        const Outcome<std::vector<LeftTemporary>> left = temporaries_.LeftWithDestinations();
        if (!left) {
            Log("Cannot read the temporary names from the store " + store_.StorePath() + ": " +
                left.Reason());
            return;
        }
        QSet<QString> kept;
        if (plan.replaceSafe && app_.extensions.run.resume && !left->empty())
            for (const PlannedFile& file : plan.files) {
                if (file.action != PlannedFile::Action::Send)
                    continue;
                const Outcome<std::optional<ResumableUpload>> row = resumables_.Of(file.localPath);
                if (row && *row && IsTemporaryOf((*row)->temporary, plan.RemotePathOf(file.localPath)))
                    kept.insert((*row)->temporary);
            }
        const qsizetype slash = pagePath_.lastIndexOf('/');
        const QStringList siteRoots{plan.RemotePathOf(plan.dataPad),
                                    slash > 0 ? pagePath_.left(slash) : pagePath_.left(slash + 1)};
        for (const LeftTemporary& temporary : *left) {
            if (const std::optional<QString> why =
                    WhyNotALeftTemporary(temporary, destination_, siteRoots)) {
                Log("Not deleted, and dropped from the store's temporary names: " +
                    temporary.remotePath + ": " + *why);
                ForgetTemporary(temporary.remotePath);
                continue;
            }
            if (kept.contains(temporary.remotePath))
                continue;
            if (!server_.IsConnected())
                return;
            Log("Delete file left by an interrupted upload: " + temporary.remotePath);
            DeleteTemporary(server_, temporary.remotePath);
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
        // Files published elsewhere are no failure: the site at the new place is complete once
        // --all has sent it there.
        KeepUndeletable(plan, store_, [this](const QString& line) { Log(line); });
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
            // Put back while the run went on: it is part of the site again.
            if (!LocalPathGone(file.localPath))
                continue;
            // What this run did upload, whatever the plan foresaw, is never deleted.
            if (const std::optional<QString> sent = SentThisRun(file.remotePath)) {
                Log(OccupiedLine({file.localPath, file.remotePath, *sent, *sent == pagePath_}));
                Forget(file.localPath);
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

    // The path this run uploaded to, or published the page at, that names the same file as
    // remotePath on a host that folds case.
    std::optional<QString> SentThisRun(const QString& remotePath)
    {
        if (sentThisRun_.isEmpty()) {
            sentThisRun_.insert(FoldedPlace(pagePath_), pagePath_);
            for (const FileResult& file : result_.files)
                if (!file.skipped)
                    sentThisRun_.insert(FoldedPlace(file.path), file.path);
        }
        if (const auto sent = sentThisRun_.constFind(FoldedPlace(remotePath));
            sent != sentThisRun_.constEnd())
            return *sent;
        return std::nullopt;
    }

    bool NothingFailedYet() const
    {
        return result_.Failed().isEmpty() && result_.notListed.isEmpty() &&
               result_.notRecorded.empty() && result_.page != UpdateRunResult::Page::Failed &&
               !result_.cancelled && !result_.connectionLost;
    }

    void Forget(const QString& localPath)
    {
        Outcome<> forgotten = store_.ForgetBeforeUpload(localPath);
        if (forgotten)
            forgotten = hashes_.Forget(localPath);
        if (!forgotten)
            Log("Deleted, but not forgotten by the store: " + localPath + ": " +
                forgotten.Reason());
    }

    Failure UploadFailed(const QString& remotePath, const QString& why)
    {
        return UploadFailed(remotePath, Failure{why});
    }
    // The same, keeping the failure's kind.
    Failure UploadFailed(const QString& remotePath, const Failure& failure)
    {
        LogFailure("Upload failed: " + remotePath + " " + failure.reason);
        return failure;
    }

    // Every entry still pending goes on the page, this run's and those of earlier runs whose
    // page was never confirmed; without any, a page an earlier run built but could not upload.
    UpdateRunResult::Page PublishDuePage(const QString& wwwDir)
    {
        const Outcome<ChangeStore::PendingEntries> pending = store_.Pending();
        if (!pending) {
            Log("Cannot read the pending what's new entries from the store " +
                store_.StorePath() + ": " + pending.Reason());
            if (lists_.ChangedFiles.isEmpty())
                return UpdateRunResult::Page::NotDue;
            return PublishPage(wwwDir, lists_.ChangedFiles, std::nullopt);
        }
        if (!pending->entries.isEmpty() || !unkeptEntries_.isEmpty())
            return PublishPage(wwwDir, pending->entries + unkeptEntries_, pending->lastSeq);
        if (PageLeftUnpublished())
            return PublishLeftOverPage(wwwDir);
        return UpdateRunResult::Page::NotDue;
    }

    UpdateRunResult::Page PublishPage(const QString& wwwDir, const QStringList& entries,
                                      std::optional<qint64> lastSeq)
    {
        // Anyone may write in a shared TEMP and take the fixed name whatsnew.html there first,
        // so the page is made in a directory of this run's own (mode 0700, a name nobody can
        // foresee), removed with everything in it when the page is up.
        QTemporaryDir pageDir(app_.paths.tempDir + "/tolvane-XXXXXX");
        if (!pageDir.isValid()) {
            LogFailure("What's new page not made: no directory of its own can be made in " +
                app_.paths.tempDir + ": " + pageDir.errorString());
            return UpdateRunResult::Page::Failed;
        }
        const Outcome<QString> page =
            BuildWhatsNew(entries, app_.settings.localwhatsnew.value_or(QString()),
                          pageDir.path());
        if (!page) {
            LogFailure(page.Reason());
            return UpdateRunResult::Page::Failed;
        }
        // The template now holds the block, and the next run may find nothing changed: until
        // the server has the page, the store says it is still to be published.
        if (lastSeq) {
            if (const Outcome<> kept = store_.EntriesBuilt(*lastSeq); !kept)
                Log("Cannot record in the store " + store_.StorePath() +
                    " that the what's new page holds its entries: " + kept.Reason());
        } else {
            RememberPageUnpublished(true);
        }
        return UploadPage(wwwDir, *page, false);
    }

    // The feed goes up after its page, made in a private directory of its own like the page,
    // and stays due until the server confirms it.
    UpdateRunResult::Page PublishDueFeed(const QString& wwwDir)
    {
        if (!feed_.Due(result_.page == UpdateRunResult::Page::Failed))
            return UpdateRunResult::Page::NotDue;
        QTemporaryDir feedDir(app_.paths.tempDir + "/tolvane-XXXXXX");
        if (!feedDir.isValid()) {
            Log("Feed not made: no directory of its own can be made in " + app_.paths.tempDir +
                ": " + feedDir.errorString());
            return UpdateRunResult::Page::Failed;
        }
        const Outcome<QString> made = feed_.Write(feedDir.path());
        if (!made) {
            Log(made.Reason());
            return UpdateRunResult::Page::Failed;
        }
        const QString remotePath = feed_.RemotePath(wwwDir);
        Log("Copy file: " + *made + " ==>> " + remotePath);
        if (!FitsInOneCommandLine(remotePath)) {
            Log("Skipped, the name holds a line break or NUL: " + remotePath);
            return UpdateRunResult::Page::Failed;
        }
        TakeUpSessionForPage();
        Outcome<OpenedFile> source = OpenLocalFile(*made, false);
        if (!source) {
            UploadFailed(remotePath,
                         "The local file cannot be read: " + *made + ": " + source.Reason());
            return UpdateRunResult::Page::Failed;
        }
        const bool confirmed = bool(Upload(remotePath, *made, std::move(source->file)));
        feed_.Published(confirmed);
        return confirmed ? UpdateRunResult::Page::Published : UpdateRunResult::Page::Failed;
    }

    // A page an earlier run made but could not upload: the template already holds its block.
    UpdateRunResult::Page PublishLeftOverPage(const QString& wwwDir)
    {
        const QString templatePath = app_.settings.localwhatsnew.value_or(QString());
        Log("What's new page not yet published by an earlier run: " + templatePath);
        return UploadPage(wwwDir, templatePath, true);
    }

    // The page made in the run's own directory is opened as it is; the template may be a link
    // the user made.
    UpdateRunResult::Page UploadPage(const QString& wwwDir, const QString& localPage,
                                     bool followLink)
    {
        QString whatsNew = app_.settings.WhatsNew.value_or(QString());
        if (!whatsNew.endsWith('/'))
            app_.settings.WhatsNew = whatsNew += '/';
        const QString remotePath = wwwDir + whatsNew + "whatsnew.html";
        Log("Copy file: " + localPage + " ==>> " + remotePath);
        if (!FitsInOneCommandLine(remotePath)) {
            LogFailure("Skipped, the name holds a line break or NUL: " + remotePath);
            return UpdateRunResult::Page::Failed;
        }
        TakeUpSessionForPage();
        Outcome<OpenedFile> source = OpenLocalFile(localPage, followLink);
        if (!source) {
            UploadFailed(remotePath,
                         "The local file cannot be read: " + localPage + ": " + source.Reason());
            return UpdateRunResult::Page::Failed;
        }
        if (!Upload(remotePath, localPage, std::move(source->file)))
            return UpdateRunResult::Page::Failed;
        if (const Outcome<> done = store_.PagePublished(); !done)
            Log("Cannot record in the store " + store_.StorePath() +
                " that the what's new page is published: " + done.Reason());
        return UpdateRunResult::Page::Published;
    }

    // The page needs a session too: one lost after the last file is taken up again. Without
    // one its upload fails as it always has, and it stays to be published.
    void TakeUpSessionForPage()
    {
        if (!reconnection_.Enabled() || server_.IsConnected() ||
            window_.IsCancelRequested())
            return;
        TakeUpConnection(nullptr);
        if (!server_.IsConnected() && !window_.IsCancelRequested())
            result_.connectionLost = true;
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
        if (!fixedPacing_) {
            progress_.currentFile = sessions_.OldestRemotePath();
            progress_.bytesDone = completedBytes_ + sessions_.BytesUnderWay();
        } else {
            const qint64 taken = progress_.currentFile.isEmpty() ? 0 : server_.UploadedBytes();
            progress_.bytesDone = completedBytes_ + std::clamp<qint64>(taken, 0, fileSize_);
        }
        progress_.elapsedMs = sending_.isValid() ? sending_.elapsed() : 0;
        app_.ShowProgress(progress_);
    }

    RunHost& window_;
    RunLists lists_;
    AppContext& app_;
    ChangeStore& store_;
    RemoteServer& server_;
    const bool fixedPacing_;
    // The fixed pauses of the plain program and the waits before a new login; confirmed
    // pacing relies on each upload's own wait.
    Pacer pacer_;
    UploadSessions sessions_;
    RunDirectories directories_;
    bool replaceSafe_ = false;
    bool compareContent_ = false;
    ContentHashes hashes_;
    TemporaryUploads temporaries_;
    ResumableUploads resumables_;
    RunFeed feed_{app_, store_, [this](const QString& line) { Log(line); }};
    // A file whose session ended under it, and where its first outcome stands in the result.
    struct Retry {
        PlannedFile file;
        size_t resultIndex;
    };
    Reconnection reconnection_;
    std::vector<Retry> retries_;
    // Confirmed pacing: files whose session ended under them, sent once more: at once while
    // other sessions are there (retryNow_), else after the rest of the plan.
    struct SessionRetry {
        PlannedFile file;
        size_t resultIndex;
        int tries; // the sessions it was handed to so far
    };
    std::vector<SessionRetry> retryNow_;
    std::vector<SessionRetry> sessionRetries_;
    QString siteRoot_; // the plan's resolved site root, for opening a file again
    QString destination_; // where this run sends (UploadDestination)
    QString pagePath_;    // the what's-new page's remote path
    QHash<QString, QString> sentThisRun_; // by FoldedPlace, made when the deletions begin
    bool uploadConfirmed_ = false; // the server has confirmed an upload of this run
    QString wwwDir_;
    const bool followAllLinks_;
    qint64 entriesBefore_ = 0; // the last pending entry's number before this run
    QStringList unkeptEntries_; // entries of confirmed uploads the store could not record
    UpdateRunResult result_;
    RunProgress progress_;
    QElapsedTimer sending_;
    qint64 completedBytes_ = 0;
    qint64 fileSize_ = 0;
};

} // namespace

UpdateRunResult RunUpdate(RunHost& window, RunLists lists, AppContext& app, ChangeStore& store,
                            RemoteServer& server, std::optional<PreparedRun> prepared,
                            std::vector<RemoteServer*> moreSessions, const RunOptions& options)
{
    return UpdateRun(window, lists, app, store, server, std::move(moreSessions))
        .ScanSendAndPublish(std::move(prepared), options);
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
           page != Page::Failed && feed != Page::Failed && !cancelled && !connectionLost &&
           DeletedCount() == int(deletions.size());
}

int UpdateRunResult::UploadCount() const
{
    return int(Uploaded().size()) + (page == Page::Published ? 1 : 0) +
           (feed == Page::Published ? 1 : 0);
}

int UpdateRunResult::FailureCount() const
{
    return int(Failed().size() + notListed.size()) + (page == Page::Failed ? 1 : 0) +
           (feed == Page::Failed ? 1 : 0) +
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
