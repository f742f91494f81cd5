// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpSession.h"

#include "ftp/FtpClient.h"

QStringList FtpSession::EnsureDirectories(const QString& siteDirectory, const QStringList& paths)
{
    // The plain program changes to the site's directory on every login and asks for each
    // directory without waiting: an MKD refused because the directory exists does no harm,
    // and the STOR after it is answered only after it.
    if (fixed_) {
        if (!siteDirectory.isEmpty())
            (void)client_.ChangeDirectory(siteDirectory);
        for (const QString& path : paths)
            (void)client_.MakeDirectory(path);
        return {};
    }
    // Other sessions may send into these directories at once: every answer is waited for.
    bool asked = false;
    for (const QString& path : paths)
        if (client_.MakeDirectory(path))
            asked = true;
    return asked ? client_.AwaitDirectoriesMade() : QStringList();
}

Outcome<int> FtpSession::BeginUpload(const QString& localPath, const QString& remotePath,
                                     std::shared_ptr<QFile> opened)
{
    if (const Outcome<> sent = client_.BeginUpload(localPath, remotePath, std::move(opened));
        !sent)
        return sent;
    return client_.CurrentUpload();
}

bool FtpSession::UploadSettled(int upload) const
{
    return client_.UploadSettled(upload);
}

Outcome<> FtpSession::UploadOutcome(int upload)
{
    return client_.FinishUpload(upload);
}

bool FtpSession::CanBeginAnother() const
{
    return client_.CanBeginAnother();
}

std::optional<qint64> FtpSession::UploadedBytes(int upload) const
{
    // One the current upload overtook has handed all its data to its connection.
    if (upload != client_.CurrentUpload())
        return std::nullopt;
    return client_.UploadedBytes();
}

void FtpSession::SetUploadProgress(std::function<void()> onProgress)
{
    client_.SetUploadProgress(std::move(onProgress));
}

Outcome<> FtpSession::Rename(const QString& from, const QString& to)
{
    return client_.Rename(from, to);
}

Outcome<> FtpSession::DeleteFile(const QString& path)
{
    return client_.DeleteFile(path);
}

Outcome<> FtpSession::RemoveDirectory(const QString& path)
{
    return client_.RemoveDirectory(path);
}

bool FtpSession::IsConnected() const
{
    return client_.IsConnected();
}

Outcome<> FtpSession::TakeUpAgain(int timeoutSeconds)
{
    return client_.LogInAgain(timeoutSeconds);
}

void FtpSession::Close()
{
    client_.CloseSession();
}
