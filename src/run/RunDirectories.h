// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/RemoteDirectoryMemory.h"
#include "run/RunPlan.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ChangeStore;
class SessionPort;

// The directories of one run on the server: every planned directory asked for under fixed
// pacing, and under confirmed pacing only those the store does not know the server to have,
// with what the run learns (made, or shown by a confirmed upload into it) kept in the store.
class RunDirectories {
public:
    RunDirectories(ChangeStore& store, std::function<void(const QString&)> log)
        : store_(store), log_(std::move(log))
    {}

    // Fixed pacing: the server needs the start directory's own path before the directories
    // below it; asking for one that exists already does no harm, and the answers are not
    // waited for. siteDir is where the site lies, which the session may enter first. Made
    // again in a new session (again), the skipped ones have been named already.
    void MakeAll(SessionPort& session, const RunPlan& plan, const QString& siteDir,
                 bool again = false);

    // Confirmed pacing: only the directories the store does not know the server to have (for
    // the host, as FTPHost names it) get an MKD, all of them on one session before any file
    // goes out, and the run waits for their answers, so that no other session sends a file
    // into a directory not yet made.
    void MakeUnknown(SessionPort& session, const RunPlan& plan, const QString& host);
    // After a new login under confirmed pacing: the directories the server has not been seen
    // to have are asked for again.
    void MakeNotKnown(SessionPort& session, const RunPlan& plan);

    // A confirmed upload shows that every planned directory it lies in is there.
    void UploadConfirmed(const QString& remotePath);

    // An upload refused for a missing directory, into a directory the store knew the server to
    // have (so it got no MKD): it may have been removed on the server since. Those directories
    // become unknown and are asked for again on the session, once beforeAsking has been
    // called. False, with nothing done, when none of the file's directories was taken on trust.
    bool MakeAgainFor(SessionPort& session, const QString& remotePath,
                      const std::function<void()>& beforeAsking);

private:
    void Ask(SessionPort& session, const QStringList& paths);
    void Remember(const QString& remotePath);
    void Forget(const QString& remotePath);
    // The planned directories a remote file lies in, outermost first.
    QStringList PlannedHolding(const QString& remotePath) const;

    ChangeStore& store_;
    std::function<void(const QString&)> log_;
    // Confirmed pacing: the store's memory of the server's directories, the planned
    // directories, those the store knew at the start (they got no MKD) and those known now.
    std::optional<RemoteDirectoryMemory> memory_;
    QSet<QString> planned_;
    QSet<QString> knownAtStart_;
    QSet<QString> known_;
};
