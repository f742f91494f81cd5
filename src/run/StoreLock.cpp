// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/StoreLock.h"

#include "base/NoFollowOpen.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Outcome<StoreLock> StoreLock::Take(const QString& storePath)
{
    const QString lockPath = LockFilePath(storePath);
    // Read access is enough for flock, so a lock file made by another user of a shared
    // program directory still serves. A link planted at its name is refused rather than
    // followed: creating or opening its target could touch any file the user may write.
    const Outcome<int> opened = OpenWithoutFollowing(lockPath, O_RDONLY | O_CREAT);
    if (!opened)
        return Failure{"Cannot lock the store " + storePath + ": " + lockPath + ": " +
                       opened.Reason()};
    const int fd = *opened;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Failure{"Another Tolvane run is using " + storePath};
        return Failure{"Cannot lock the store " + storePath + ": " + lockPath + ": " +
                       QString::fromLocal8Bit(std::strerror(error))};
    }
    return StoreLock(fd);
}

StoreLock::StoreLock(StoreLock&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

StoreLock::~StoreLock()
{
    if (fd_ >= 0)
        ::close(fd_); // the last descriptor of the open file: the lock goes with it
}
