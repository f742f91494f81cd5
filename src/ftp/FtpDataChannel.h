// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "ftp/Socket.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

class DataRateLimit;
class SocketLayer;

// The data side of an FTP session: the listener for active-mode connections, the one data
// connection, and the local file of the transfer on it. It streams an upload's bytes into
// the connection, waits until the server has taken them in, and writes a download's bytes
// to its file. Which transfer the connection belongs to, and what a reply means for it, is
// the client's to know.
class FtpDataChannel {
public:
    explicit FtpDataChannel(SocketLayer& layer) : socketLayer_(layer) {}

    // The largest block of one send in a binary upload, and over TLS: four full TLS records.
    static constexpr qint64 kBlockBytes = 32000;
    static constexpr qint64 kTlsBlockBytes = 4 * 16384;

    Socket& Listener() { return listener_; }
    Socket& Data() { return connection_; }
    const Socket& Listener() const { return listener_; }
    const Socket& Data() const { return connection_; }

    // The connection can carry the transfer: open, and encrypted when TLS is asked for.
    bool Ready(bool tls) const
    {
        return connection_.IsConnected() && (!tls || connection_.IsEncrypted());
    }

    // The local file of the upload under way; an upload whose file is no longer held here
    // has ended.
    void Hold(std::shared_ptr<QFile> file) { localFile_ = std::move(file); }
    bool Holds(const std::shared_ptr<QFile>& file) const { return localFile_ == file; }
    // Closes the local file, if one is open.
    void ReleaseFile();

    // Closes the data connection, the listener and the local file.
    void Close();
    // The same, but the connection is cut, not closed: the server must not take what it
    // got for a complete file.
    void Abort();

    // Sends the next `bytes` of the open file, in blocks (binary) or as lines ended by CRLF
    // (text), paced by the shared rate limit when there is one. Fails when the transfer
    // ended meanwhile (ended() turned true) or a send failed.
    Outcome<> Stream(const std::shared_ptr<QFile>& file, qint64 bytes, bool binary,
                     qint64 bytesPerSecond, DataRateLimit* limit,
                     const std::function<bool()>& ended);
    // Waits until the server has taken in what was sent (all but leaveBytes).
    Outcome<> Drain(const std::function<bool()>& stop, qint64 leaveBytes);
    // The connection is open but made no progress for the stall time-out.
    bool Stalled() const;

    // Writes a download's bytes to the file at target, opened (and emptied) at the first.
    Outcome<> WriteDownload(const QString& target, const QByteArray& bytes);

private:
    Outcome<> SendPiece(const QByteArray& piece, qint64 bytesPerSecond, DataRateLimit* limit,
                        const std::function<bool()>& ended);

    SocketLayer& socketLayer_;
    Socket listener_;
    Socket connection_;
    std::shared_ptr<QFile> localFile_;
};
