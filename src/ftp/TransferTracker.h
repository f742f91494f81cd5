// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/FtpReply.h"
#include "ftp/FtpVerb.h"
#include "ftp/TransferRecord.h"

#include <QString>
#include <deque>
#include <functional>

// The bookkeeping of the client's transfers, apart from any socket or wait: the commands whose
// final reply is still to come and the transfer each belongs to, how far the current transfer
// has come, and what became of it.
//
// Replies come in the order of the commands (RFC 959, 4.2): a final reply (2xx to 5xx) answers
// the oldest command still waiting, a preliminary one (1xx) announces more to come for it, and
// the lines of a multi-line reply are one reply, complete on its last line. Every transfer has
// a serial, and a reply is applied to the transfer of the command it answers, so a late reply
// to an earlier command never decides a later transfer.
//
// Progress of a transfer is what brings it nearer its end: its start, its data connection, data
// the server took in or sent on it, and the final replies to its commands. Lines of a reply that
// is not complete, and replies to other commands, are no progress.
class TransferTracker {
public:
    using Clock = std::function<qint64()>; // milliseconds on a clock that never goes back

    // What one line from the control connection turned out to be.
    struct Answer {
        bool complete = false; // a whole reply: a single line or the last of a multi-line one
        ReplyLine reply;
        bool answers = false; // a command (or, for the greeting, the connection) waited for it
        FtpVerb verb = FtpVerb::Other; // the command it answers
        int serial = 0;                // that command's transfer; 0 for a command outside transfers
        int sequence = 0;              // that command's number, as Sent gave it
        bool current = false;          // that transfer is the current one and not settled yet
    };

    explicit TransferTracker(Clock clock = {});

    // A new control connection: its greeting is the first reply awaited.
    void SessionStarted();
    // The control connection is over: no reply is awaited any more, and a transfer that has
    // not settled fails with the reason.
    void SessionEnded(const QString& reason);

    // A data command starts a transfer, and one not settled before it fails, unless it may go
    // on (overlap): an upload that has streamed its whole file and waits for its final reply
    // alone then keeps waiting for it beside the new transfer (RFC 959 lets commands queue,
    // and the replies come in order). Returns the new transfer's serial.
    int Begin(const QString& command, const QString& localFile, bool overlap = false);
    // The current transfer is an upload whose whole file is sent (Streamed), and no earlier one
    // still waits beside it: the next may begin before its reply.
    bool MayOverlap() const;
    // A command went out for the transfer with this serial (0: for none). Returns the
    // command's number, which the reply that answers it carries.
    int Sent(FtpVerb verb, int serial);
    // One line from the control connection, without its line end.
    Answer Feed(const QString& line);

    // Events of the current transfer's data side.
    void DataConnected();
    void DataProgressed();
    // The data connection ended; for a download that is the end of the data.
    void DataClosed();
    // The server took in the whole upload and the data connection is closed, which tells it
    // the file is complete: a confirmation from now on is believed.
    void Streamed();

    void Fail(const QString& reason);

    // Words added to the reason when the server never opened the data connection (an active-
    // mode transfer, whose connection a firewall or NAT in between may block); empty: none.
    void SetNoDataConnectionHint(const QString& hint) { noDataHint_ = hint; }

    const TransferRecord& Record() const { return record_; }
    // The record of the transfer with this serial: the current one, the one that waits for
    // its final reply beside it, or one of the last few before them; an empty one (state None)
    // when it is none of those.
    const TransferRecord& RecordOf(int serial) const;
    // That transfer is settled and no reply to its commands is still to come.
    bool SerialFinished(int serial) const;
    FtpVerb CurrentVerb() const { return verb_; }
    bool Pending() const { return record_.state == TransferRecord::State::Pending; }
    bool IsCurrent(int serial) const
    {
        return serial != 0 && serial == record_.serial && Pending();
    }
    // The current transfer waits for its one data connection.
    bool WantsDataConnection() const { return Pending() && IsDataVerb(verb_) && !dataConnected_; }
    // The current transfer is over on the wire too: settled, and no reply of it still to come.
    bool Finished() const;
    // Milliseconds since the current transfer last made progress.
    qint64 IdleMs() const { return clock_() - lastProgressMs_; }
    // What the current transfer was waiting for, in words for a time-out's reason.
    QString WaitingFor() const;
    // The transfer of the command whose reply comes next; 0 for none.
    int NextReplySerial() const { return awaited_.empty() ? 0 : awaited_.front().serial; }
    int AwaitedReplies() const { return int(awaited_.size()); }
    // This session's server answered a passive command ahead of an earlier command.
    bool RepliedOutOfOrder() const { return repliedOutOfOrder_; }

private:
    struct Awaited {
        FtpVerb verb;
        int serial;
        int sequence;
    };

    void ApplyFinalReply(const Answer& answer, const QString& line);
    void Settle(TransferRecord::State state, const QString& detail);
    void NoteProgress() { lastProgressMs_ = clock_(); }

    bool Awaits(int serial) const;
    void ApplyToWaitingUpload(const Answer& answer, const QString& line);
    void Keep(const TransferRecord& record);

    Clock clock_;
    ReplyAssembler assembler_;
    // The upload that waits for its final reply while the current transfer goes on.
    TransferRecord waiting_;
    bool repliedOutOfOrder_ = false;
    std::deque<TransferRecord> kept_; // the last records replaced, for RecordOf
    std::deque<Awaited> awaited_;
    int sentCommands_ = 0;
    TransferRecord record_;
    FtpVerb verb_ = FtpVerb::Other; // the current transfer's command
    bool goAhead_ = false;          // a 1xx reply announced the data command's transfer
    bool dataConnected_ = false;
    bool dataClosed_ = false;
    bool streamed_ = false;
    QString confirmation_; // a download's 226 that came before the end of its data
    qint64 lastProgressMs_ = 0;
    QString noDataHint_;
};
