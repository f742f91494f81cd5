// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/RemoteServer.h"
#include "sftp/SftpClient.h"

// The SFTP client as the update run sees it. SFTP has no current directory: relative paths are
// taken from the login directory, as FTP takes them, and a change of directory changes
// nothing. Every operation waits for the server's answer; an upload
// is done whole in BeginUpload, so FinishUpload only gives its outcome. While an upload runs,
// the program's other events are dispatched at each confirmed piece, so that a window stays
// alive and a Disconnect can ask the run to stop.
class SftpRemoteServer : public RemoteServer {
public:
    explicit SftpRemoteServer(SftpClient::Login login);

    SftpClient& Client() { return client_; }
    Outcome<> LogIn();

    Outcome<> ChangeDirectory(const QString& path) override;
    Outcome<> MakeDirectory(const QString& path) override;
    Outcome<> BeginUpload(const QString& localPath, const QString& remotePath,
                          std::shared_ptr<QFile> opened = nullptr) override;
    Outcome<> FinishUpload() override { return upload_; }
    // SFTP's own requests, each answered by the server's status; a rename replaces an
    // existing file where the server offers posix-rename@openssh.com.
    Outcome<> Rename(const QString& from, const QString& to) override;
    Outcome<> DeleteFile(const QString& path) override;
    Outcome<> RemoveDirectory(const QString& path) override;
    // READDIR and STAT (SftpRemoteListing.cpp); an upload continued writes from the offset.
    Outcome<DirectoryListing> ListFiles(const QString& dir) override;
    Outcome<qint64> FileSize(const QString& path) override;
    Outcome<> BeginUploadFrom(const QString& localPath, const QString& remotePath,
                              std::shared_ptr<QFile> opened, qint64 offset) override;
    qint64 UploadedBytes() const override { return uploadedBytes_; }
    void SetUploadProgress(std::function<void()> onProgress) override
    {
        onProgress_ = std::move(onProgress);
    }
    bool IsConnected() const override { return client_.IsConnected(); }
    Outcome<> LogInAgain(int timeoutSeconds) override;
    void CloseSession() override { client_.Disconnect(); }

    // The path the server is given for a path of the run.
    QString OnServer(const QString& path) const;

private:
    SftpClient::Progress UploadProgress();

    SftpClient::Login login_;
    SftpClient client_;
    Outcome<> upload_;
    qint64 uploadedBytes_ = 0;
    std::function<void()> onProgress_;
};

// The login an SFTP session of these settings makes: the host and port of FTPHost (port 22
// unless one is written), the user, the key file, the agent and the password.
SftpClient::Login SftpLoginFor(const QString& ftpHost, const QString& user,
                               const QString& password, const QString& keyFile,
                               const QString& hostKeyPin);
