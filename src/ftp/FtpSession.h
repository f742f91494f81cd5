// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/SessionPort.h"

class FtpClient;

// One logged-in FTP client as the update run uses it. What is FTP's own stays here and in the
// client: the plain program's change to the site's directory ("CD", which servers refuse and
// nothing depends on) and its MKDs without waiting, the 257 that tells a directory made, the
// replies that tell a missing directory, and the one-line rule of every command.
class FtpSession : public SessionPort {
public:
    // fixedPacing: the plain program's way, whose directory commands are not waited for.
    FtpSession(FtpClient& client, bool fixedPacing) : client_(client), fixed_(fixedPacing) {}

    FtpClient& Client() { return client_; }

    QStringList EnsureDirectories(const QString& siteDirectory, const QStringList& paths) override;
    Outcome<int> BeginUpload(const QString& localPath, const QString& remotePath,
                             std::shared_ptr<QFile> opened = nullptr) override;
    bool UploadSettled(int upload) const override;
    Outcome<> UploadOutcome(int upload) override;
    bool CanBeginAnother() const override;
    std::optional<qint64> UploadedBytes(int upload) const override;
    void SetUploadProgress(std::function<void()> onProgress) override;
    Outcome<> Rename(const QString& from, const QString& to) override;
    Outcome<> DeleteFile(const QString& path) override;
    Outcome<> RemoveDirectory(const QString& path) override;
    bool IsConnected() const override;
    Outcome<> TakeUpAgain(int timeoutSeconds) override;
    void Close() override;

private:
    FtpClient& client_;
    const bool fixed_;
};
