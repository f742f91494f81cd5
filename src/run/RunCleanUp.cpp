// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UpdateRunSteps.h"

// Temporary names that an earlier run, cut off, left on the server. Only names this site
// could have given are deleted: any other row of the table is dropped, never sent a DELE.
// Under Replace=safe the ones this run's uploads can go on in stay.
void UpdateRun::RemoveLeftOverTemporaries(const RunPlan& plan)
{
    const Outcome<std::vector<LeftTemporary>> left = temporaries_.LeftWithDestinations();
    if (!left) {
        Log("Cannot read the temporary names from the store " + store_.StorePath() + ": " +
            left.Reason());
        return;
    }
    QSet<QString> kept;
    if (plan.replaceSafe && site_.run.resume && !left->empty())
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
void UpdateRun::DeleteRemovedFiles(const DeletionPlan& plan, bool completed)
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
std::optional<QString> UpdateRun::SentThisRun(const QString& remotePath)
{
    if (sentThisRun_.isEmpty()) {
        sentThisRun_.insert(FoldedPlace(pagePath_), pagePath_);
        for (std::size_t i = 0; i < result_.files.size(); ++i)
            if (!result_.files.SkippedAt(i)) {
                const QString path = result_.files.PathAt(i);
                sentThisRun_.insert(FoldedPlace(path), path);
            }
    }
    if (const auto sent = sentThisRun_.constFind(FoldedPlace(remotePath));
        sent != sentThisRun_.constEnd())
        return *sent;
    return std::nullopt;
}

bool UpdateRun::NothingFailedYet() const
{
    return result_.files.FailureCount() == 0 && result_.notListed.isEmpty() &&
           result_.notRecorded.empty() && result_.page != UpdateRunResult::Page::Failed &&
           !result_.cancelled && !result_.connectionLost;
}

void UpdateRun::Forget(const QString& localPath)
{
    Outcome<> forgotten = store_.ForgetBeforeUpload(localPath);
    if (forgotten)
        forgotten = hashes_.Forget(localPath);
    if (!forgotten)
        Log("Deleted, but not forgotten by the store: " + localPath + ": " + forgotten.Reason());
}
