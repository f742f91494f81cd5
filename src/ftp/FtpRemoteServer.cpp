// FtpClient as the update run sees it: the commands a run gives and the outcome of each.
#include "ftp/FtpClient.h"

#include "base/EventWait.h"
#include "settings/AppContext.h"

#include <QDeadlineTimer>
#include <algorithm>

Outcome<> FtpClient::ChangeDirectory(const QString& path)
{
    return FtpCommand("CD " + path, false);
}

Outcome<> FtpClient::MakeDirectory(const QString& path)
{
    // MKD moves no data, so its type is whatever the session has: under confirmed pacing a
    // directory made between uploads needs no TYPE A and no TYPE I after it. The plain
    // program asks in text mode.
    const bool confirmed = app_.extensions.run.pacing == RunSettings::Pacing::Confirmed;
    const Outcome<> sent = FtpCommand("MKD " + path, confirmed ? CurrentType : false);
    // A command parked behind a type switch has no number of its own yet: its answer is
    // not told apart, and the run does not ask for it (fixed pacing never does).
    if (sent && CommandKind != "TYPE")
        directoryAsks_.push_back({DirectoryAnswer{path, 0, {}}, lastSentSequence_});
    return sent;
}

void FtpClient::NoteDirectoryAnswer(const Answer& answer, const QString& line)
{
    for (DirectoryAsk& ask : directoryAsks_) {
        if (ask.sequence == answer.sequence) {
            ask.answer.code = answer.reply.code;
            ask.answer.reply = line;
            return;
        }
    }
}

std::vector<DirectoryAnswer> FtpClient::AwaitDirectoryAnswers()
{
    const auto answered = [this] {
        return !controlSocket.IsConnected() ||
               std::all_of(directoryAsks_.begin(), directoryAsks_.end(),
                           [](const DirectoryAsk& ask) { return ask.answer.code != 0; });
    };
    WaitUntil(answered, dssock.stallTimeoutMs);
    std::vector<DirectoryAnswer> out;
    for (DirectoryAsk& ask : directoryAsks_)
        out.push_back(std::move(ask.answer));
    directoryAsks_.clear();
    return out;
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
    return FinishUpload(uploadSerial_);
}

Outcome<> FtpClient::FinishUpload(int upload)
{
    // Bounded: the stall time-out without progress ends the wait.
    if (upload == tracker_.Record().serial) {
        AwaitTransfer(upload);
        uploadQueuedBytes_ = 0;
    } else {
        // One that the current upload overtook: its reply comes before any of the current's.
        const QDeadlineTimer deadline(dssock.stallTimeoutMs);
        WaitUntil([&] { return tracker_.SerialFinished(upload); }, deadline);
        if (!tracker_.SerialFinished(upload))
            GiveUp(StallReason());
    }
    const TransferRecord& record = tracker_.RecordOf(upload);
    if (record.serial == upload && record.state == TransferRecord::State::Stored)
        return {};
    return Failure{record.detail.isEmpty() ? QString("no reply from the server") : record.detail};
}

bool FtpClient::UploadSettled(int upload) const
{
    return tracker_.RecordOf(upload).serial != upload || tracker_.SerialFinished(upload);
}

int FtpClient::UploadReplyCode(int upload) const
{
    const TransferRecord& record = tracker_.RecordOf(upload);
    if (record.serial != upload || record.serverReply.isEmpty())
        return 0;
    return ParseReplyLine(record.serverReply).code;
}

bool FtpClient::CanBeginAnother() const
{
    return uploadSerial_ != 0 && tracker_.Record().serial == uploadSerial_ && MayOverlap();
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
