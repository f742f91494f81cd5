// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/SessionPort.h"
#include "sftp/SftpClient.h"

// The SFTP client as the update run sees it. SFTP has no current directory: relative paths are
// taken from the login directory, as FTP takes them, and the site's directory is never
// entered. Every operation waits for the server's answer; an upload is done whole in
// BeginUpload, so its outcome is there at once. While an upload runs, the program's other
// events are dispatched at each confirmed piece, so that a window stays alive and a Disconnect
// can ask the run to stop.
class SftpSession : public SessionPort {
public:
    explicit SftpSession(SftpClient::Login login);

    SftpClient& Client() { return client_; }
    Outcome<> LogIn();

    QStringList EnsureDirectories(const QString& siteDirectory, const QStringList& paths) override;
    Outcome<int> BeginUpload(const QString& localPath, const QString& remotePath,
                             std::shared_ptr<QFile> opened = nullptr,
                             const QString& placeAt = QString()) override;
    bool UploadSettled(int) override { return true; }
    Outcome<> UploadOutcome(int upload) override;
    Outcome<> PlaceOutcome(int upload) override;
    std::optional<qint64> UploadedBytes(int upload) const override;
    void SetUploadProgress(std::function<void()> onProgress) override
    {
        onProgress_ = std::move(onProgress);
    }
    // SFTP's own requests, each answered by the server's status; a rename replaces an
    // existing file where the server offers posix-rename@openssh.com.
    Outcome<> Rename(const QString& from, const QString& to) override;
    Outcome<> DeleteFile(const QString& path) override;
    Outcome<> RemoveDirectory(const QString& path) override;
    // READDIR and STAT (SftpRemoteListing.cpp); an upload continued writes from the offset.
    Outcome<DirectoryListing> ListFiles(const QString& dir) override;
    Outcome<qint64> FileSize(const QString& path) override;
    Outcome<int> BeginUploadFrom(const QString& localPath, const QString& remotePath,
                                 std::shared_ptr<QFile> opened, qint64 offset,
                                 const QString& placeAt = QString()) override;
    bool IsConnected() const override { return client_.IsConnected(); }
    Outcome<> TakeUpAgain(int timeoutSeconds) override;
    void Close() override { client_.Disconnect(); }

    // The path the server is given for a path of the run.
    QString OnServer(const QString& path) const;

private:
    SftpClient::Progress UploadProgress();

    SftpClient::Login login_;
    SftpClient client_;
    int upload_ = 0; // the number of the upload begun last
    Outcome<> outcome_;
    Outcome<> placed_; // the rename after it, when it had a place
    qint64 uploadedBytes_ = 0;
    std::function<void()> onProgress_;
};

// The login an SFTP session of these settings makes: the host and port of FTPHost (port 22
// unless one is written), the user, the key file, the agent and the password.
SftpClient::Login SftpLoginFor(const QString& ftpHost, const QString& user, const QString& password,
                               const QString& keyFile, const QString& hostKeyPin);
