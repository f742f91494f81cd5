// FtpClient as the update run sees it: the commands a run gives and the outcome of each.
#include "ftp/FtpClient.h"

#include <algorithm>

Outcome<> FtpClient::ChangeDirectory(const QString& path)
{
    return FtpCommand("CD " + path, false);
}

Outcome<> FtpClient::MakeDirectory(const QString& path)
{
    return FtpCommand("MKD " + path, false);
}

Outcome<> FtpClient::BeginUpload(const QString& localPath, const QString& remotePath,
                                 std::shared_ptr<QFile> opened)
{
    uploadSerial_ = 0;
    uploadQueuedBytes_ = 0;
    const Outcome<> sent = opened ? FtpCommand("STOR " + remotePath, true, localPath, std::move(opened))
                                  : FtpCommand("STOR " + remotePath, true, localPath);
    if (!sent)
        return sent;
    uploadSerial_ = Transfer().serial;
    return {};
}

Outcome<> FtpClient::FinishUpload()
{
    AwaitTransfer(uploadSerial_); // bounded: the stall time-out without progress ends it
    uploadQueuedBytes_ = 0;
    const TransferRecord& record = Transfer();
    if (record.serial == uploadSerial_ && record.state == TransferRecord::State::Stored)
        return {};
    return Failure{record.detail.isEmpty() ? QString("no reply from the server") : record.detail};
}

qint64 FtpClient::UploadedBytes() const
{
    // What the server has taken: handed to the data connection and no longer queued there.
    return std::max<qint64>(0, uploadQueuedBytes_ - dataSockets[1]->QueuedBytes());
}

void FtpClient::SetUploadProgress(std::function<void()> onProgress)
{
    onUploadProgress_ = std::move(onProgress);
}
