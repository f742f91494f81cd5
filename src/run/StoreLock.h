// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>

// An advisory lock that one update run holds on its store for the run's whole length, so that
// two runs at once (cron and the window, or two --send) never upload and announce the same
// files twice. It is a flock on a file of its own beside the store, "<store>.lock", never on
// the store file itself: closing any descriptor of the store file would drop the locks SQLite
// holds on it in this process, a store file replaced by CreateStore would be another inode,
// and where flock is emulated by byte-range locks (NFS) it would meet SQLite's own. The lock
// file is never removed, since removing it would let two runs lock two different files.
// The lock ends with the object, or with the process however it ends.
class StoreLock {
public:
    // Takes the lock at once or fails: "Another Tolvane run is using <store>" when another
    // run holds it, another reason when the lock file cannot be opened.
    static Outcome<StoreLock> Take(const QString& storePath);

    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&&) = delete;
    StoreLock(const StoreLock&) = delete;
    ~StoreLock();

    static QString LockFilePath(const QString& storePath) { return storePath + ".lock"; }

private:
    explicit StoreLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};
