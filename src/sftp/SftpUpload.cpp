// SPDX-License-Identifier: GPL-3.0-or-later
// SftpClient's upload: the local file read in chunks, several WRITE requests in flight at once
// so that the round trip does not set the pace, and the file counted only as the server
// confirms each chunk.
#include "sftp/SftpClient.h"

#include "sftp/SftpPacket.h"
#include "sftp/SftpTrace.h"

#include <QFile>
#include <QHash>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 128 KiB per WRITE (OpenSSH's server takes packets up to 256 KiB) and 24 in flight: 3 MiB
// under way, more than OpenSSH's 2 MiB channel window, so that the window and not the round
// trip sets the pace. Chosen with bench/sftp_upload_bench: 32 KiB x 64 and 64 KiB x 32 kept the
// server less busy.
constexpr uint32_t kChunkBytes = 128 * 1024;
constexpr int kWritesInFlight = 24;

class LocalFile {
public:
    explicit LocalFile(int fd) : fd_(fd) {}
    ~LocalFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads exactly length bytes at offset, or says why not.
Outcome<> ReadAt(int fd, char* into, uint32_t length, int64_t offset)
{
    uint32_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, into + got, length - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failure{
                QStringLiteral("reading the local file failed: %1").arg(ErrnoText(errno))};
        if (n == 0)
            return Failure{QStringLiteral("the local file became shorter while it was sent")};
        got += uint32_t(n);
    }
    return {};
}

} // namespace

Outcome<> SftpClient::UploadFile(const QString& localPath, const QString& remotePath,
                                 const Progress& progress)
{
    const QString what = QStringLiteral("UPLOAD %1 to %2").arg(localPath, remotePath);
    if (!IsConnected())
        return Failure{QStringLiteral("%1: not connected").arg(what)};
    // Non-blocking, so that a FIFO planted under the name cannot hang the open; no link is
    // followed; and only a regular file on this very descriptor is read.
    const LocalFile file(::open(QFile::encodeName(localPath).constData(),
                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.Fd() < 0) {
        const int error = errno;
        return Failure{QStringLiteral("%1: cannot open the local file: %2")
                           .arg(what, error == ELOOP ? QStringLiteral("it is a symbolic link")
                                                     : ErrnoText(error))};
    }
    return UploadOpenedFile(file.Fd(), localPath, remotePath, progress);
}

Outcome<> SftpClient::UploadOpenedFile(int fd, const QString& localPath, const QString& remotePath,
                                       const Progress& progress)
{
    return SendFrom(fd, localPath, remotePath, -1, progress);
}

Outcome<> SftpClient::ContinueOpenedFile(int fd, const QString& localPath,
                                         const QString& remotePath, int64_t offset,
                                         const Progress& progress)
{
    return SendFrom(fd, localPath, remotePath, std::max<int64_t>(0, offset), progress);
}

// offset -1: the whole file to a file created or cut short; else the rest from offset on.
Outcome<> SftpClient::SendFrom(int fd, const QString& localPath, const QString& remotePath,
                               int64_t offset, const Progress& progress)
{
    const QString what = QStringLiteral("UPLOAD %1 to %2").arg(localPath, remotePath);
    if (!IsConnected())
        return Failure{QStringLiteral("%1: not connected").arg(what)};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Failure{QStringLiteral("%1: the local file is not a regular file").arg(what)};
    if (offset > int64_t(info.st_size))
        return Failure{
            QStringLiteral("%1: the local file is shorter than the part on the server").arg(what)};

    const Outcome<QByteArray> handle = OpenRemote(remotePath, offset >= 0);
    if (!handle)
        return Failure{QStringLiteral("%1: %2").arg(what, handle.Reason())};
    const Outcome<> streamed =
        StreamFile(fd, int64_t(info.st_size), *handle, progress, std::max<int64_t>(0, offset));
    if (!IsConnected()) {
        qCDebug(lcSftp).noquote() << what << "failed:" << streamed.Reason();
        return Failure{QStringLiteral("%1: %2").arg(what, streamed.Reason())};
    }
    // The close is part of the upload: a server may only find out there that the data cannot
    // be kept. It is sent after a failed write too, so that the handle is not left open.
    const Outcome<> closed = CloseRemote(*handle);
    const Outcome<>& verdict = streamed ? closed : streamed;
    if (!verdict) {
        qCDebug(lcSftp).noquote() << what << "failed:" << verdict.Reason();
        return Failure{QStringLiteral("%1: %2").arg(what, verdict.Reason())};
    }
    qCDebug(lcSftp).noquote() << what << "-" << info.st_size << "bytes confirmed";
    return {};
}

Outcome<QByteArray> SftpClient::OpenRemote(const QString& remotePath, bool toContinue)
{
    if (remotePath.isEmpty() || remotePath.contains(QChar(0)))
        return Failure{QStringLiteral("not a usable remote path")};
    const uint32_t id = NextId();
    const QByteArray path = remotePath.toUtf8();
    const Outcome<sftp::Packet> reply = Request(toContinue ? sftp::OpenToContinueRequest(id, path)
                                                           : sftp::OpenForWriteRequest(id, path),
                                                id);
    if (!reply)
        return Failure{reply.Reason()};
    if (reply->type == uint8_t(sftp::PacketType::Handle)) {
        if (const auto handle = sftp::ParseHandle(reply->body))
            return handle->handle;
    } else if (reply->type == uint8_t(sftp::PacketType::Status)) {
        if (const auto status = sftp::ParseStatus(reply->body))
            return Failure{QStringLiteral("cannot open it: %1").arg(sftp::StatusText(*status))};
    }
    return Lost(QStringLiteral("%1 answered OPEN with neither a handle nor a status").arg(host_));
}

Outcome<> SftpClient::CloseRemote(const QByteArray& handle)
{
    const uint32_t id = NextId();
    const Outcome<sftp::Packet> reply = Request(sftp::CloseRequest(id, handle), id);
    if (!reply)
        return Failure{reply.Reason()};
    const auto status = reply->type == uint8_t(sftp::PacketType::Status)
                            ? sftp::ParseStatus(reply->body)
                            : std::nullopt;
    if (!status)
        return Lost(QStringLiteral("%1 answered CLOSE without a status").arg(host_));
    if (status->code != sftp::kOk)
        return Failure{QStringLiteral("closing it failed: %1").arg(sftp::StatusText(*status))};
    return {};
}

Outcome<> SftpClient::StreamFile(int fd, int64_t size, const QByteArray& handle,
                                 const Progress& progress, int64_t offset)
{
    QHash<uint32_t, uint32_t> inFlight; // request id -> bytes it carries
    int64_t sent = offset;
    int64_t confirmed = offset;
    QString firstFailure;
    if (progress)
        progress(confirmed, size);
    while (true) {
        // Top up: as long as nothing has failed, keep the pipe full.
        while (firstFailure.isEmpty() && sent < size && inFlight.size() < kWritesInFlight) {
            uint32_t length = uint32_t(std::min<int64_t>(kChunkBytes, size - sent));
            if (rateLimit_ && bytesPerSecond_ > 0) {
                length = uint32_t(rateLimit_->Acquire(bytesPerSecond_, length,
                                                      [this] { return !IsConnected(); }));
                if (length == 0)
                    return Failure{QStringLiteral("not connected to %1").arg(host_)};
            }
            const uint32_t id = NextId();
            QByteArray request = sftp::WriteRequest(id, handle, uint64_t(sent), length);
            if (Outcome<> read = ReadAt(fd, sftp::WriteData(request, length), length, sent);
                !read) {
                firstFailure = read.Reason();
                break;
            }
            if (Outcome<> out = Send(request); !out)
                return out;
            inFlight.insert(id, length);
            sent += length;
        }
        if (inFlight.isEmpty())
            break;
        // Every request sent is answered before the upload ends, failed or not, so that no
        // late reply is taken for the answer to a later request.
        const Outcome<sftp::Packet> reply = Receive();
        if (!reply)
            return Failure{reply.Reason()};
        const auto status = reply->type == uint8_t(sftp::PacketType::Status)
                                ? sftp::ParseStatus(reply->body)
                                : std::nullopt;
        if (!status || !inFlight.contains(status->id))
            return Lost(QStringLiteral("%1 answered a write that was not sent").arg(host_));
        const uint32_t length = inFlight.take(status->id);
        if (status->code != sftp::kOk) {
            if (firstFailure.isEmpty())
                firstFailure = QStringLiteral("writing at byte %1 failed: %2")
                                   .arg(confirmed)
                                   .arg(sftp::StatusText(*status));
            continue;
        }
        confirmed += length;
        if (progress && firstFailure.isEmpty())
            progress(confirmed, size);
    }
    if (!firstFailure.isEmpty())
        return Failure{firstFailure};
    return {};
}
