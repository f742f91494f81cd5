// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/SessionPort.h"

#include <map>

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
    // With placeAt, RNFR and RNTO go out together as soon as the 226 has come, without
    // waiting for each other, and the session may begin its next upload behind them: a rename
    // costs one round trip of this session and holds up no other.
    Outcome<int> BeginUpload(const QString& localPath, const QString& remotePath,
                             std::shared_ptr<QFile> opened = nullptr,
                             const QString& placeAt = QString()) override;
    bool UploadSettled(int upload) override;
    Outcome<> UploadOutcome(int upload) override;
    Outcome<> PlaceOutcome(int upload) override;
    bool CanBeginAnother() override;
    std::optional<qint64> UploadedBytes(int upload) const override;
    void SetUploadProgress(std::function<void()> onProgress) override;
    Outcome<int> BeginUploadFrom(const QString& localPath, const QString& remotePath,
                                 std::shared_ptr<QFile> opened, qint64 offset,
                                 const QString& placeAt = QString()) override;
    Outcome<DirectoryListing> ListFiles(const QString& dir) override;
    Outcome<qint64> FileSize(const QString& path) override;
    Outcome<> Rename(const QString& from, const QString& to) override;
    Outcome<> DeleteFile(const QString& path) override;
    Outcome<> RemoveDirectory(const QString& path) override;
    bool IsConnected() const override;
    Outcome<> TakeUpAgain(int timeoutSeconds) override;
    void Close() override;

private:
    // An upload's rename into place, from its 226 to the reply to RNTO.
    struct Place {
        QString from;
        QString to;
        int rnfr = 0; // the numbers of the two commands once sent
        int rnto = 0;
        bool done = false;
        Outcome<> placed;
    };
    // Sends the rename once the upload is confirmed and takes its answers; true once the
    // place has its outcome (or the upload failed, and there is nothing to rename).
    bool Advance(int upload, Place& place);
    // The upload just begun (sent), given its place.
    Outcome<int> Begun(const Outcome<>& sent, const QString& remotePath, const QString& placeAt);

    FtpClient& client_;
    const bool fixed_;
    std::map<int, Place> places_; // by upload number
};
