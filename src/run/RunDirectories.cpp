// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RunDirectories.h"

#include "base/SessionPort.h"
#include "run/ChangeStore.h"

#include <algorithm>

// Gets a run's remote directories made and tracks which of them the server is known to have.
// MakeAll keeps no record, while MakeUnknown opens the store's memory and fills the sets the other
// calls work from, so it has to come before them. After that, Ask and UploadConfirmed lead to
// Remember, and MakeAgainFor to Forget; these two update known_ and the store together. What
// known_ lacks is what MakeNotKnown asks for after a new login.
void RunDirectories::MakeAll(SessionPort& session, const RunPlan& plan, const QString& siteDir,
                             bool again)
{
    QStringList paths;
    for (const PlannedDirectory& dir : plan.Directories()) {
        if (!dir.reason.isEmpty()) {
            if (!again)
                log_(dir.reason);
        } else {
            paths << dir.remotePath;
        }
    }
    (void)session.EnsureDirectories(siteDir, paths);
}

void RunDirectories::MakeUnknown(SessionPort& session, const RunPlan& plan, const QString& host)
{
    // Set before Ask runs, because Remember does nothing while memory_ is empty. A failed read
    // adds nothing to knownAtStart_, so directories are asked for rather than assumed.
    memory_.emplace(store_.Database(), host);
    if (const Outcome<QSet<QString>> known = memory_->Known(); known)
        knownAtStart_ = *known;
    else
        log_("Cannot read from the store " + store_.StorePath() +
             " which directories the server has: " + known.Reason());
    QStringList asked;
    for (const PlannedDirectory& dir : plan.Directories()) {
        if (!dir.reason.isEmpty()) {
            log_(dir.reason);
            continue;
        }
        // Remember ignores a path that is not in planned_, so this comes before Ask. With /a and
        // /a/b planned and only /a in the store, known_ gets /a and only /a/b is asked for.
        planned_.insert(dir.remotePath);
        if (knownAtStart_.contains(dir.remotePath))
            known_.insert(dir.remotePath);
        else
            asked << dir.remotePath;
    }
    Ask(session, asked);
}

void RunDirectories::MakeNotKnown(SessionPort& session, const RunPlan& plan)
{
    QStringList asked;
    for (const PlannedDirectory& dir : plan.Directories())
        if (dir.reason.isEmpty() && !known_.contains(dir.remotePath))
            asked << dir.remotePath;
    Ask(session, asked);
}

void RunDirectories::UploadConfirmed(const QString& remotePath)
{
    for (const QString& dir : PlannedHolding(remotePath))
        Remember(dir);
}

bool RunDirectories::MakeAgainFor(SessionPort& session, const QString& remotePath,
                                  const std::function<void()>& beforeAsking)
{
    const QStringList holding = PlannedHolding(remotePath);
    const auto assumed = [this](const QString& dir) { return knownAtStart_.contains(dir); };
    if (std::none_of(holding.begin(), holding.end(), assumed))
        return false;
    beforeAsking();
    QStringList asked;
    for (const QString& dir : holding) {
        if (!assumed(dir))
            continue;
        // Forgotten before asking: Remember returns early for a path still in known_, so a
        // directory made anew would not be written back to the store.
        Forget(dir);
        asked << dir;
    }
    Ask(session, asked);
    return true;
}

// A directory the server says it made is remembered; one it refused (it may exist already)
// is left to a confirmed upload into it to show that it is there.
void RunDirectories::Ask(SessionPort& session, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    for (const QString& made : session.EnsureDirectories(QString(), paths))
        Remember(made);
}

void RunDirectories::Remember(const QString& remotePath)
{
    if (!memory_ || !planned_.contains(remotePath) || known_.contains(remotePath))
        return;
    // Stays set even when the store cannot record it, so this run does not ask for the directory
    // again.
    known_.insert(remotePath);
    if (const Outcome<> kept = memory_->Remember(remotePath); !kept)
        log_("Cannot record in the store " + store_.StorePath() + " that the server has " +
             remotePath + ": " + kept.Reason());
}

void RunDirectories::Forget(const QString& remotePath)
{
    known_.remove(remotePath);
    if (!memory_)
        return;
    if (const Outcome<> dropped = memory_->Forget(remotePath); !dropped)
        log_("Cannot record in the store " + store_.StorePath() + " that the server lacks " +
             remotePath + ": " + dropped.Reason());
}

QStringList RunDirectories::PlannedHolding(const QString& remotePath) const
{
    QStringList out;
    for (const QString& dir : DirectoriesHolding(remotePath))
        if (planned_.contains(dir))
            out << dir;
    return out;
}
