// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "ftp/TransferTracker.h"

#include <gtest/gtest.h>
#include <vector>

using State = TransferRecord::State;

namespace {

// One thing that happens to the tracker, in the order the client meets it.
struct Event {
    // The table test's switch turns these into calls on the tracker. TimeOut becomes two calls,
    // and Wait calls nothing but moves the test's own clock. The switch has no default, so a value
    // added here without a case there would let its events pass without effect.
    enum class Kind {
        SessionStarted,
        Begin,
        Sent,
        Line,
        DataConnected,
        DataProgressed,
        DataClosed,
        Streamed,
        Fail,
        TimeOut,
        Wait
    };
    Kind kind = Kind::Wait;
    QString text;    // the command, line or reason
    int serial = 0;  // Sent: the transfer it belongs to
    QString answers; // Line: what the line answers, as Describe() puts it
    int ms = 0;      // Wait: how long the clock moves on
};

using K = Event::Kind;
// Arguments stand in the order text, serial, answers, ms, so a builder that needs a late one must
// fill those before it: Wait(400) passes an empty text, serial 0 and an empty answer to reach ms.
Event Make(K kind, const QString& text = {}, int serial = 0, const QString& answers = {},
           int ms = 0)
{
    Event e;
    e.kind = kind;
    e.text = text;
    e.serial = serial;
    e.answers = answers;
    e.ms = ms;
    return e;
}
Event SessionStarted()
{
    return Make(K::SessionStarted);
}
Event Begin(const QString& command)
{
    return Make(K::Begin, command);
}
// The test passes the command through ParseVerb, so the tracker gets just the verb: the address in
// "PORT 127,0,0,1,4,1" plays no part. Serial 0 marks a command outside any transfer, such as MKD
// or USER.
Event Sent(const QString& command, int serial)
{
    return Make(K::Sent, command, serial);
}
Event Line(const QString& line, const QString& answers)
{
    return Make(K::Line, line, 0, answers);
}
Event DataConnected()
{
    return Make(K::DataConnected);
}
Event DataProgressed()
{
    return Make(K::DataProgressed);
}
Event DataClosed()
{
    return Make(K::DataClosed);
}
Event Streamed()
{
    return Make(K::Streamed);
}
Event Fail(const QString& reason)
{
    return Make(K::Fail, reason);
}
// What the client does at the stall time-out: the transfer fails and the session ends.
Event TimeOut()
{
    return Make(K::TimeOut);
}
Event Wait(int ms)
{
    return Make(K::Wait, {}, 0, {}, ms);
}

// "inner" for a line inside a multi-line reply, "nothing" for a reply no command waits for,
// "greeting", else the verb answered with its transfer's serial and whether it is current.
QString Describe(const TransferTracker::Answer& a)
{
    // The order of these tests matters. Completeness comes first, as an inner line has no answer
    // to judge yet, and the sequence is read only once something is known to be answered; sequence
    // 0 is then the greeting, which no command asked for.
    if (!a.complete)
        return "inner";
    if (!a.answers)
        return "nothing";
    if (a.sequence == 0)
        return "greeting";
    // A verb without a text of its own shows as "other", so the description still names something.
    // A reply to the transfer in progress reads "PORT #1 current"; once another Begin has replaced
    // that transfer, the same reply reads "PORT #1".
    const QString verb = VerbText(a.verb).isEmpty() ? QString("other") : VerbText(a.verb);
    return verb + " #" + QString::number(a.serial) + (a.current ? " current" : "");
}

// The usual way to a go-ahead for "STOR f": TYPE I, PORT and the command itself, answered.
std::vector<Event> UpToGoAhead()
{
    // After these events the data connection is up, the file is not yet streamed, and one reply is
    // due, the final one to STOR: 150 is only a go-ahead and leaves the command waiting. The
    // serial is 1 because the tracker is new in each case and numbers its transfers from 1.
    return {Begin("STOR f"),
            Sent("TYPE I", 1),
            Line("200 Switching to Binary mode.", "TYPE #1 current"),
            Sent("PORT 127,0,0,1,4,1", 1),
            Line("200 PORT command successful", "PORT #1 current"),
            Sent("STOR f", 1),
            DataConnected(),
            Line("150 Ok to send data", "STOR #1 current")};
}

std::vector<Event> Then(std::vector<Event> first, const std::vector<Event>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

} // namespace

TEST(TransferTracker, NamedReplySequences)
{
    // Both the reason that a TimeOut event hands to Fail and the detail expected afterwards. The
    // tracker does not work out the 0.4 itself, so the 400 ms wait in that case and this text
    // agree only because both are written so.
    const QString noProgress = "No progress for 0.4 seconds";
    // The rows are filled by position, and the members with a default may be left off at the end.
    // To set a later one, those before it must be given: a row that checks serverReply writes -1
    // for idleMs to leave the idle time unchecked.
    const struct {
        const char* name;
        std::vector<Event> events;
        State state;
        // An empty text matches whatever the record holds, since zero characters are compared; the
        // Pending rows therefore make no claim about the detail.
        QString detail; // the record's detail starts with this
        // Finished asks for more than a settled state. After Fail the upload is Failed, but STOR's
        // reply is still due, so finished stays false until the 426 arrives. A download goes the
        // other way: with 226 received and nothing due it stays Pending until its data has ended.
        bool finished;
        int awaited = -1;                  // replies still due; -1: not checked
        // Shows what counts as progress. Three waits of 150 ms with an inner 226 line after each
        // give 450, as inner lines do not restart the count; 300 ms, the final reply to PORT and
        // 50 ms more give 50.
        qint64 idleMs = -1;                // since the last progress; -1: not checked
        // Null and "" differ here: "" demands that no final reply has been recorded. When a local
        // failure is followed by 426, detail keeps the local reason while serverReply takes the
        // 426 text.
        const char* serverReply = nullptr; // the final reply to the data command; null: not checked
    } cases[] = {
        {"stored-once-streamed",
         Then(UpToGoAhead(), {Streamed(), Line("226 Transfer complete", "STOR #1 current")}),
         State::Stored, "226 Transfer complete", true, 0, -1, "226 Transfer complete"},
        {"250-also-confirms",
         Then(UpToGoAhead(), {Streamed(), Line("250 File stored", "STOR #1 current")}),
         State::Stored, "250 File stored", true, 0},
        {"226-before-the-stream-ends",
         Then(UpToGoAhead(), {Line("226 Transfer complete", "STOR #1 current")}), State::Failed,
         "The server confirmed a file that was not sent: 226 Transfer complete", true, 0},
        {"late-150-of-an-old-serial",
         {Begin("STOR one"), Sent("PORT 127,0,0,1,4,1", 1), Line("200 ok", "PORT #1 current"),
          Sent("STOR one", 1), Begin("STOR two"), Sent("PORT 127,0,0,1,4,2", 2),
          Line("150 go for one", "STOR #1"), Line("226 one stored", "STOR #1"),
          Line("200 ok", "PORT #2 current")},
         State::Pending,
         "",
         false,
         0},
        {"reply-to-a-replaced-transfer-is-not-current",
         {Begin("STOR one"), Sent("PORT 127,0,0,1,4,1", 1), Begin("STOR two"),
          Line("200 ok", "PORT #1")},
         State::Pending,
         "",
         false,
         0},
        {"error-reply-to-an-earlier-command",
         {Sent("MKD a", 0), Begin("STOR a/f"), Sent("PORT 127,0,0,1,4,1", 1),
          Line("550 a: File exists", "MKD #0"), Line("200 ok", "PORT #1 current")},
         State::Pending,
         "",
         false,
         0},
        {"time-out-then-replies",
         Then(UpToGoAhead(), {Wait(400), TimeOut(), Line("226 late after all", "nothing"),
                              Line("200 and more", "nothing")}),
         State::Failed, noProgress, true, 0},
        {"multi-line-226-that-never-ends",
         Then(UpToGoAhead(),
              {Streamed(), Wait(150), Line("226-Still writing", "inner"), Wait(150),
               Line("226-Still writing", "inner"), Wait(150), Line("226-Still writing", "inner")}),
         State::Pending, "", false, 1, 450},
        {"multi-line-226-that-ends",
         Then(UpToGoAhead(), {Streamed(), Line("226-Transfer complete", "inner"),
                              Line(" 20000 bytes", "inner"), Line("226 Bye", "STOR #1 current")}),
         State::Stored, "226 Bye", true, 0},
        {"stor-refused",
         {Begin("STOR f"), Sent("PORT 127,0,0,1,4,1", 1), Line("200 ok", "PORT #1 current"),
          Sent("STOR f", 1), Line("553 Could not create file.", "STOR #1 current")},
         State::Failed,
         "553 Could not create file.",
         true,
         0,
         -1,
         "553 Could not create file."},
        {"type-refused",
         {Begin("STOR f"), Sent("TYPE I", 1), Line("504 Type not implemented", "TYPE #1 current")},
         State::Failed,
         "504 Type not implemented",
         true,
         0},
        {"421-ends-everything",
         {Begin("STOR f"), Sent("TYPE I", 1), Line("200 ok", "TYPE #1 current"),
          Sent("PORT 127,0,0,1,4,1", 1), Line("421 Service closing", "PORT #1 current"),
          Line("200 ok", "nothing")},
         State::Failed,
         "421 Service closing",
         true,
         0},
        {"settled-but-its-reply-still-due",
         Then(UpToGoAhead(), {Fail("The local file could not be opened")}), State::Failed,
         "The local file could not be opened", false, 1, -1, ""},
        {"settled-then-its-reply-comes",
         Then(UpToGoAhead(), {Fail("The local file could not be opened"),
                              Line("426 Connection closed; transfer aborted", "STOR #1")}),
         State::Failed, "The local file could not be opened", true, 0, -1,
         "426 Connection closed; transfer aborted"},
        {"download-confirmed-before-its-data-ends",
         {Begin("RETR r"), Sent("PORT 127,0,0,1,4,1", 1), Line("200 ok", "PORT #1 current"),
          Sent("RETR r", 1), DataConnected(), Line("150 Sending", "RETR #1 current"),
          Line("226 Transfer complete", "RETR #1 current")},
         State::Pending,
         "",
         false,
         0},
        {"download-stored-when-its-data-ends",
         {Begin("RETR r"), Sent("PORT 127,0,0,1,4,1", 1), Line("200 ok", "PORT #1 current"),
          Sent("RETR r", 1), DataConnected(), Line("150 Sending", "RETR #1 current"),
          Line("226 Transfer complete", "RETR #1 current"), DataClosed()},
         State::Stored,
         "226 Transfer complete",
         true,
         0},
        {"download-data-ends-first",
         {Begin("RETR r"), Sent("PORT 127,0,0,1,4,1", 1), Line("200 ok", "PORT #1 current"),
          Sent("RETR r", 1), DataConnected(), Line("150 Sending", "RETR #1 current"), DataClosed(),
          Line("226 Transfer complete", "RETR #1 current")},
         State::Stored,
         "226 Transfer complete",
         true,
         0},
        {"go-ahead-before-port-is-answered-is-not-for-stor",
         {Begin("STOR f"), Sent("PORT 127,0,0,1,4,1", 1), Line("150 too early", "PORT #1 current")},
         State::Pending,
         "",
         false,
         1},
        {"greeting-and-login-outside-transfers",
         {SessionStarted(), Line("220-Welcome", "inner"), Line("220 ready", "greeting"),
          Sent("USER ann", 0), Line("331 Password required", "USER #0"), Sent("PASS pw", 0),
          Line("230 Logged in", "PASS #0")},
         State::None,
         "",
         true,
         0},
        {"lines-without-a-reply-code-answer-nothing",
         {Begin("STOR f"), Sent("PORT 127,0,0,1,4,1", 1), Line("hello", "nothing"),
          Line("99999 not a code", "nothing"), Line("700 out of range", "nothing"),
          Line("200 ok", "PORT #1 current")},
         State::Pending,
         "",
         false,
         0},
        {"replies-to-other-commands-are-no-progress",
         {Sent("MKD a", 0), Begin("STOR f"), Sent("PORT 127,0,0,1,4,1", 1), Wait(300),
          Line("257 \"a\" created", "MKD #0")},
         State::Pending,
         "",
         false,
         1,
         300},
        {"own-final-reply-is-progress",
         {Begin("STOR f"), Sent("PORT 127,0,0,1,4,1", 1), Wait(300),
          Line("200 ok", "PORT #1 current"), Wait(50)},
         State::Pending,
         "",
         false,
         0,
         50},
        {"a-go-ahead-is-no-progress",
         Then(UpToGoAhead(), {Wait(200), Line("150 again", "STOR #1 current")}), State::Pending, "",
         false, 1, 200},
        {"data-taken-in-is-progress", Then(UpToGoAhead(), {Wait(300), DataProgressed(), Wait(100)}),
         State::Pending, "", false, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only Wait events move this clock, so idle times come out exact whatever the machine's
        // speed. The tracker reads it through a reference, so it must be declared before the
        // tracker and outlive it.
        qint64 now = 1000;
        TransferTracker tracker([&now] { return now; });
        for (const Event& e : c.events) {
            switch (e.kind) {
            case K::SessionStarted:
                tracker.SessionStarted();
                break;
            case K::Begin:
                tracker.Begin(e.text, "/tmp/local");
                break;
            case K::Sent:
                tracker.Sent(ParseVerb(e.text), e.serial);
                break;
            case K::Line:
                EXPECT_EQ(Describe(tracker.Feed(e.text)), e.answers) << e.text.toStdString();
                break;
            case K::DataConnected:
                tracker.DataConnected();
                break;
            case K::DataProgressed:
                tracker.DataProgressed();
                break;
            case K::DataClosed:
                tracker.DataClosed();
                break;
            case K::Streamed:
                tracker.Streamed();
                break;
            case K::Fail:
                tracker.Fail(e.text);
                break;
            case K::TimeOut:
                // Fail comes first so that its reason is the one kept: ending the session also
                // fails a transfer that is still pending. SessionEnded then gives up the replies
                // still due, which is why the case expects none awaited, a finished transfer, and
                // "nothing" for the 226 that comes late.
                tracker.Fail(noProgress);
                tracker.SessionEnded("The control connection closed");
                break;
            case K::Wait:
                now += e.ms;
                break;
            }
        }
        const TransferRecord& record = tracker.Record();
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.detail.left(c.detail.size()), c.detail);
        EXPECT_EQ(tracker.Finished(), c.finished);
        if (c.awaited >= 0) {
            EXPECT_EQ(tracker.AwaitedReplies(), c.awaited);
        }
        if (c.idleMs >= 0) {
            EXPECT_EQ(tracker.IdleMs(), c.idleMs);
        }
        if (c.serverReply) {
            EXPECT_EQ(record.serverReply, QString(c.serverReply));
        }
    }
}

TEST(TransferTracker, AReplacedTransferFailsAndTheNewOneStartsAfresh)
{
    TransferTracker tracker([] { return qint64(0); });
    EXPECT_EQ(tracker.Begin("STOR one", "/a"), 1);
    // Begin hands out 1 and then 2, and Record follows the newest transfer. The command keeps its
    // spelling, yet lower-case "stor" is still read as STOR and "two" is split off as the remote
    // name.
    EXPECT_EQ(tracker.Begin("stor two", "/b"), 2);
    EXPECT_EQ(tracker.Record().command, "stor two");
    EXPECT_EQ(tracker.Record().remoteName, "two");
    EXPECT_EQ(tracker.Record().localFile, "/b");
    EXPECT_EQ(tracker.CurrentVerb(), FtpVerb::Stor);
    EXPECT_TRUE(tracker.WantsDataConnection());
    tracker.DataConnected();
    EXPECT_FALSE(tracker.WantsDataConnection());
}

TEST(TransferTracker, WaitingForNamesWhatATimedOutTransferLacked)
{
    TransferTracker tracker([] { return qint64(0); });
    tracker.Begin("STOR f", "/f");
    tracker.Sent(FtpVerb::Port, 1);
    EXPECT_EQ(tracker.WaitingFor(), "no reply to PORT");
    tracker.Feed("200 ok");
    tracker.Sent(FtpVerb::Stor, 1);
    // STOR is named at two moments: here, before any answer, and again after Streamed, when the
    // final reply is lacking. In between, the 150 shifts the blame to the data connection, and
    // once that is open, to a server that takes in no data.
    EXPECT_EQ(tracker.WaitingFor(), "no reply to STOR");
    tracker.Feed("150 go ahead");
    EXPECT_EQ(tracker.WaitingFor(), "the server did not open the data connection");
    tracker.DataConnected();
    EXPECT_EQ(tracker.WaitingFor(), "the server took in no more data");
    tracker.Streamed();
    EXPECT_EQ(tracker.WaitingFor(), "no reply to STOR");
}

// An upload whose file is sent waits for its 226 beside the next transfer; each reply goes to
// its own command, and a passive reply that overtakes an earlier 226 still goes to its EPSV
// (and the session lets no upload overlap after that).
TEST(TransferTracker, AnUploadWaitsForItsReplyBesideTheNext)
{
    for (const bool passiveReplyFirst : {false, true}) {
        SCOPED_TRACE(passiveReplyFirst ? "passive-reply-first" : "in-order");
        TransferTracker t;
        t.SessionStarted();
        t.Feed("220 hi");
        const int a = t.Begin("STOR a", "a");
        t.Sent(FtpVerb::Epsv, a);
        t.Feed("229 (|||1000|)");
        t.DataConnected();
        t.Sent(FtpVerb::Stor, a);
        // An upload still sending its file leaves no room for another; only Streamed does, though
        // its 226 is still due.
        EXPECT_FALSE(t.MayOverlap());
        t.Streamed();
        ASSERT_TRUE(t.MayOverlap());
        // The third argument keeps a in being beside b. Two serials are live from here on: Record
        // means the newer, b, while a is reached through RecordOf and SerialFinished.
        const int b = t.Begin("STOR b", "b", true);
        EXPECT_EQ(t.RecordOf(a).state, State::Pending);
        EXPECT_FALSE(t.SerialFinished(a));
        t.Sent(FtpVerb::Epsv, b);
        // Two commands await replies here, STOR of a and then EPSV of b. In order, 150 is no final
        // reply and leaves STOR waiting for its 226, after which 229 falls to EPSV. In the other
        // run 229 comes while STOR is the older one waiting, and must pass over it.
        std::vector<QString> replies = {"150 go", "226 a stored", "229 (|||1001|)"};
        if (passiveReplyFirst)
            replies = {"229 (|||1001|)", "150 go", "226 a stored"};
        for (const QString& line : replies) {
            const TransferTracker::Answer answer = t.Feed(line);
            if (line.startsWith("229")) {
                EXPECT_EQ(answer.verb, FtpVerb::Epsv);
                EXPECT_EQ(answer.serial, b);
            } else {
                EXPECT_EQ(answer.serial, a) << line.toStdString();
            }
        }
        EXPECT_EQ(t.RecordOf(a).state, State::Stored);
        EXPECT_EQ(t.RecordOf(a).detail, "226 a stored");
        EXPECT_TRUE(t.SerialFinished(a));
        EXPECT_EQ(t.Record().serial, b);
        EXPECT_EQ(t.Record().state, State::Pending);
        t.DataConnected();
        t.Sent(FtpVerb::Stor, b);
        t.Streamed();
        // One reply out of order is remembered for the session: b is streamed just as a was, and
        // yet no overlap is allowed any more.
        EXPECT_EQ(t.MayOverlap(), !passiveReplyFirst);
        EXPECT_EQ(t.RepliedOutOfOrder(), passiveReplyFirst);
        // The control connection ends: the upload that waits beside the current one fails too.
        const int c = t.Begin("STOR c", "c", true);
        t.SessionEnded("The control connection closed");
        EXPECT_EQ(t.RecordOf(c).state, State::Failed);
        // Only in the in-order run may b wait beside c. In the other one overlap was already ruled
        // out when c began, so the test makes no claim about b there.
        if (!passiveReplyFirst) {
            EXPECT_EQ(t.RecordOf(b).state, State::Failed);
        }
    }
}
