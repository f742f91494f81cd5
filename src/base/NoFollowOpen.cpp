// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/NoFollowOpen.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Outcome<int> OpenWithoutFollowing(const QString& path, int flags, int mode)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == ELOOP)
            return Failure{kLinkInPlace};
        if (errno == ENXIO) // a FIFO without a reader, opened to write
            return Failure{kNoRegularFile};
        return Failure{QString::fromLocal8Bit(std::strerror(errno))};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure{kNoRegularFile};
    }
    // Back to blocking writes for the caller.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
