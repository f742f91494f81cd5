// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UpdateRunSteps.h"

// Confirmed pacing: the files go out on every session at once, each to whichever session
// is free, in the order of the plan. That order keeps the activity lines in the order of
// the scan and makes a run that stops early leave the end of the scan for the next run;
// sizes only matter for a few large files among many small ones, and those are rare on a
// web site. Outcomes are taken as the servers give them, and each confirmed upload is
// recorded at once.
bool UpdateRun::SendOnSessions(RunPlan& plan)
{
    progress_.filesToSend = plan.FilesToSend();
    progress_.bytesToSend = plan.BytesToSend();
    for (SessionPort* session : sessions_.All())
        session->SetUploadProgress([this] { ShowFileBytes(); });
    const struct Unhook {
        const UploadSessions& sessions;
        ~Unhook()
        {
            for (SessionPort* session : sessions.All())
                session->SetUploadProgress({});
        }
    } unhook{sessions_};
    qsizetype next = 0;
    for (;;) {
        HandOutAndSettle(plan, next);
        // Every session is lost, or a Disconnect came: logged in again (the first
        // session), the run goes on; otherwise it ends here.
        const bool done = next == plan.files.size() && retryNow_.empty() && sessionRetries_.empty();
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
void UpdateRun::HandOutAndSettle(RunPlan& plan, qsizetype& next)
{
    const auto more = [&] {
        return (next != plan.files.size() || !retryNow_.empty() || !sessionRetries_.empty()) &&
               !window_.IsCancelRequested();
    };
    for (;;) {
        if (more())
            TakeUpDeadSessions(plan);
        while (more()) {
            SessionPort* session = sessions_.FreeSession();
            if (!session)
                break;
            std::vector<SessionRetry>* retries = !retryNow_.empty()          ? &retryNow_
                                                 : next == plan.files.size() ? &sessionRetries_
                                                                             : nullptr;
            if (retries) {
                SessionRetry retry = std::move(retries->front());
                retries->erase(retries->begin());
                StartOnSession(plan, *session, std::move(retry.file), retry.resultIndex,
                               retry.tries + 1);
            } else {
                StartOnSession(plan, *session, plan.files.At(next++), std::nullopt, 1);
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

// While other sessions carry the run, one whose connection ended logs in again at once
// (the server is evidently there, so no pause), within the reconnection bound the lost
// first session has too, when it had an upload confirmed since its last login. One that
// never had, and one the server then turns away, take no part in the rest of the run: the
// server carries fewer sessions than asked for (a few passive ports, a limit per address),
// and more of them would only lose more files.
void UpdateRun::TakeUpDeadSessions(const RunPlan& plan)
{
    if (!reconnection_.Enabled())
        return;
    const std::vector<SessionPort*>& all = sessions_.All();
    for (size_t i = 0; i < all.size(); ++i) {
        SessionPort* session = all[i];
        if (!sessions_.AnyConnected() || window_.IsCancelRequested())
            return;
        if (session->IsConnected() || sessions_.Carries(session) || !proven_.contains(session))
            continue;
        const std::optional<int> attempt = reconnection_.NextAttempt();
        if (!attempt)
            return;
        Log(LoggingInAgainLine(*attempt));
        const Outcome<> loggedIn = session->TakeUpAgain(kLoginTimeoutSeconds);
        window_.RunBusy(true); // the login puts the default pointer back; the run goes on
        if (window_.IsCancelRequested()) {
            session->Close();
            return;
        }
        if (!loggedIn) {
            Log(QStringLiteral("FTP login failed for session %1 of %2: ")
                    .arg(i + 1)
                    .arg(all.size()) +
                loggedIn.Reason());
            proven_.remove(session);
            continue;
        }
        Log("FTP connected: " + site_.settings.FTPHost.value_or(QString()));
        proven_.remove(session);
        ResumeSession(*session, &plan);
    }
}

void UpdateRun::StartOnSession(const RunPlan& plan, SessionPort& session, PlannedFile file,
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
        if (site_.run.resume && ready->opened) {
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
    // Under Replace=safe the session renames the file into place once it is confirmed.
    const bool safe = !upload.temporary.isEmpty();
    const QString target = safe ? upload.temporary : ready->remotePath;
    const QString placeAt = safe ? ready->remotePath : QString();
    Outcome<int> sent = point ? session.BeginUploadFrom(file.localPath, target, ready->opened,
                                                        point->offset, placeAt)
                              : session.BeginUpload(file.localPath, target, ready->opened, placeAt);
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
            sent = session.BeginUpload(file.localPath, upload.temporary, ready->opened,
                                       ready->remotePath);
        }
    }
    ready->opened.reset();
    if (!sent) {
        EndFileProgress(file.sizeBytes);
        if (!upload.temporary.isEmpty())
            ForgetTemporary(upload.temporary); // nothing went out under it
        result_.files.push_back(
            {ready->remotePath, UploadFailed(ready->remotePath, sent.Reason())});
        TakeRetryPlace(retryOf, resultsBefore);
        return;
    }
    upload.session = &session;
    upload.id = *sent;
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
void UpdateRun::TakeRetryPlace(std::optional<size_t> retryOf, size_t resultsBefore)
{
    if (!retryOf || result_.files.size() <= resultsBefore)
        return;
    result_.files.Set(*retryOf, result_.files.back());
    result_.files.pop_back();
}

void UpdateRun::SettleOnSession(UploadUnderWay upload)
{
    Outcome<> stored = upload.session->UploadOutcome(upload.id);
    if (!stored && !upload.retried &&
        RetryInDirectoryMadeAgain(upload, stored.Reason(), stored.Kind()))
        return;
    if (!stored) {
        stored = UploadFailed(upload.remotePath, stored.Fail());
        if (!upload.temporary.isEmpty())
            DeleteTemporary(*upload.session, upload.temporary);
    } else if (!upload.temporary.isEmpty()) {
        UploadConfirmed();
        stored = RenameIntoPlace(*upload.session, upload.temporary, upload.remotePath,
                                 upload.session->PlaceOutcome(upload.id));
    }
    EndFileProgress(upload.file.sizeBytes);
    const size_t resultsBefore = result_.files.size();
    result_.files.push_back({upload.remotePath, stored});
    TakeRetryPlace(upload.retryOf, resultsBefore);
    if (stored) {
        UploadConfirmed();
        proven_.insert(upload.session);
        directories_.UploadConfirmed(upload.remotePath);
        // As for one file at a time: rewritten during its upload, it is recorded as racy.
        const bool sameContent = compareContent_ && upload.before &&
                                 SameFile(upload.before->stamp, upload.stamp) &&
                                 UnchangedSinceHashed(upload.file, *upload.before);
        const bool racy =
            upload.stamp.mtimeNs >= upload.uploadBeganNs || (compareContent_ && !sameContent);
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
bool UpdateRun::RetryInDirectoryMadeAgain(UploadUnderWay& upload, const QString& why,
                                          FailureKind kind)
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
    const SiteFileOpen again =
        OpenSiteFile(upload.file.localPath, siteRoot_, upload.file.viaLink, followAllLinks_);
    if (again.result != SiteFileOpen::Result::Opened)
        return false;
    const bool safe = !upload.temporary.isEmpty();
    const Outcome<int> sent = upload.session->BeginUpload(
        upload.file.localPath, safe ? upload.temporary : upload.remotePath, again.opened.file,
        safe ? upload.remotePath : QString());
    if (!sent)
        return false;
    upload.stamp = again.opened.stamp;
    upload.retried = true;
    upload.id = *sent;
    sessions_.Started(std::move(upload));
    return true;
}

// False when the run ended early (cancel or lost connection): no page then. Each listed
// file is a point where the run may stop; unchanged files between two entries of the plan
// dispatch no event, so the check before the next entry stands for theirs, and unchanged
// files after the last entry get one check of their own.
bool UpdateRun::SendChangedFiles(RunPlan& plan)
{
    // Room for every file at once: grown step by step, a list of a large run's files would
    // take up to twice its size.
    lists_.ChangedFiles.reserve(lists_.ChangedFiles.size() + plan.files.size());
    result_.files.reserve(result_.files.size() + std::size_t(plan.files.size()));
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
        SessionPort& server;
        ~Unhook() { server.SetUploadProgress({}); }
    } unhook{server_};
    for (qsizetype i = 0; i < plan.files.size(); ++i) {
        if (!MayGoOn(plan, i))
            return false;
        PlannedFile taken = plan.files.At(i);
        const size_t resultsBefore = result_.files.size();
        SendOneFile(plan, taken);
        // Only a file that went to the server has an outcome of its own to retry.
        if (result_.files.size() > resultsBefore && LostUnderway(taken))
            retries_.push_back({std::move(taken), result_.files.size() - 1});
    }
    // A file whose session was lost under it goes once more, after all the others, so that
    // a file that always brings the session down holds up nothing but itself.
    for (Retry& retry : std::exchange(retries_, {})) {
        if (!MayGoOn(plan, plan.files.size()))
            return false;
        SendOneFile(plan, retry.file);
        // The second outcome takes the place of the first: the file counts once.
        result_.files.Set(retry.resultIndex, result_.files.back());
        result_.files.pop_back();
    }
    return !plan.unchangedAtEnd || MayGoOn(plan, plan.files.size());
}

// The upload just made failed because its session ended under it (lost, or given up after
// the stall time-out), not because the user disconnected.
bool UpdateRun::LostUnderway(const PlannedFile& file) const
{
    return reconnection_.Enabled() && file.action == PlannedFile::Action::Send &&
           !result_.files.empty() && !result_.files.OkAt(result_.files.size() - 1) &&
           !server_.IsConnected() && !window_.IsCancelRequested();
}

// After a loss: logs in again, within the bound, waiting longer before each attempt; a
// Disconnect ends the wait at once and is never undone, and a refused login ends the
// attempts with the server's reason. The new session is put where the old one stood.
void UpdateRun::TakeUpConnection(const RunPlan* plan)
{
    const auto cancelled = [this] { return window_.IsCancelRequested(); };
    while (!cancelled()) {
        const std::optional<int> attempt = reconnection_.NextAttempt();
        if (!attempt)
            return;
        Log(LoggingInAgainLine(*attempt));
        if (pacer_.BeforeLogin(*attempt, cancelled))
            return;
        const Outcome<> loggedIn = server_.TakeUpAgain(kLoginTimeoutSeconds);
        window_.RunBusy(true); // the login puts the default pointer back; the run goes on
        if (cancelled()) {
            server_.Close();
            return;
        }
        if (loggedIn) {
            Log("FTP connected: " + site_.settings.FTPHost.value_or(QString()));
            ResumeSession(server_, plan);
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
void UpdateRun::ResumeSession(SessionPort& session, const RunPlan* plan)
{
    if (plan && !uploadConfirmed_ && fixedPacing_)
        directories_.MakeAll(session, *plan, wwwDir_, true);
    else if (fixedPacing_)
        (void)session.EnsureDirectories(wwwDir_, {});
    else if (plan && !uploadConfirmed_)
        directories_.MakeNotKnown(session, *plan);
}

void UpdateRun::UploadConfirmed()
{
    reconnection_.UploadConfirmed();
    uploadConfirmed_ = true;
}

// False, with the line that says why, when Disconnect has asked the run to stop or the
// connection is gone; then every file still to come is named as not sent.
bool UpdateRun::MayGoOn(const RunPlan& plan, qsizetype next)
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
void UpdateRun::NoteUnsent(const RunPlan& plan, qsizetype from)
{
    for (; from < plan.files.size(); ++from) {
        const PlannedFile::Action action = plan.files.ActionAt(from);
        if (action == PlannedFile::Action::Send)
            result_.files.push_back({plan.RemotePathOf(plan.files.At(from).localPath),
                                     Failure{kNotSentConnectionLost}});
        else if (action == PlannedFile::Action::Skip)
            Skip(plan.files.At(from));
    }
}

// A listed file that cannot go to the server: its line, and a failure of the run.
void UpdateRun::Skip(const PlannedFile& file)
{
    LogFailure(file.reason);
    result_.files.push_back({file.ResultPath(), Failure{file.reason}, true});
}
