// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UpdateRun.h"

#include "run/UpdateRunSteps.h"

// Carries one update run from its first checks to the store's checkpoint: the site is checked, the
// store locked, a plan made or taken over, the changed files sent, and then the page, the feed and
// the deletions dealt with. The order matters, as the plan is made or used only under the lock,
// and TakePlan sets up members and directories before sending starts. Progress is the bytes of
// finished files plus those under way, and reaches the window through Report. Outcomes gather in
// result_, from which UpdateRunResult works out its lists, counts and final verdict.
UpdateRunResult UpdateRun::ScanSendAndPublish(std::optional<PreparedRun> prepared,
                                              const RunOptions& options)
{
    // This check and the lock come before BeginRun, so a refused run never shows as started or
    // busy in the window.
    if (const std::optional<QString> problem = SiteProblem()) {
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
    BeginRun();
    const double startTime = DateTimeText::TimeOfDayNow();

    // options.sendAll matters only for a plan made here; a prepared plan is used as it was
    // decided.
    RunPlan plan =
        prepared ? std::move(prepared->plan) : ScanAndPlan(site_, log_, &store_, options.sendAll);
    TakePlan(plan);
    const ChangeStore::Batches batches(store_);
    const bool completed = SendChangedFiles(plan);
    window_.RunProgressEnded();
    EndRun(plan, completed);

    window_.RunBusy(false);
    const double endTime = DateTimeText::TimeOfDayNow();
    window_.RunLine(TimingReport(startTime, endTime));
    pacer_.AtEnd();
    return result_;
}

std::optional<QString> UpdateRun::SiteProblem() const
{
    // Without its site the run would publish the whole file system.
    if (std::optional<QString> problem = SiteRootProblem(site_.settings.DataPad, site_.startDir))
        return problem;
    return IgnoreFileProblem(site_.settings.DataPad.value_or(QString()));
}

void UpdateRun::BeginRun()
{
    RemoveStalePageDirectories(site_.tempDir, QDateTime::currentSecsSinceEpoch());
    // Read before anything is sent, since entries added by this run would move the number on.
    const Outcome<qint64> lastEntry = store_.LastEntrySeq();
    entriesBefore_ = lastEntry ? *lastEntry : 0;
    feed_.RunBegins();
    window_.RunStarted();
    window_.RunBusy(true);
    lists_.ChangedFiles.clear();
}

void UpdateRun::TakePlan(const RunPlan& plan)
{
    result_.notListed = plan.notListed;
    result_.unchanged = plan.unchanged;
    result_.skipped = int(plan.skippedLinks.size());

    const QString wwwDir = site_.settings.WWWDir.value_or(QString());
    wwwDir_ = wwwDir;
    // The plain program enters the site's directory first (its session does so with the
    // directories); nothing the run sends is formed relative to it, and confirmed pacing
    // leaves it out.
    if (!wwwDir.isEmpty() && fixedPacing_) {
        Log("change to " + wwwDir + ".directory");
        window_.Repaint();
    }
    if (fixedPacing_)
        directories_.MakeAll(server_, plan, wwwDir);
    else
        directories_.MakeUnknown(server_, plan, site_.settings.FTPHost.value_or(QString()));
    siteRoot_ = plan.siteRoot;
    destination_ = plan.destination;
    pagePath_ = plan.pagePath;
    RemoveLeftOverTemporaries(plan);

    if (!site_.settings.DataPad.value_or(QString()).endsWith('/'))
        window_.RunUsesForm(&Settings::DataPad, plan.dataPad);

    // A failure here is logged and the run goes on; it does not enter result_.
    if (const Outcome<> same = RecordSameContent(plan, store_); !same)
        Log("Cannot record the files of unchanged content in the store " + store_.StorePath() +
            ": " + same.Reason());
    replaceSafe_ = plan.replaceSafe;
    compareContent_ = plan.compareContent;
}

void UpdateRun::EndRun(const RunPlan& plan, bool completed)
{
    // A stop asked for by a signal is no Disconnect: what went up stays for the next page.
    if (result_.cancelled && !window_.IsStopRequested())
        DropThisRunsEntries();
    // Page and feed follow only a completed sending; otherwise both results keep the values they
    // had.
    if (completed) {
        result_.page = PublishDuePage(wwwDir_);
        result_.feed = PublishDueFeed(wwwDir_);
    }
    // Called after an incomplete sending too, with completed passed along so that the deletion can
    // take it into account.
    if (plan.deleteRemoved)
        DeleteRemovedFiles(plan.deletions, completed);
    // Between runs the store file alone holds every row, for whoever copies it.
    if (const Outcome<> written = store_.Checkpoint(); !written)
        Log("Cannot checkpoint the store " + store_.StorePath() + ": " + written.Reason());
}

// Puts first at the head and leaves out null pointers and repeats of first, so a caller may pass
// the main session again among the others.
std::vector<SessionPort*> UpdateRun::AllSessions(SessionPort& first,
                                                 const std::vector<SessionPort*>& more)
{
    std::vector<SessionPort*> all{&first};
    for (SessionPort* session : more)
        if (session && session != &first)
            all.push_back(session);
    return all;
}

// The session for what goes to one session alone (the what's-new page): the first one
// still connected.
SessionPort& UpdateRun::Primary()
{
    // With no session connected this falls back to server_, so the reference is valid but the
    // session need not be connected.
    SessionPort* live = sessions_.FirstConnected();
    return live ? *live : server_;
}

void UpdateRun::BeginFileProgress(const QString& remotePath, qint64 sizeBytes)
{
    // Started by the first file only, so the elapsed time leaves out scanning and planning and
    // runs on across files.
    if (!sending_.isValid())
        sending_.start();
    progress_.currentFile = remotePath;
    fileSize_ = sizeBytes;
    Report();
}

void UpdateRun::ShowFileBytes()
{
    // Between files there is no name to show, and EndFileProgress has already reported the last
    // state.
    if (progress_.currentFile.isEmpty())
        return;
    Report();
}

void UpdateRun::EndFileProgress(qint64 sizeBytes)
{
    ++progress_.filesDone;
    // The size moves from fileSize_ to completedBytes_ before Report, so a file is not counted
    // twice: with 1000 bytes done, a file of 500 reports at most 1500 under way under fixed
    // pacing, and 1500 once it has ended.
    completedBytes_ += sizeBytes;
    fileSize_ = 0;
    progress_.currentFile.clear();
    Report();
}

void UpdateRun::Report()
{
    // What the server has taken so far: handed to the data connection and no longer queued.
    if (!fixedPacing_) {
        // Several files can be under way at once here, so the oldest one is shown, replacing the
        // name BeginFileProgress set.
        progress_.currentFile = sessions_.OldestRemotePath();
        progress_.bytesDone = completedBytes_ + sessions_.BytesUnderWay();
    } else {
        // When the session has no count for the upload, the file counts as taken in full.
        const qint64 taken = progress_.currentFile.isEmpty()
                                 ? 0
                                 : server_.UploadedBytes(currentUpload_).value_or(fileSize_);
        // The clamp keeps the count within the announced size: 520 bytes reported for a file of
        // 500 add only 500.
        progress_.bytesDone = completedBytes_ + std::clamp<qint64>(taken, 0, fileSize_);
    }
    progress_.elapsedMs = sending_.isValid() ? sending_.elapsed() : 0;
    window_.RunProgressed(progress_);
}

UpdateRunResult RunUpdate(RunObserver& window, RunLists lists, const RunSite& site,
                          ActivityLog& log, PauseClock& clock, ChangeStore& store,
                          SessionPort& server, std::optional<PreparedRun> prepared,
                          std::vector<SessionPort*> moreSessions, const RunOptions& options)
{
    // The UpdateRun is a temporary, so its progress and result state serve this one call and
    // nothing carries over to the next run.
    return UpdateRun(window, lists, site, log, clock, store, server, std::move(moreSessions))
        .ScanSendAndPublish(std::move(prepared), options);
}

QStringList UpdateRunResult::Uploaded() const
{
    QStringList paths;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files.OkAt(i))
            paths << files.PathAt(i);
    return paths;
}

QStringList UpdateRunResult::Failed() const
{
    QStringList paths;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files.OkAt(i))
            paths << files.PathAt(i);
    return paths;
}

int UpdateRunResult::DeletedCount() const
{
    return int(std::count_if(deletions.begin(), deletions.end(),
                             [](const FileResult& file) { return file.outcome.Ok(); }));
}

bool UpdateRunResult::AllConfirmed() const
{
    // Stricter than FailureCount() being 0: a run that did not start, was cancelled, lost its
    // connection or left something unrecorded is not confirmed either. Skipped links do not count
    // against it.
    return started && files.FailureCount() == 0 && notListed.isEmpty() && notRecorded.empty() &&
           page != Page::Failed && feed != Page::Failed && !cancelled && !connectionLost &&
           DeletedCount() == int(deletions.size());
}

int UpdateRunResult::UploadCount() const
{
    // Deletions are not uploads and stay out: 10 files with 2 failures, a published page and no
    // published feed give 10 - 2 + 1 + 0 = 9.
    return int(files.size()) - files.FailureCount() + (page == Page::Published ? 1 : 0) +
           (feed == Page::Published ? 1 : 0);
}

int UpdateRunResult::FailureCount() const
{
    // Deletions that failed are all deletions less those done: 2 failed files, 1 name not listed,
    // a failed page and 3 deletions of which 2 succeeded give 2 + 1 + 1 + 0 + 3 - 2 = 5.
    return files.FailureCount() + int(notListed.size()) + (page == Page::Failed ? 1 : 0) +
           (feed == Page::Failed ? 1 : 0) + int(deletions.size()) - DeletedCount();
}

QString TimingReport(double startTime, double endTime)
{
    return "Time slipped away... Started at " + DateTimeText::HhMmSs(startTime) + ". Ended after " +
           DateTimeText::HhMmSs(std::fabs(startTime - endTime));
}

QStringList RemoteAncestors(const QString& remoteDir)
{
    QStringList out;
    QString path;
    // Parents come before their children, so directories can be made in list order: "www/a//b/"
    // gives "www", "www/a", "www/a/b". An empty path gives an empty list.
    for (const QString& part : remoteDir.split('/', Qt::SkipEmptyParts)) {
        path += (path.isEmpty() ? "" : "/") + part;
        out << path;
    }
    return out;
}
