// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of an update run on FtpClient, which FtpSession offers the run.
#include "ftp/FtpClient.h"

#include "base/EventWait.h"
#include "ftp/FtpCommandText.h"
#include "ftp/FtpTrace.h"
#include "ftp/UploadFailure.h"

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
    const Outcome<> sent =
        FtpCommand("MKD " + path, options_.confirmedPacing ? currentType_ : false);
    // A command parked behind a type switch has no number of its own yet: its answer is
    // not told apart, and the run does not ask for it (fixed pacing never does).
    if (sent && !parked_)
        directoryAsks_.push_back({path, 0, lastSentSequence_});
    return sent;
}

void FtpClient::NoteDirectoryAnswer(const Answer& answer, const QString&)
{
    for (DirectoryAsk& ask : directoryAsks_) {
        if (ask.sequence == answer.sequence) {
            ask.code = answer.reply.code;
            return;
        }
    }
}

QStringList FtpClient::AwaitDirectoriesMade()
{
    const auto answered = [this] {
        return !control_.IsConnected() ||
               std::all_of(directoryAsks_.begin(), directoryAsks_.end(),
                           [](const DirectoryAsk& ask) { return ask.code != 0; });
    };
    WaitUntil(answered, socketLayer_.stallTimeoutMs);
    // Any other answer (550 for one that exists already) leaves it to a confirmed upload into
    // the directory to show that it is there.
    QStringList made;
    for (const DirectoryAsk& ask : directoryAsks_)
        if (ask.code == 257)
            made << ask.path;
    directoryAsks_.clear();
    return made;
}

Outcome<> FtpClient::BeginUpload(const QString& localPath, const QString& remotePath,
                                 std::shared_ptr<QFile> opened)
{
    uploadSerial_ = 0;
    uploadQueuedBytes_ = 0;
    const Outcome<> sent =
        opened ? FtpCommand("STOR " + remotePath, true, localPath, std::move(opened))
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
    // A session that has ended answers nothing more: its uploads fail now, not after a wait.
    if (!control_.IsConnected() && !tracker_.SerialFinished(upload))
        ControlEnded();
    // Bounded: the stall time-out without progress ends the wait.
    if (upload == tracker_.Record().serial) {
        AwaitTransfer(upload);
        uploadQueuedBytes_ = 0;
    } else {
        // One that the current upload overtook: its reply comes before any of the current's.
        const QDeadlineTimer deadline(socketLayer_.stallTimeoutMs);
        WaitUntil([&] { return tracker_.SerialFinished(upload); }, deadline);
        if (!tracker_.SerialFinished(upload))
            GiveUp(StallReason());
    }
    const TransferRecord& record = tracker_.RecordOf(upload);
    if (record.serial == upload && record.state == TransferRecord::State::Stored)
        return {};
    return UploadFailure(record, control_.IsConnected());
}

bool FtpClient::UploadSettled(int upload) const
{
    return tracker_.RecordOf(upload).serial != upload || tracker_.SerialFinished(upload);
}

bool FtpClient::CanBeginAnother() const
{
    return uploadSerial_ != 0 && tracker_.Record().serial == uploadSerial_ && MayOverlap();
}

qint64 FtpClient::UploadedBytes() const
{
    // What the server has taken: handed to the data connection and no longer queued there.
    return std::max<qint64>(0, uploadQueuedBytes_ - dataConnection_.QueuedBytes());
}

void FtpClient::SetUploadProgress(std::function<void()> onProgress)
{
    onUploadProgress_ = std::move(onProgress);
}

Outcome<> FtpClient::Rename(const QString& from, const QString& to)
{
    // Both names are checked first: an RNFR alone would leave the server waiting for its RNTO.
    if (!FitsInOneCommandLine(to))
        return Failure{QStringLiteral("The command holds CR, LF or NUL: RNTO"), FailureKind::Local};
    if (const Outcome<> named = CommandAndReply(FtpVerb::Rnfr, "RNFR " + from, 3); !named)
        return named;
    const Outcome<> moved = CommandAndReply(FtpVerb::Rnto, "RNTO " + to, 2);
    // A refusal is the server's word on the target; a session that ended gave none.
    if (!moved && moved.Kind() == FailureKind::Refused)
        return Failure{moved.Reason(), FailureKind::TargetExists};
    return moved;
}

Outcome<> FtpClient::DeleteFile(const QString& path)
{
    return CommandAndReply(FtpVerb::Dele, "DELE " + path, 2);
}

Outcome<> FtpClient::RemoveDirectory(const QString& path)
{
    return CommandAndReply(FtpVerb::Rmd, "RMD " + path, 2);
}

Outcome<> FtpClient::CommandAndReply(FtpVerb verb, const QString& line, int wantedDigit)
{
    if (!FitsInOneCommandLine(line))
        return Failure{"The command holds CR, LF or NUL: " + VerbText(verb), FailureKind::Local};
    if (dispatchDepth_ != 0)
        return Failure{"Not sent while a reply is being handled: " + VerbText(verb)};
    // Replies come in the order of the commands: one given behind a transfer would be answered
    // only after it, so the transfer is waited for first, as FtpCommand does.
    if (!tracker_.Finished())
        AwaitTransfer(tracker_.Record().serial);
    if (!control_.IsConnected())
        return Failure{QStringLiteral("The control connection closed"), FailureKind::SessionLost};

    awaitedReply_.clear();
    awaitedLines_.clear();
    awaitedCode_ = 0;
    awaitedSequence_ = SendStep(StepOfCommand(verb), verb, line);
    if (awaitedSequence_ == 0)
        return Failure{"Could not send " + VerbText(verb), FailureKind::SessionLost};
    const bool answered = WaitUntil([this] { return awaitedCode_ != 0 || !control_.IsConnected(); },
                                    socketLayer_.stallTimeoutMs) &&
                          awaitedCode_ != 0;
    awaitedSequence_ = 0;
    if (!answered) {
        if (!control_.IsConnected())
            return Failure{"The control connection closed before the reply to " + VerbText(verb),
                           FailureKind::SessionLost};
        // A reply that may still come would be taken for the answer to the next command.
        const QString reason = QStringLiteral("No reply to %1 within %2 seconds")
                                   .arg(VerbText(verb))
                                   .arg(socketLayer_.stallTimeoutMs / 1000.0);
        TraceEvent(0, "time-out: " + reason + "; the session ends");
        SocketClose(control_);
        return Failure{reason, FailureKind::TimedOut};
    }
    if (awaitedCode_ / 100 != wantedDigit)
        return Failure{awaitedReply_, FailureKind::Refused};
    return {};
}

Outcome<QString> FtpClient::AskServer(const QString& line, int wantedDigit)
{
    if (const Outcome<> answered = CommandAndReply(FtpVerb::Other, line, wantedDigit); !answered)
        return Failure{answered.Reason()};
    return awaitedReply_;
}

int FtpClient::SendForLater(FtpVerb verb, const QString& line)
{
    if (!FitsInOneCommandLine(line) || dispatchDepth_ != 0 || !control_.IsConnected())
        return 0;
    const int sequence = SendCommand(verb, line, 0);
    if (sequence != 0)
        laterAnswers_[sequence] = {0, QString()};
    return sequence;
}

std::pair<int, QString> FtpClient::TakeAnswerTo(int sequence)
{
    const auto found = laterAnswers_.find(sequence);
    if (found == laterAnswers_.end())
        return {0, QString()};
    std::pair<int, QString> answer = std::move(found->second);
    if (answer.first != 0)
        laterAnswers_.erase(found);
    return answer;
}

bool FtpClient::AnswerCame(int sequence) const
{
    const auto found = laterAnswers_.find(sequence);
    return found != laterAnswers_.end() && found->second.first != 0;
}
