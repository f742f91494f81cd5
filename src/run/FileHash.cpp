// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/FileHash.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kHashBytes = 32;
constexpr size_t kReadBytes = 256 * 1024;

bool SodiumReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reading a file only to compare it need not change its access time: that saves writing every
// inode back. Only the file's owner (or root) may ask, so anyone else opens it plainly.
int OpenToRead(const QByteArray& name, bool followLink)
{
    const int flags = O_RDONLY | (followLink ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(name.constData(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
    return ::open(name.constData(), flags);
}

} // namespace

bool SameFile(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.mtimeNs == b.mtimeNs &&
           a.sizeBytes == b.sizeBytes;
}

Outcome<FileContent> HashFile(const QString& path, qint64 expectedSize, bool followLink)
{
    if (!SodiumReady())
        return Failure{"libsodium cannot be initialised"};
    if (path.contains(QChar(u'\0')))
        return Failure{"the name holds a NUL character"};
    const Descriptor file{OpenToRead(QFile::encodeName(path), followLink)};
    if (file.fd < 0)
        return Failure{qt_error_string(errno)};
    struct stat st;
    if (::fstat(file.fd, &st) != 0)
        return Failure{qt_error_string(errno)};
    if (!S_ISREG(st.st_mode))
        return Failure{"not a regular file"};
    FileStamp stamp;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.sizeBytes = st.st_size;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    if (expectedSize >= 0 && st.st_size != expectedSize)
        return FileContent{qint64(st.st_size), {}, stamp};

    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kHashBytes);
    // Small files, the usual case of a site, take one read into a buffer on the stack.
    static thread_local unsigned char buffer[kReadBytes];
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failure{qt_error_string(errno)};
        if (n == 0)
            break;
        crypto_generichash_update(&state, buffer, size_t(n));
        total += n;
    }
    unsigned char hash[kHashBytes];
    crypto_generichash_final(&state, hash, sizeof hash);
    return FileContent{
        total, "blake2b-256:" + QByteArray(reinterpret_cast<char*>(hash), sizeof hash).toHex(),
        stamp};
}
