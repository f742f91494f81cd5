// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UpdateRunSteps.h"

// Logs "Copy file: " and opens the file; nullopt when it does not go out, its outcome (or
// its line) then already given.
std::optional<UpdateRun::ReadyFile> UpdateRun::PrepareUpload(const RunPlan& plan,
                                                             const PlannedFile& file)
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
        const QString why =
            "The local file cannot be read: " + file.localPath + ": " + source.reason;
        result_.files.push_back({remotePath, UploadFailed(remotePath, why)});
        return std::nullopt;
    }
    // The store stops claiming the server's copy before a byte of the new one goes out.
    if (const Outcome<> forgotten = store_.ForgetBeforeUpload(file.localPath); !forgotten) {
        const QString why =
            "not sent, the store cannot forget the file's earlier upload: " + forgotten.Reason();
        result_.files.push_back({remotePath, UploadFailed(remotePath, why)});
        return std::nullopt;
    }
    ready.stamp = source.opened.stamp;
    ready.opened = std::move(source.opened.file);
    return ready;
}

void UpdateRun::SendOneFile(const RunPlan& plan, const PlannedFile& file)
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
    const Outcome<FileContent> before = compareContent_ ? HashFile(file.localPath, -1, file.viaLink)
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
std::optional<QString> UpdateRun::RecordConfirmed(const QString& localPath,
                                                  const QString& remotePath, const FileStamp& stamp,
                                                  bool racy)
{
    QStringList entry;
    AddChangedFile(entry, lists_.ExcludedExtensions, lists_.ForgottenFiles,
                   site_.settings.WWWDir.value_or(QString()), remotePath);
    lists_.ChangedFiles << entry;
    const QString timeText = DateTimeText::Rerender(DateTimeText::General(stamp.Seconds()));
    const std::optional<QString> pending =
        entry.isEmpty() ? std::nullopt : std::optional<QString>(entry.first());
    if (const Outcome<> recorded = store_.RecordUpload(localPath, timeText, stamp, racy, pending,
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
void UpdateRun::ForgetContent(const QString& localPath)
{
    if (const Outcome<> forgotten = hashes_.Forget(localPath); !forgotten)
        Log("Cannot forget the content of " + localPath + " in the store: " + forgotten.Reason());
}

// Disconnect keeps the files this run sent off every later page.
void UpdateRun::DropThisRunsEntries()
{
    if (const Outcome<> dropped = store_.DropEntriesAfter(entriesBefore_); !dropped)
        Log("Cannot drop the what's new entries of the cancelled run from the store " +
            store_.StorePath() + ": " + dropped.Reason());
    feed_.DropThisRuns();
}

// The bytes hashed again once the server has them: only when they are the bytes hashed
// before the upload is it certain which content the server holds.
bool UpdateRun::UnchangedSinceHashed(const PlannedFile& file, const FileContent& before)
{
    const Outcome<FileContent> after = HashFile(file.localPath, -1, file.viaLink);
    return after && *after == before && SameFile(after->stamp, before.stamp);
}

void UpdateRun::RecordContent(const PlannedFile& file, const FileContent& before,
                              const QString& timeText)
{
    if (const Outcome<> kept = hashes_.Record(file.localPath, timeText, before); !kept)
        Log("Cannot record the content of " + file.localPath + " in the store: " + kept.Reason());
}

// Gives the STOR, pauses (fixed pacing), then waits for the server's final word on it, so
// that the next command never tears down this transfer. A failure is logged as "Upload
// failed: ". Under Replace=safe the file goes to a temporary name first.
Outcome<> UpdateRun::Upload(const QString& remotePath, const QString& localPath,
                            std::shared_ptr<QFile> opened)
{
    SessionPort& server = Primary();
    if (replaceSafe_)
        return UploadAndRename(server, remotePath, localPath, std::move(opened));
    return UploadAs(server, remotePath, remotePath, localPath, std::move(opened));
}

// offset >= 0: the server holds that many bytes of target already, and the rest goes.
// notStarted, when given, is set instead of a failure line when the server refused to
// begin and the session is still there.
Outcome<> UpdateRun::UploadAs(SessionPort& server, const QString& target, const QString& remotePath,
                              const QString& localPath, std::shared_ptr<QFile> opened,
                              qint64 offset, bool* notStarted)
{
    const Outcome<int> sent =
        offset < 0 ? server.BeginUpload(localPath, target, std::move(opened))
                   : server.BeginUploadFrom(localPath, target, std::move(opened), offset);
    if (!sent) {
        if (notStarted && server.IsConnected()) {
            *notStarted = true;
            return Failure{sent.Reason()};
        }
        return UploadFailed(remotePath, sent.Reason());
    }
    currentUpload_ = *sent;
    pacer_.AfterUpload();
    if (const Outcome<> stored = server.UploadOutcome(*sent); !stored)
        return UploadFailed(remotePath, stored.Reason());
    UploadConfirmed();
    return {};
}

// The old file stays in place until the new one is complete on the server: the upload
// goes to a temporary name in the same directory, noted in the store first so that a run
// cut off at any moment leaves a name the next run deletes, and is renamed over the old
// file only after its confirmation. A server that refuses to rename over an existing file
// gets DELE then RNTO.
Outcome<> UpdateRun::UploadAndRename(SessionPort& server, const QString& remotePath,
                                     const QString& localPath, std::shared_ptr<QFile> opened)
{
    // An upload cut short goes on in its own temporary (Resume=no: never).
    std::optional<ResumePoint> point;
    if (site_.run.resume && opened) {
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
            Log("The server would not go on from byte " + QString::number(point->offset) + " (" +
                stored.Reason() + "), the file is sent whole: " + remotePath);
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
        stored =
            UploadAs(server, temporary, remotePath + " (as " + temporary + ")", localPath, opened);
    }
    if (!stored) {
        DeleteTemporary(server, temporary);
        return stored;
    }
    return RenameIntoPlace(server, temporary, remotePath);
}

// The confirmed upload under its temporary name goes over the old file (the session may
// have tried already: tried). A server that refuses to rename over an existing file gets
// DELE then RNTO. A failure is logged as "Upload failed: ", and the temporary name deleted.
Outcome<> UpdateRun::RenameIntoPlace(SessionPort& server, const QString& temporary,
                                     const QString& remotePath, std::optional<Outcome<>> tried)
{
    Outcome<> renamed = tried ? *tried : server.Rename(temporary, remotePath);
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
        return UploadFailed(remotePath,
                            Failure{"not renamed into place: " + renamed.Reason(), renamed.Kind()});
    }
    ForgetTemporary(temporary);
    return {};
}

// Forgotten once the server has answered: deleted, or refused because it is not there.
void UpdateRun::DeleteTemporary(SessionPort& session, const QString& temporary)
{
    if (!session.IsConnected())
        return;
    (void)session.DeleteFile(temporary);
    if (session.IsConnected())
        ForgetTemporary(temporary);
}

// A new temporary name for the upload, noted in the store before a byte goes out under it;
// false, with the file's failure, when the store cannot note it.
bool UpdateRun::NoteNewTemporary(UploadUnderWay& upload, const ReadyFile& ready,
                                 const PlannedFile& file, std::optional<size_t> retryOf,
                                 size_t resultsBefore)
{
    upload.temporary = TemporaryNameFor(ready.remotePath, RandomTemporaryTag());
    const Outcome<> noted = NoteTemporary(upload.temporary, file.localPath, ready.opened.get());
    if (noted)
        return true;
    EndFileProgress(file.sizeBytes);
    result_.files.push_back(
        {ready.remotePath,
         UploadFailed(ready.remotePath,
                      "the temporary name cannot be noted in the store: " + noted.Reason())});
    TakeRetryPlace(retryOf, resultsBefore);
    return false;
}

// With the file it comes from and that file's stamp, so that an upload cut short can go
// on in the next run.
Outcome<> UpdateRun::NoteTemporary(const QString& temporary, const QString& localPath,
                                   QFile* opened)
{
    if (const Outcome<> noted = temporaries_.Note(temporary, destination_); !noted)
        return noted;
    const std::optional<FileStamp> stamp = opened ? StampOfOpenFile(*opened) : std::nullopt;
    if (stamp && site_.run.resume)
        if (const Outcome<> noted = resumables_.Note(temporary, localPath, *stamp); !noted)
            Log("Cannot note in the store where the upload of " + localPath +
                " can go on from: " + noted.Reason());
    return {};
}

void UpdateRun::ForgetTemporary(const QString& temporary)
{
    if (const Outcome<> forgotten = resumables_.Forget(temporary); !forgotten)
        Log("Cannot forget the source of the temporary name " + temporary +
            " in the store: " + forgotten.Reason());
    if (const Outcome<> forgotten = temporaries_.Forget(temporary); !forgotten)
        Log("Cannot forget the temporary name " + temporary +
            " in the store: " + forgotten.Reason());
}

Failure UpdateRun::UploadFailed(const QString& remotePath, const QString& why)
{
    return UploadFailed(remotePath, Failure{why});
}

// The same, keeping the failure's kind.
Failure UpdateRun::UploadFailed(const QString& remotePath, const Failure& failure)
{
    LogFailure("Upload failed: " + remotePath + " " + failure.reason);
    return failure;
}
