// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "sftp/SftpPacket.h"
#include "base/DataRateLimit.h"
#include "base/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// An SFTP client over one SSH session (libssh for the transport, host key and login; the SFTP
// requests themselves are built here, so that writes can be kept in flight and every wait is
// bounded). Every call blocks until it is done or its time is up; none needs an event loop.
// Every operation returns the server's status text when it fails, and traces itself to
// tolvane.sftp. Remote paths are absolute, or relative to the login directory.
//
// One operation at a time; after a failure of the session itself (lost connection, time-out)
// IsConnected() is false and every later operation fails at once.
class SftpClient {
public:
    struct Login {
        QString host;
        uint16_t port = 22;
        QString user;
        // Tried in this order, each only when given: the key file (with its passphrase), the
        // SSH agent (SSH_AUTH_SOCK), the password. Neither secret is ever traced.
        QString keyFile;
        QString passphrase;
        bool useAgent = true;
        QString password;
        // "SHA256:..." as `ssh-keygen -lf` prints it; when set, it alone decides.
        QString hostKeyPin;
        // The user's known_hosts file (hashed entries too); empty: ~/.ssh/known_hosts.
        QString knownHostsFile;
    };
    struct Timeouts {
        int connectSeconds = 30;
        // How long any wait for the server (a reply, room to write) may go without progress.
        int stallMs = 60000;
    };
    // Bytes of the file the server has confirmed so far, and the file's size.
    using Progress = std::function<void(int64_t confirmed, int64_t total)>;

    SftpClient();
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Takes effect at once, for a session already open too.
    void SetTimeouts(Timeouts timeouts);
    // The file data of every upload keeps to this shared rate (bytesPerSecond 0: no limit);
    // the limit stays the caller's. Other requests never wait for it.
    void SetRateLimit(DataRateLimit* limit, qint64 bytesPerSecond)
    {
        rateLimit_ = limit;
        bytesPerSecond_ = bytesPerSecond;
    }

    // Connects, checks the host key, logs in and starts the SFTP subsystem.
    Outcome<> Connect(const Login& login);
    bool IsConnected() const;
    // Closes the session at once; harmless when not connected.
    void Disconnect();

    Outcome<> MakeDirectory(const QString& remotePath);
    // Sends the local file to remotePath (created or truncated). The local file is opened
    // without following a link and must be a regular file; several writes stay in flight.
    Outcome<> UploadFile(const QString& localPath, const QString& remotePath,
                         const Progress& progress = {});
    // The same from a file the caller has opened and checked already (fd stays the caller's);
    // localPath only names it in messages.
    Outcome<> UploadOpenedFile(int fd, const QString& localPath, const QString& remotePath,
                               const Progress& progress = {});
    // Goes on with an upload that the server holds the first offset bytes of: the rest of
    // the local file is written to remotePath (which must exist) from offset on.
    Outcome<> ContinueOpenedFile(int fd, const QString& localPath, const QString& remotePath,
                                 int64_t offset, const Progress& progress = {});
    // The entries of a remote directory (OPENDIR, READDIR until the end, CLOSE), "." and ".."
    // left out; in SftpListing.cpp.
    Outcome<QList<sftp::NameEntry>> ListDirectory(const QString& remotePath);
    // STAT: the file's attributes, or nothing when the server says there is no such file.
    Outcome<std::optional<sftp::Attributes>> Stat(const QString& remotePath);
    // Replaces an existing target where the server allows it (posix-rename@openssh.com).
    Outcome<> Rename(const QString& from, const QString& to);
    Outcome<> DeleteFile(const QString& remotePath);
    Outcome<> RemoveDirectory(const QString& remotePath);
    // What the server makes of a path: "." is the login directory.
    Outcome<QString> RealPath(const QString& remotePath);
    // Whether remotePath names a directory; false when it names nothing or something else.
    Outcome<bool> IsDirectory(const QString& remotePath);

    // The fingerprint of the server's key after Connect got that far ("SHA256:..."), so that a
    // face can offer to pin it.
    QString ServerFingerprint() const { return fingerprint_; }

private:
    struct Session; // libssh's session and channel

    Outcome<> OpenSession(const Login& login);
    Outcome<> VerifyHostKey(const Login& login);
    Outcome<> Authenticate(const Login& login);
    Outcome<> StartSftp();
    // libssh's own waits (room in the channel, a flush) end after the stall time.
    void ApplyStallTimeout();

    uint32_t NextId() { return ++lastId_; }
    // Ok while the session is usable; otherwise the reason it is not (and it is ended).
    Outcome<> Alive();
    Outcome<> Send(const QByteArray& packet);
    // The next reply, waiting at most stallMs for each piece of it.
    Outcome<sftp::Packet> Receive();
    Outcome<sftp::Packet> Request(const QByteArray& packet, uint32_t id);
    // A request answered by a status: Ok() when that status is "ok".
    Outcome<> StatusRequest(const QString& what, const QByteArray& packet, uint32_t id);
    Outcome<QByteArray> OpenRemote(const QString& remotePath, bool toContinue = false);
    Outcome<> SendFrom(int fd, const QString& localPath, const QString& remotePath, int64_t offset,
                       const Progress& progress);
    Outcome<> CloseRemote(const QByteArray& handle);
    Outcome<> StreamFile(int fd, int64_t size, const QByteArray& handle, const Progress& progress,
                         int64_t offset = 0);
    // Ends the session after a failure of the session itself; returns the reason.
    Failure Lost(const QString& reason);

    Timeouts timeouts_;
    DataRateLimit* rateLimit_ = nullptr;
    qint64 bytesPerSecond_ = 0;
    std::unique_ptr<Session> session_;
    uint32_t lastId_ = 0;
    bool posixRename_ = false;
    QString host_;
    QString fingerprint_;
};
