// SPDX-License-Identifier: GPL-3.0-or-later
// Servers that misbehave, are slow or are attacked: the client never loses a file silently,
// never records one the server did not take whole, and never waits without end.
#include "FtpFixture.h"

#include <QTest>
#include <QTimer>

using namespace fake;
using State = TransferRecord::State;

namespace {

std::vector<Step> BinaryStorUpToGoAhead(const QByteArray& storLine)
{
    return {Expect("TYPE I"), Reply("200 Switching to Binary mode."), ExpectPort(),
            Reply("200 PORT command successful"), Expect(storLine)};
}

} // namespace

// A thief on the server's host connects to the listener while the file streams. It must get
// nothing, and the server's own connection must carry the whole file.
TEST(HostileServer, ASecondDataConnectionDuringTheUploadTakesNothingOver)
{
    const QByteArray bytes = RandomBytes(24 * 1024 * 1024, 31);
    FakeSession s(Dialogue(
        {BinaryStorUpToGoAhead("STOR f"),
         {ConnectData(), Reply("150 Ok to send data"), ConnectIntruder(),
          ReceiveDataSlowly(512 * 1024, 5), AwaitIntruderEnd(), Reply("226 Transfer complete")}}));
    ASSERT_TRUE(s.loggedIn);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", bytes)));
    ASSERT_TRUE(s.WaitSettled(20000));
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_EQ(s.server.Failures(), QStringList());
    ASSERT_EQ(s.server.DataReceived().size(), 1u);
    EXPECT_EQ(s.server.DataReceived()[0].size(), bytes.size());
    EXPECT_TRUE(s.server.DataReceived()[0] == bytes);
    EXPECT_TRUE(s.server.IntruderReceived().isEmpty());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
}

// Two connections reach the listener together: the first is the data connection, the other is
// refused and written to the log file with its address.
TEST(HostileServer, ConnectionsBeyondTheFirstAreRefusedAndLogged)
{
    const QByteArray bytes = RandomBytes(3 * 1024 * 1024, 32);
    FakeSession s(Dialogue({BinaryStorUpToGoAhead("STOR f"),
                            {ConnectDataWithIntruder(), Reply("150 Ok to send data"), ReceiveData(),
                             AwaitIntruderEnd(), Reply("226 Transfer complete")}}),
                  {"/L"});
    ASSERT_TRUE(s.loggedIn);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", bytes)));
    ASSERT_TRUE(s.WaitSettled(20000));
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_EQ(s.server.Failures(), QStringList());
    ASSERT_EQ(s.server.DataReceived().size(), 1u);
    EXPECT_TRUE(s.server.DataReceived()[0] == bytes);
    EXPECT_TRUE(s.server.IntruderReceived().isEmpty());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    const QByteArray log = s.LogFile();
    EXPECT_EQ(log.count("Data connection from 127.0.0.1 refused"), 1) << log.toStdString();
}

// A reply that never ends ("226-" lines every 100 ms, never the final "226 ") is no progress:
// the transfer ends at the stall time-out, and the client gives the session up.
TEST(HostileServer, AReplyThatNeverEndsCannotKeepTheTransferWaiting)
{
    FakeSession s(Dialogue({BinaryStorUpToGoAhead("STOR f"),
                            {ConnectData(), Reply("150 Ok to send data"), ReceiveData(),
                             Drip("226-Still writing your file", 100)}}));
    ASSERT_TRUE(s.loggedIn);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", RandomBytes(20000, 33))));
    ASSERT_TRUE(s.WaitSettled(5000));
    EXPECT_EQ(s.ftp.Transfer().state, State::Failed);
    EXPECT_EQ(s.ftp.Transfer().detail, "No progress for 0.4 seconds: no reply to STOR")
        << s.ftp.Transfer().detail.toStdString();
    // The drip ends only when the client closes the control connection.
    EXPECT_TRUE(s.server.WaitDone(5000));
    EXPECT_FALSE(s.ftp.ControlConnectionOpen());
    EXPECT_EQ(s.server.Failures(), QStringList());
}

// A STOR that is never answered: whatever comes after it, a later file is reported stored
// exactly when the server stored it.
TEST(HostileServer, AfterATimeOutNoLaterOutcomeIsWrong)
{
    const QByteArray second = RandomBytes(50000, 34);
    FakeSession s(Dialogue(
        {BinaryStorUpToGoAhead("STOR one"),
         {ExpectPort(), Reply("200 PORT command successful"), Expect("STOR two"), ConnectData(),
          Reply("150 Ok to send data"), ReceiveData(), Reply("226 Transfer complete")}}));
    ASSERT_TRUE(s.loggedIn);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR one", true, s.MakeFile("one", "never answered")));
    ASSERT_TRUE(s.WaitSettled(5000));
    EXPECT_EQ(s.ftp.Transfer().state, State::Failed);
    // The state of the control connection is unknown now: the session is given up.
    EXPECT_FALSE(s.ftp.ControlConnectionOpen());

    (void)s.ftp.FtpCommand("STOR two", true, s.MakeFile("two", second));
    ASSERT_TRUE(s.WaitSettled(5000));
    s.server.WaitDone(2000);
    const bool serverStoredIt = s.server.Done() && s.server.Failures().isEmpty() &&
                                !s.server.DataReceived().empty() &&
                                s.server.DataReceived().back() == second;
    EXPECT_EQ(s.ftp.Transfer().command, "STOR two");
    EXPECT_EQ(s.ftp.Transfer().state == State::Stored, serverStoredIt)
        << s.ftp.Transfer().detail.toStdString();
}

// The refusal of an earlier MKD arrives after the PORT went out: it must not close the
// listener of the upload.
TEST(HostileServer, ALateErrorReplyToAnEarlierCommandLeavesTheUploadAlone)
{
    FakeSession s({Expect("MKD a"), ExpectPort(), Reply("550 a: File exists"),
                   Reply("200 PORT command successful"), Expect("STOR a/f"), ConnectData(),
                   Reply("150 Ok to send data"), ReceiveData(), Reply("226 Transfer complete")});
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("MKD a", false);
    // Text mode, as after the login: no TYPE goes first, so PORT follows MKD at once.
    ASSERT_TRUE(s.ftp.FtpCommand("STOR a/f", false, s.MakeFile("f", "one\r\ntwo\r\n")));
    ASSERT_TRUE(s.WaitSettled());
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_EQ(s.server.Failures(), QStringList());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    ASSERT_EQ(s.server.DataReceived().size(), 1u);
    EXPECT_EQ(s.server.DataReceived()[0], "one\r\ntwo\r\n");
}

// The kernel takes megabytes at once; the server takes them in at about 1.6 MB/s, for much
// longer than the stall time-out. The upload is good, and nothing is sent until the server
// has confirmed it.
TEST(HostileServer, ASlowServerGetsTheWholeFileAndTheNextCommandWaitsForIt)
{
    const QByteArray slow = RandomBytes(4 * 1024 * 1024, 35);
    const QByteArray next = RandomBytes(70000, 36);
    FakeSession s(
        Dialogue({BinaryStorUpToGoAhead("STOR slow"),
                  {ConnectData(), Reply("150 Ok to send data"), ReceiveDataSlowly(16 * 1024, 10),
                   ExpectNoCommand(), Reply("226 Transfer complete")},
                  StoreDialogue("STOR next")}));
    ASSERT_TRUE(s.loggedIn);
    // Room for a loaded machine: the server must never look stalled here.
    s.SetStallMs(1000);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR slow", true, s.MakeFile("slow", slow)));
    ASSERT_TRUE(s.WaitSettled(30000));
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();

    ASSERT_TRUE(s.ftp.FtpCommand("STOR next", true, s.MakeFile("next", next)));
    ASSERT_TRUE(s.WaitSettled(30000));
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_EQ(s.server.Failures(), QStringList());
    ASSERT_EQ(s.server.DataReceived().size(), 2u);
    EXPECT_TRUE(s.server.DataReceived()[0] == slow);
    EXPECT_TRUE(s.server.DataReceived()[1] == next);
}

// The update run's wait for an outcome has a bound of its own: the transfer's stall time-out.
TEST(HostileServer, TheWaitForAnOutcomeEndsAtTheStallTimeOut)
{
    FakeSession s(Dialogue({BinaryStorUpToGoAhead("STOR f"),
                            {ConnectData(), Reply("150 Ok to send data"), ReceiveData(),
                             Drip("226-Still writing your file", 100)}}));
    ASSERT_TRUE(s.loggedIn);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", "x")));
    // Should the wait not end by itself, this ends it and the test fails.
    bool rescued = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, &rescue, [&] {
        rescued = true;
        s.ftp.CloseSession();
    });
    rescue.start(10000);
    s.ftp.AwaitTransfer(s.ftp.Transfer().serial);
    EXPECT_FALSE(rescued);
    EXPECT_EQ(s.ftp.Transfer().state, State::Failed);
    EXPECT_EQ(s.ftp.Transfer().detail, "No progress for 0.4 seconds: no reply to STOR");
}

// A command given from a handler that runs inside the upload's own waits (a Disconnect click
// while the file streams) cannot wait for that upload: it ends the upload at once instead.
TEST(HostileServer, ACommandFromInsideTheUploadEndsItAtOnce)
{
    FakeSession s(Dialogue({BinaryStorUpToGoAhead("STOR f"),
                            {ConnectData(), Reply("150 Ok to send data"),
                             ReceiveDataSlowly(64 * 1024, 10), Expect("QUIT")}}));
    ASSERT_TRUE(s.loggedIn);
    s.SetStallMs(5000);
    TransferRecord seenInHandler;
    int dataConnectedInHandler = -1;
    QTimer click;
    click.setSingleShot(true);
    QObject::connect(&click, &QTimer::timeout, &click, [&] {
        (void)s.ftp.FtpCommand("QUIT", true);
        seenInHandler = s.ftp.Transfer();
        dataConnectedInHandler = s.ftp.DataSocket().IsConnected();
    });
    QObject::connect(&s.ftp.DataSocket(), &Socket::Queued, &click, [&] {
        if (!click.isActive() && dataConnectedInHandler < 0)
            click.start(50);
    });
    ASSERT_TRUE(
        s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", RandomBytes(8 * 1024 * 1024, 37))));
    ASSERT_TRUE(s.WaitSettled(10000));
    ASSERT_TRUE(s.server.WaitDone(10000));
    EXPECT_EQ(s.server.Failures(), QStringList());
    EXPECT_EQ(seenInHandler.state, State::Failed);
    EXPECT_EQ(seenInHandler.detail, "Interrupted by QUIT");
    EXPECT_EQ(dataConnectedInHandler, 0);
    ASSERT_EQ(s.server.DataReceived().size(), 1u);
    EXPECT_LT(s.server.DataReceived()[0].size(), 8 * 1024 * 1024);
}

// Quit (the Disconnect command) while an upload waits for a final reply that does not come:
// QUIT goes out and the control connection is closed by the time Quit returns; the upload
// fails, so its wait ends, and nothing more is sent.
TEST(HostileServer, QuitWhileAnUploadWaitsForItsReplyClosesAtOnce)
{
    FakeSession s(Dialogue({BinaryStorUpToGoAhead("STOR f"),
                            {ConnectData(), Reply("150 Ok to send data"), ReceiveData(),
                             Expect("QUIT"), AwaitClientClose()}}));
    ASSERT_TRUE(s.loggedIn);
    s.SetStallMs(20000); // the reply's wait would outlast the test
    ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", RandomBytes(64 * 1024, 41))));
    // The server has the whole file, and the client waits for the reply to its STOR.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto data = s.server.DataReceived();
            return data.size() == 1 && data[0].size() == 64 * 1024 && !s.server.DataConnected();
        },
        5000));
    QTest::qWait(50);
    ASSERT_EQ(s.ftp.Transfer().state, TransferRecord::State::Pending);

    s.ftp.Quit();
    EXPECT_FALSE(s.ftp.ControlConnectionOpen());
    EXPECT_EQ(s.ftp.Transfer().state, TransferRecord::State::Failed);
    EXPECT_EQ(s.ftp.Transfer().detail, "Interrupted by QUIT");
    ASSERT_TRUE(s.server.WaitDone(5000));
    EXPECT_EQ(s.server.Failures(), QStringList());
    EXPECT_EQ(s.Commands().last(), QString("QUIT"));
    EXPECT_FALSE(s.LogFile().contains("SendData Error"));
}

// A reply counts only at the step it belongs to: a greeting, a goodbye or a password prompt
// out of turn sends nothing, ends nothing, and the session goes on with the next command.
TEST(HostileServer, RepliesOutOfTurnMoveNoStep)
{
    const struct {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"greeting again", "220 Fake server ready again"},
        {"goodbye without QUIT", "221 Goodbye"},
        {"password asked again", "331 Password required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession s({Reply(c.reply), Pause(200), Expect("DELE gone.html"), Reply("250 Deleted")});
        ASSERT_TRUE(s.loggedIn);
        ASSERT_TRUE(s.WaitLines(4)); // 220, 331, 230 and the reply out of turn
        const Outcome<> deleted = s.ftp.DeleteFile("gone.html");
        EXPECT_TRUE(deleted) << deleted.Reason().toStdString();
        ASSERT_TRUE(s.server.WaitDone());
        EXPECT_EQ(s.server.Failures(), QStringList());
        EXPECT_EQ(s.server.Commands(), QStringList({"USER ann", "PASS pw", "DELE gone.html"}));
        EXPECT_TRUE(s.ftp.ControlConnectionOpen());
    }
}
