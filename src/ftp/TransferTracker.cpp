// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/TransferTracker.h"

#include <algorithm>
#include <chrono>

namespace {

qint64 SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsPassiveVerb(FtpVerb verb)
{
    return verb == FtpVerb::Pasv || verb == FtpVerb::Epsv;
}

bool Confirms(int code)
{
    // RFC 959 allows 250 besides 226 as the final word on a transfer.
    return code == 226 || code == 250;
}

} // namespace

TransferTracker::TransferTracker(Clock clock) : clock_(clock ? std::move(clock) : Clock(SteadyMs))
{
    NoteProgress();
}

void TransferTracker::SessionStarted()
{
    repliedOutOfOrder_ = false;
    awaited_.clear();
    assembler_.Reset();
    awaited_.push_back({FtpVerb::Other, 0, 0});
}

void TransferTracker::SessionEnded(const QString& reason)
{
    awaited_.clear();
    assembler_.Reset();
    if (waiting_.state == TransferRecord::State::Pending) {
        waiting_.state = TransferRecord::State::Failed;
        waiting_.detail = reason;
    }
    Fail(reason);
}

bool TransferTracker::MayOverlap() const
{
    return Pending() && IsUploadVerb(verb_) && streamed_ && !repliedOutOfOrder_ &&
           waiting_.state != TransferRecord::State::Pending;
}

void TransferTracker::Keep(const TransferRecord& record)
{
    if (record.serial == 0)
        return;
    kept_.push_back(record);
    while (kept_.size() > 8)
        kept_.pop_front();
}

int TransferTracker::Begin(const QString& command, const QString& localFile, bool overlap)
{
    if (overlap && MayOverlap()) {
        Keep(waiting_);
        waiting_ = record_;
    } else {
        if (Pending())
            Fail("Replaced by " + VerbText(ParseVerb(command)) + " before the server confirmed it");
        Keep(record_);
    }
    TransferRecord next;
    next.serial = record_.serial + 1;
    next.command = command;
    const qsizetype blank = command.indexOf(' ');
    next.remoteName = blank < 0 ? QString() : command.mid(blank + 1);
    next.localFile = localFile;
    next.state = TransferRecord::State::Pending;
    record_ = next;
    verb_ = ParseVerb(command);
    goAhead_ = false;
    dataConnected_ = false;
    dataClosed_ = false;
    streamed_ = false;
    confirmation_.clear();
    NoteProgress();
    return record_.serial;
}

int TransferTracker::Sent(FtpVerb verb, int serial)
{
    awaited_.push_back({verb, serial, ++sentCommands_});
    return sentCommands_;
}

TransferTracker::Answer TransferTracker::Feed(const QString& line)
{
    Answer answer;
    // A multi-line reply is one reply, complete on its final line (RFC 959, 4.2).
    if (!assembler_.Feed(line))
        return answer;
    answer.complete = true;
    answer.reply = ParseReplyLine(line);
    const int code = answer.reply.code;
    // Lines without a reply code in 100 to 599 answer nothing.
    if (code < 100 || code > 599 || awaited_.empty())
        return answer;
    auto front = awaited_.begin();
    // A passive reply answers PASV or EPSV and nothing else. A server that reads the next
    // upload's EPSV while the file before it still comes in may answer it before that
    // file's 226 (pyftpdlib does): the reply goes to its own command, and the session is
    // told not to let uploads overlap any more.
    if ((code == 227 || code == 229) && !IsPassiveVerb(front->verb)) {
        const auto passive = std::find_if(awaited_.begin(), awaited_.end(),
                                          [](const Awaited& a) { return IsPassiveVerb(a.verb); });
        if (passive != awaited_.end()) {
            front = passive;
            repliedOutOfOrder_ = true;
        }
    }
    const Awaited answered = *front;
    answer.answers = true;
    answer.verb = answered.verb;
    answer.serial = answered.serial;
    answer.sequence = answered.sequence;
    answer.current = IsCurrent(answered.serial);
    if (code < 200) {
        if (answer.current && IsDataVerb(answer.verb))
            goAhead_ = true;
        return answer; // more is to come for the same command
    }
    awaited_.erase(front);
    ApplyFinalReply(answer, line);
    if (EndsSession(answer.reply)) {
        // The server is closing the connection; it may say so at any moment, not only as
        // the reply to the command in front, and nothing else will be answered.
        SessionEnded(line);
    }
    return answer;
}

void TransferTracker::ApplyToWaitingUpload(const Answer& answer, const QString& line)
{
    NoteProgress();
    if (IsDataVerb(answer.verb))
        waiting_.serverReply = line;
    if (waiting_.state != TransferRecord::State::Pending || !IsDataVerb(answer.verb))
        return;
    // Its whole file went out before the next transfer began.
    waiting_.state =
        Confirms(answer.reply.code) ? TransferRecord::State::Stored : TransferRecord::State::Failed;
    waiting_.detail = line;
}

void TransferTracker::ApplyFinalReply(const Answer& answer, const QString& line)
{
    if (answer.serial != 0 && answer.serial == waiting_.serial) {
        ApplyToWaitingUpload(answer, line);
        return;
    }
    if (answer.serial == 0 || answer.serial != record_.serial)
        return;
    NoteProgress();
    if (IsDataVerb(answer.verb))
        record_.serverReply = line;
    if (!Pending())
        return;
    const int code = answer.reply.code;
    if (!IsDataVerb(answer.verb)) {
        // A server that does not know EPSV is asked with PASV next: that refusal ends nothing.
        if (answer.verb == FtpVerb::Epsv && code >= 500)
            return;
        // TYPE, PORT, EPRT, PASV: a refusal ends the transfer before its command goes out.
        if (code >= 300)
            Fail(line);
        return;
    }
    if (!Confirms(code)) {
        // 425: the server could not open the data connection.
        Fail(code == 425 && !dataConnected_ && !noDataHint_.isEmpty() ? line + "; " + noDataHint_
                                                                      : line);
        return;
    }
    if (IsDownloadVerb(answer.verb)) {
        // The reply may overtake the last data: stored once the data connection has ended.
        confirmation_ = line;
        if (dataClosed_)
            Settle(TransferRecord::State::Stored, confirmation_);
        return;
    }
    if (IsUploadVerb(answer.verb) && !streamed_)
        Fail("The server confirmed a file that was not sent: " + line);
    else
        Settle(TransferRecord::State::Stored, line);
}

void TransferTracker::DataConnected()
{
    dataConnected_ = true;
    NoteProgress();
}

void TransferTracker::DataProgressed()
{
    NoteProgress();
}

void TransferTracker::DataClosed()
{
    dataClosed_ = true;
    if (IsDownloadVerb(verb_) && Pending() && !confirmation_.isEmpty())
        Settle(TransferRecord::State::Stored, confirmation_);
}

void TransferTracker::Streamed()
{
    streamed_ = true;
    NoteProgress();
}

void TransferTracker::Fail(const QString& reason)
{
    Settle(TransferRecord::State::Failed, reason);
}

void TransferTracker::Settle(TransferRecord::State state, const QString& detail)
{
    if (!Pending())
        return;
    record_.state = state;
    record_.detail = detail;
}

const TransferRecord& TransferTracker::RecordOf(int serial) const
{
    static const TransferRecord none;
    if (serial == 0)
        return none;
    if (serial == record_.serial)
        return record_;
    if (serial == waiting_.serial)
        return waiting_;
    for (const TransferRecord& kept : kept_)
        if (kept.serial == serial)
            return kept;
    return none;
}

bool TransferTracker::Awaits(int serial) const
{
    return std::any_of(awaited_.begin(), awaited_.end(),
                       [serial](const Awaited& a) { return a.serial != 0 && a.serial == serial; });
}

bool TransferTracker::SerialFinished(int serial) const
{
    return RecordOf(serial).state != TransferRecord::State::Pending && !Awaits(serial);
}

bool TransferTracker::Finished() const
{
    if (Pending())
        return false;
    return std::none_of(awaited_.begin(), awaited_.end(), [this](const Awaited& a) {
        return a.serial != 0 && a.serial == record_.serial;
    });
}

QString TransferTracker::WaitingFor() const
{
    if (goAhead_ && !dataConnected_)
        return QStringLiteral("the server did not open the data connection") +
               (noDataHint_.isEmpty() ? QString() : "; " + noDataHint_);
    if (IsUploadVerb(verb_) && dataConnected_ && !streamed_)
        return QStringLiteral("the server took in no more data");
    if (verb_ == FtpVerb::Retr && dataConnected_ && !dataClosed_)
        return QStringLiteral("the server sent no more data");
    for (const Awaited& a : awaited_)
        if (a.serial != 0 && a.serial == record_.serial)
            return "no reply to " + VerbText(a.verb);
    return QString();
}
