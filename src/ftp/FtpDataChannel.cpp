// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpDataChannel.h"

#include "base/DataRateLimit.h"
#include "ftp/SocketLayer.h"
#include "ftp/TextLineReader.h"

#include <algorithm>

// Moves a transfer's bytes between a local file and the data connection. An upload goes through
// Stream, which cuts the file into blocks or lines and gives each to SendPiece; Drain then waits
// for the connection to empty. A download arrives through WriteDownload, which opens its file at
// the first call. Both directions share localFile_, and ReleaseFile closes the QFile itself, so
// other holders of the pointer find it closed too.
void FtpDataChannel::ReleaseFile()
{
    if (localFile_) {
        localFile_->close();
        localFile_.reset();
    }
}

void FtpDataChannel::Close()
{
    ReleaseFile();
    socketLayer_.SocketClose(connection_);
    listener_.RequestClose();
}

void FtpDataChannel::Abort()
{
    // The cut comes first, because Close() alone asks for an ordinary close.
    connection_.RequestAbort();
    Close();
}

Outcome<> FtpDataChannel::Stream(const std::shared_ptr<QFile>& file, qint64 bytes, bool binary,
                                 qint64 bytesPerSecond, DataRateLimit* limit,
                                 const std::function<bool()>& ended)
{
    // Text mode reads to the end of the file and ignores the byte count.
    if (!binary) {
        TextLineReader reader(*file);
        QByteArray line;
        while (reader.Next(line)) {
            line += "\r\n";
            if (const Outcome<> out = SendPiece(line, bytesPerSecond, limit, ended); !out)
                return out;
        }
        // Next() gives false at the end and on an error alike; Failed() tells them apart.
        if (reader.Failed())
            return Failure{"Reading the local file failed: " + file->errorString()};
        return {};
    }
    // Over TLS a block is cut into records of at most 16 KiB: whole records fill each one,
    // and fewer, larger writes cost the event loop fewer turns per byte.
    const qint64 blockSize = connection_.IsEncrypted() ? kTlsBlockBytes : kBlockBytes;
    QByteArray block;
    qint64 remaining = bytes;
    // In clear text, 70000 bytes go out as 32000, 32000 and 6000.
    while (!file->atEnd() && remaining > 0) {
        block.resize(std::min(remaining, blockSize));
        const qint64 got = file->read(block.data(), block.size());
        if (got <= 0)
            return Failure{"Reading the local file failed: " + file->errorString()};
        // A short read shrinks the block, so that no unread filler is sent.
        block.resize(got);
        remaining -= got;
        if (const Outcome<> out = SendPiece(block, bytesPerSecond, limit, ended); !out)
            return out;
    }
    return {};
}

Outcome<> FtpDataChannel::SendPiece(const QByteArray& piece, qint64 bytesPerSecond,
                                    DataRateLimit* limit, const std::function<bool()>& ended)
{
    // Under MaxRate the piece goes in the parts the shared bucket allows, each when it does.
    for (qint64 at = 0; at < piece.size();) {
        const qint64 part =
            limit ? limit->Acquire(bytesPerSecond, piece.size() - at, ended) : piece.size() - at;
        if (part == 0)
            break;
        // The two sizes match only when the whole piece goes at once, which saves the copy mid()
        // makes.
        const Outcome<> out = socketLayer_.SocketSend(
            connection_, part == piece.size() ? piece : piece.mid(at, part));
        if (!out)
            return out;
        if (ended())
            break;
        at += part;
    }
    // Asked again after the loop, since a transfer that ended during the last part must fail too.
    if (ended())
        return Failure{QStringLiteral("The data connection closed before the file was sent")};
    return {};
}

Outcome<> FtpDataChannel::Drain(const std::function<bool()>& stop, qint64 leaveBytes)
{
    return socketLayer_.SocketDrain(connection_, stop, leaveBytes);
}

bool FtpDataChannel::Stalled() const
{
    return socketLayer_.Stalled(connection_);
}

Outcome<> FtpDataChannel::WriteDownload(const QString& target, const QByteArray& bytes)
{
    // Later calls find the file open and append; with an empty target and no file held, the bytes
    // are dropped and the call succeeds.
    if (!localFile_ && !target.isEmpty()) {
        auto file = std::make_shared<QFile>(target);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Failure{"The local file could not be written: " + target};
        localFile_ = file;
    }
    if (localFile_ && localFile_->write(bytes) != bytes.size())
        return Failure{"The local file could not be written: " + target};
    return {};
}
