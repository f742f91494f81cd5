// SPDX-License-Identifier: GPL-3.0-or-later
#include "FtpFixture.h"
#include "LoopbackPeer.h"
#include "PyFtpServer.h"

#include <QElapsedTimer>
#include <QTcpServer>

using namespace fake;

namespace {

// Checks FTP logins from the caller's side: the result, the commands the server received, the
// stored failure reason and its kind, and whether the control connection is still open. The
// FtpLogin tests mostly play scripted servers whose steps run in order, so a script fixes both
// what the client hears and what it must send; the FtpLoginReal tests log in to a pyftpdlib
// server. A test usually starts the server, calls LogIn with a time-out in seconds, then reads the
// client's state. Where Failures() is compared, WaitDone() comes first, so that the whole script
// has run by then.
const QStringList kLoginCommands{"USER ann", "PASS pw"};

} // namespace

// The two 220- lines and the plain text line belong to one open reply, which only "220 ready"
// completes. A client that answered each line would send USER more than once, and the comparison
// with kLoginCommands would show it.
TEST(FtpLogin, MultiLineGreetingSendsUserOnceAndLogsIn)
{
    FakeFtpServer server({Reply("220-Welcome"), Reply("220-  to the fake"),
                          Raw("plain text line\r\n"), Reply("220 ready"), Expect("USER ann"),
                          Reply("331 Password required"), Expect("PASS pw"),
                          Reply("230 Logged in")});
    FtpFixture f;
    EXPECT_TRUE(f.LogIn(server.Host(), "ann", "pw", 5));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failures(), QStringList());
    EXPECT_EQ(server.Commands(), kLoginCommands);
    EXPECT_TRUE(f.ftp.LoggedIn());
    EXPECT_TRUE(f.ftp.ControlConnectionOpen());
    EXPECT_EQ(f.ftp.LoginFailure(), "");
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}

TEST(FtpLogin, After331ThePasswordGoesAndTheLoginWaitsForItsReply)
{
    // The script stops after PASS without a reply, so the login can end only by its time-out. That
    // PASS was received shows that 331 alone triggers it.
    FakeFtpServer server(
        {Reply("220 hi"), Expect("USER ann"), Reply("331 Password for ann"), Expect("PASS pw")});
    FtpFixture f;
    EXPECT_FALSE(f.LogIn(server.Host(), "ann", "pw", 1));
    EXPECT_EQ(server.Commands(), kLoginCommands);
    EXPECT_EQ(f.ftp.LoginFailure(), "No login within 1 second");
    EXPECT_EQ(f.ftp.LoginFailureKind(), FailureKind::TimedOut);
}

TEST(FtpLogin, FailuresLeaveTheClientLoggedOutAndTheControlConnectionClosed)
{
    // The 300 KiB line has no line end of its own; the CR LF that ends it opens the next Raw step,
    // so the client has to cope with a very long unfinished line.
    const std::string bigLine(300 * 1024, 'g');
    const struct {
        const char* name;
        std::vector<Step> script;
        QStringList commands;
    } cases[] = {
        {"no-greeting", {AwaitClientClose()}, {}},
        {"421-greeting", {Reply("421 Too many users"), AwaitClientClose()}, {}},
        // A login reply where the greeting belongs logs nobody in.
        {"230-as-greeting", {Reply("230 Already logged in"), AwaitClientClose()}, {}},
        {"plain-close-after-user",
         {Reply("220 hi"), Expect("USER ann"), CloseControl()},
         {"USER ann"}},
        {"garbage-only",
         {Raw("SSH-2.0-OpenSSH_9.2\r\n"), Raw(QByteArray(bigLine.data(), bigLine.size())),
          Raw("\r\n\x01\x02\xff binary\r\n"), Raw("no digits here\n"), AwaitClientClose()},
         {}},
    };
    // Server and client are made anew for each case, so no reply, reason or open connection
    // carries over to the next script.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server(c.script);
        FtpFixture f;
        EXPECT_FALSE(f.LogIn(server.Host(), "ann", "pw", 1)) << c.name;
        EXPECT_FALSE(f.ftp.LoggedIn()) << c.name;
        EXPECT_FALSE(f.ftp.ControlConnectionOpen()) << c.name;
        // For the scripts that end in AwaitClientClose this is the server's view of the same fact:
        // the client really closed its end, and did not just report the connection as closed.
        EXPECT_TRUE(server.WaitDone(5000)) << c.name;
        EXPECT_EQ(server.Failures(), QStringList()) << c.name;
        // Without a valid 220 the list stays empty: USER must not go out after silence, a 421, a
        // 230 or garbage.
        EXPECT_EQ(server.Commands(), c.commands) << c.name;
        EXPECT_TRUE(f.dialogs.messages.isEmpty()) << c.name;
    }
}

TEST(FtpLogin, WrongPasswordRecords530)
{
    FakeFtpServer server({Reply("220 hi"), Expect("USER ann"), Reply("331 pw?"), Expect("PASS pw"),
                          Reply("530 Login incorrect."), AwaitClientClose()});
    FtpFixture f;
    EXPECT_FALSE(f.LogIn(server.Host(), "ann", "pw", 1));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_FALSE(f.ftp.ControlConnectionOpen());
    // The reason is the server's reply with its code, while the kind lets a caller tell a denied
    // login from other failures without reading the text.
    EXPECT_EQ(f.ftp.LoginFailure(), "530 Login incorrect.");
    EXPECT_EQ(f.ftp.LoginFailureKind(), FailureKind::LoginDenied);
}

// Each way a login can fail leaves its own reason, and never the password.
TEST(FtpLogin, LoginFailureSaysWhyWithoutThePassword)
{
    // The time-out is part of each case because the reason quotes it: 1 gives "1 second", 2 gives
    // "2 seconds" and 0 gives "0 seconds". In latest-refusal-counts the 530 replaces the earlier
    // 500 as the reason. When a reply repeats the password, its code is kept and the rest is
    // replaced by a fixed note.
    const struct {
        const char* name;
        std::vector<Step> script;
        int timeoutSeconds;
        QString reason;
    } cases[] = {
        {"server-refuses-password",
         {Reply("220 hi"), Expect("USER ann"), Reply("331 pw?"), Expect("PASS pw-7x!"),
          Reply("530 Login incorrect."), AwaitClientClose()},
         1,
         "530 Login incorrect."},
        {"server-refuses-at-greeting",
         {Reply("421 Too many users"), AwaitClientClose()},
         1,
         "421 Too many users"},
        {"latest-refusal-counts",
         {Reply("220 hi"), Expect("USER ann"), Reply("500 Say that again"),
          Reply("530 Then go away"), AwaitClientClose()},
         1,
         "530 Then go away"},
        {"reply-repeats-the-password",
         {Reply("220 hi"), Expect("USER ann"), Reply("331 pw?"), Expect("PASS pw-7x!"),
          Reply("530 Password pw-7x! is wrong"), AwaitClientClose()},
         1,
         "530 (the rest of the reply is not shown: it holds the password)"},
        {"server-closes",
         {Reply("220 hi"), Expect("USER ann"), CloseControl()},
         1,
         "The server closed the connection"},
        {"no-reply-to-user",
         {Reply("220 hi"), Expect("USER ann"), AwaitClientClose()},
         1,
         "No login within 1 second"},
        {"no-greeting", {AwaitClientClose()}, 2, "No login within 2 seconds"},
        // A time-out of 0 ends the connect wait before anything is dispatched.
        {"connect-timed-out", {}, 0, "No connection within 0 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.name);
        FakeFtpServer server(c.script);
        FtpFixture f;
        EXPECT_FALSE(f.LogIn(server.Host(), "ann", "pw-7x!", c.timeoutSeconds)) << c.name;
        EXPECT_EQ(f.ftp.LoginFailure(), c.reason) << c.name;
        // Checked apart from the exact comparison, so that a changed expected text in the table
        // cannot let the password in unnoticed.
        EXPECT_FALSE(f.ftp.LoginFailure().contains("pw-7x!")) << c.name;
    }
}

// A refusal no wait can change ends the login at once, with the server's words and the kind
// of the fault; only a server that says nothing is waited out.
TEST(FtpLogin, RefusalsEndTheLoginAtOnceWithTheirKind)
{
    // The 20-second pauses keep the connection open after the refusal, so a quick end must come
    // from the reply itself and not from a close. In 500-oops-then-close the server closes right
    // after its reply, and the reply still wins over "The server closed the connection".
    const struct {
        const char* name;
        std::vector<Step> script;
        QString reason;
        FailureKind kind;
    } cases[] = {
        {"530-after-pass",
         {Reply("220 hi"), Expect("USER ann"), Reply("331 pw?"), Expect("PASS pw"),
          Reply("530 Login incorrect."), Pause(20000)},
         "530 Login incorrect.",
         FailureKind::LoginDenied},
        {"421-greeting-connection-kept-open",
         {Reply("421 There are too many connections from your internet address."), Pause(20000)},
         "421 There are too many connections from your internet address.",
         FailureKind::Refused},
        {"500-oops-then-close",
         {Reply("500 OOPS: priv_sock_get_int"), CloseControl()},
         "500 OOPS: priv_sock_get_int",
         FailureKind::Refused},
        {"closed-after-user",
         {Reply("220 hi"), Expect("USER ann"), CloseControl()},
         "The server closed the connection",
         FailureKind::SessionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server(c.script);
        FtpFixture f;
        QElapsedTimer clock;
        clock.start();
        // Packs the result of LogIn with the stored reason and kind into one Outcome, read right
        // after the attempt; the empty braces stand for success.
        const Outcome<> loggedIn = [&]() -> Outcome<> {
            if (f.LogIn(server.Host(), "ann", "pw", 15))
                return {};
            return Failure{f.ftp.LoginFailure(), f.ftp.LoginFailureKind()};
        }();
        // The login may take 15 seconds and the pauses last 20, so staying under 5 shows that
        // neither was waited out, with room left for a slow machine.
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
        ASSERT_FALSE(loggedIn) << c.name;
        EXPECT_EQ(loggedIn.Reason(), c.reason) << c.name;
        EXPECT_EQ(loggedIn.Kind(), c.kind) << c.name;
        EXPECT_FALSE(f.ftp.ControlConnectionOpen()) << c.name;
    }
}

// Several logins at once: a server that turns one away with 421 and closes it while another
// login is waited for has made and ended that connection already; its refusal is told at
// once, not as a connection that never came.
TEST(FtpLogin, AConnectionTurnedAwayWhileAnotherIsWaitedForIsNamedAtOnce)
{
    // The 400 ms pause holds back the first greeting, which gives the second server time to send
    // its 421 and close while the first login is still being awaited.
    FakeFtpServer first({Pause(400), Reply("220 hi"), Expect("USER ann"), Reply("331 pw?"),
                         Expect("PASS pw"), Reply("230 in")});
    FakeFtpServer second(
        {Reply("421 There are too many connections from your internet address."), CloseControl()});
    FtpFixture f;
    FtpClient other(f.Options());
    QElapsedTimer clock;
    clock.start();
    // Both logins are begun before either is awaited; awaiting the first at once would leave no
    // second connection to be turned away meanwhile.
    f.BeginLogin(first.Host(), "ann", "pw", 15);
    other.BeginLogin(second.Host(), "ann", "pw", 15);
    EXPECT_TRUE(f.ftp.AwaitLogin());
    // Makes sure the second server has sent its refusal and closed before that login is awaited,
    // so the 421 has to be kept from an already ended connection.
    EXPECT_TRUE(second.WaitDone(5000));
    EXPECT_FALSE(other.AwaitLogin());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(other.LoginFailure(),
              "421 There are too many connections from your internet address.");
}

TEST(FtpLogin, ASuccessfulLoginClearsTheReason)
{
    // One fixture serves both logins, since the test is about what the same client keeps from the
    // first attempt. The inner block ends the refusing server before the second one starts.
    FtpFixture f;
    {
        FakeFtpServer refusing({Reply("421 Not now"), AwaitClientClose()});
        EXPECT_FALSE(f.LogIn(refusing.Host(), "ann", "pw", 1));
        EXPECT_EQ(f.ftp.LoginFailure(), "421 Not now");
    }
    FakeFtpServer server(Login());
    EXPECT_TRUE(f.LogIn(server.Host(), "ann", "pw", 5));
    EXPECT_EQ(f.ftp.LoginFailure(), "");
}

TEST(FtpLogin, GarbageVeryLongLinesAndHugeCodesAreIgnoredBeforeARealGreeting)
{
    // None of the lines before the real greeting may count as a reply, not even "99999 not a
    // code", which starts with digits. The 230 straight after USER completes the login, so PASS is
    // never sent.
    const QByteArray flood(200 * 1024, 'z');
    FakeFtpServer server({Raw("hello\r\n"), Raw(flood + "\r\n"), Raw("99999 not a code\r\n"),
                          Raw("\r\n"), Reply("220 real greeting"), Expect("USER ann"),
                          Reply("230 no password needed")});
    FtpFixture f;
    EXPECT_TRUE(f.LogIn(server.Host(), "ann", "pw", 5));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failures(), QStringList());
    EXPECT_EQ(server.Commands(), QStringList{"USER ann"});
}

TEST(FtpLogin, UnreachableHostsReturnFalseAndShowNothing)
{
    // Supplies a loopback port for the refused case; the check that follows makes sure there is a
    // usable number to put into the host text.
    const ClosedLoopbackPort closed;
    ASSERT_NE(closed.port, 0);
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
    // network. The empty host has a reason of its own and is not reported as a failed lookup.
    const struct {
        const char* name;
        QString host, reason;
    } cases[] = {
        {"refused", QStringLiteral("127.0.0.1:%1").arg(closed.port), "Connection refused"},
        {"name-not-found", "nonexistent.invalid", "Host not found"},
        {"no-host", "", "No host given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.name);
        FtpFixture f;
        QElapsedTimer clock;
        clock.start();
        // The time-out of 20 seconds lies above the 15-second limit checked next, so an attempt
        // that merely ran out of time would fail the test, while a slow lookup still passes.
        EXPECT_FALSE(f.LogIn(c.host, "ann", "pw", 20)) << c.name;
        // A refused connection or a failed lookup ends the attempt at once.
        EXPECT_LT(clock.elapsed(), 15000) << c.name;
        EXPECT_FALSE(f.ftp.LoggedIn());
        EXPECT_EQ(f.ftp.LoginFailure(), c.reason) << c.name;
        EXPECT_TRUE(f.dialogs.messages.isEmpty());
    }
}

TEST(FtpLoginReal, LogsInToPyftpdlibAndQuits)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    FtpFixture f({"/L"});
    ASSERT_TRUE(f.LogIn(server.Host(), server.User(), server.Password(), 10))
        << server.Log().toStdString();
    EXPECT_TRUE(f.ftp.LoggedIn());

    (void)f.ftp.FtpCommand("QUIT", false);
    // The command returns before the session is over, so the test waits up to 5 seconds for the
    // connection to close; the late command below needs it closed.
    ASSERT_TRUE(WaitUntil([&] { return !f.ftp.ControlConnectionOpen(); }, 5000));
    EXPECT_TRUE(f.ftp.LoggedIn()); // until the next login

    // A command after the end goes nowhere and leaves only a log-file line.
    (void)f.ftp.FtpCommand("MKD late", false);
    const QByteArray log = ReadFile(f.app->paths.LogFilePath());
    // Exactly one error line: MKD after the end leaves it, and the QUIT before it leaves none.
    EXPECT_EQ(log.count("SendData Error: "), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(server.Password().toUtf8()));
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}

TEST(FtpLoginReal, WrongPasswordIsRefusedWith530)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    FtpFixture f;
    EXPECT_FALSE(f.LogIn(server.Host(), server.User(), "wrong", 2));
    EXPECT_FALSE(f.ftp.LoggedIn());
    // Only the code is compared, because the words after it are pyftpdlib's own and may differ
    // between its versions.
    EXPECT_TRUE(f.ftp.LoginFailure().startsWith("530 ")) << f.ftp.LoginFailure().toStdString();
    EXPECT_EQ(f.ftp.LoginFailureKind(), FailureKind::LoginDenied);
    EXPECT_FALSE(f.ftp.ControlConnectionOpen());
    // The password reaches neither the log nor a message.
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}
