// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Opens local files for reading and describes them by modification time, size, device and inode.
// OpenLocalFile takes the type check, the stamp and the later reads from one descriptor, so a name
// that is pointed elsewhere meanwhile cannot mix two files. FileClockNowNs counts in the same unit
// as the stamp's mtimeNs, so the two compare directly.
qint64 FileStamp::Seconds() const
{
    // Floor division: a time before 1970 still falls in its own second.
    return mtimeNs >= 0 ? mtimeNs / 1000000000 : -((-mtimeNs + 999999999) / 1000000000);
}

Outcome<OpenedFile> OpenLocalFile(const QString& path, bool followLink, bool* isLink)
{
    if (isLink)
        *isLink = false;
    // The system call ends a path at its first NUL, so such a name would open a shorter path than
    // the one given.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return Failure{"no usable file name"};
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!followLink)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP && !followLink) {
            if (isLink)
                *isLink = true;
            return Failure{"it is a symbolic link"};
        }
        return Failure{qt_error_string(error)};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return Failure{qt_error_string(error)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure{"not a regular file"};
    }
    // A regular file never blocks; reads go back to the ordinary kind.
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    OpenedFile opened;
    opened.file = std::make_shared<QFile>();
    // On success the QFile owns the descriptor and closes it with its last shared owner; after a
    // failed open it still has to be closed here.
    if (!opened.file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failure{opened.file->errorString()};
    }
    opened.stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    opened.stamp.sizeBytes = st.st_size;
    opened.stamp.device = st.st_dev;
    opened.stamp.inode = st.st_ino;
    return opened;
}

qint64 FileClockNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}
