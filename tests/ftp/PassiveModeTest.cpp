// SPDX-License-Identifier: GPL-3.0-or-later
#include "FtpFixture.h"
#include "TraceCapture.h"
#include "ftp/FtpSession.h"

using namespace fake;
using State = TransferRecord::State;

namespace {

// A client logged in to a scripted server with the [connection] mode given.
struct ModeSession : FtpFixture {
    // Short, so that tests with a silent server end soon. The active mode test finds this value
    // again in its message as "0.4 seconds".
    static constexpr int kStallMs = 400;
    FakeFtpServer server;
    bool loggedIn = false;

    // The server gets its whole script, the login and then the test's steps, before the client
    // connects, and the mode and stall time are set before the login. The result of the login is
    // kept in a member because gtest's ASSERT macros cannot be used in a constructor; each test
    // asserts it first.
    ModeSession(ConnectionSettings::Mode mode, std::vector<Step> afterLogin)
        : server(Dialogue({Login(), afterLogin}))
    {
        app->extensions.connection.mode = mode;
        stallMs = kStallMs;
        loggedIn = LogIn(server.Host(), "ann", "pw", 5);
    }
    // Skips the two commands of the login, so the expected lists in the tests begin with TYPE I.
    QStringList Commands() const { return server.Commands().mid(2); }
};

constexpr auto kPassive = ConnectionSettings::Mode::Passive;
constexpr auto kActive = ConnectionSettings::Mode::Active;

// The server's side of one passive upload after the passive reply.
std::vector<Step> PassiveStore(const QByteArray& storLine)
{
    // The data connection is accepted before STOR is expected, which is the order the client keeps
    // in passive mode: connect first, then name the file.
    return {AcceptData(), Expect(storLine), Reply("150 Ok to send data"), ReceiveData(),
            Reply("226 Transfer complete")};
}

} // namespace

TEST(PassiveMode, EpsvFirstAndTheFileGoesOverTheConnectionToTheServer)
{
    // 307200 + 5 = 307205 bytes, an odd number, so the file cannot end on the edge of a block
    // whose size is even.
    const QByteArray bytes = RandomBytes(300 * 1024 + 5, 41);
    ModeSession s(kPassive,
                  Dialogue({{Expect("TYPE I"), Reply("200 Binary"), Expect("EPSV"),
                             ReplyPassive("229 Entering Extended Passive Mode (|||{port}|)")},
                            PassiveStore("STOR f.bin")}));
    ASSERT_TRUE(s.loggedIn) << s.ftp.LoginFailure().toStdString();
    // True only says that the upload was started. How it ended stands in Transfer() once
    // WaitSettled returns; uploads that fail later also start with true.
    ASSERT_TRUE(s.ftp.FtpCommand("STOR f.bin", true, s.MakeFile("f.bin", bytes)));
    ASSERT_TRUE(s.WaitSettled());
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_TRUE(s.server.Failures().isEmpty()) << s.server.Failures().join("; ").toStdString();
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(s.server.DataReceived().size(), 1u);
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print the whole file, as
    // EXPECT_EQ would.
    EXPECT_TRUE(s.server.DataReceived()[0] == bytes);
    // The exact list also shows that no PASV was sent once EPSV had worked.
    EXPECT_EQ(s.Commands(), (QStringList{"TYPE I", "EPSV", "STOR f.bin"}));
}

// The address of a PASV reply is not believed: here it names a host of a private network (a
// server behind NAT) that does not exist; the data still goes to the server's own address.
TEST(PassiveMode, RefusedEpsvFallsBackToPasvWhoseAddressIsNotUsed)
{
    const QByteArray first = RandomBytes(70000, 42);
    const QByteArray second = "second file\r\n";
    // A PASV reply carries the port as two numbers, port = p1 * 256 + p2, so port 50000 would read
    // 195,80. Only these two may be used from the reply; the four numbers before them name hosts
    // this server is not on.
    ModeSession s(kPassive,
                  Dialogue({{Expect("TYPE I"), Reply("200 Binary"), Expect("EPSV"),
                             Reply("500 EPSV not understood"), Expect("PASV"),
                             ReplyPassive("227 Entering Passive Mode (10,254,1,2,{p1},{p2}).")},
                            PassiveStore("STOR one"),
                            // Once refused, EPSV is not asked again in this session.
                            {Expect("PASV"),
                             ReplyPassive("227 Entering Passive Mode (203,0,113,9,{p1},{p2})")},
                            PassiveStore("STOR two")}));
    ASSERT_TRUE(s.loggedIn);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR one", true, s.MakeFile("one", first)));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    // Checked between the two uploads, so it speaks of the first PASV reply, the one naming
    // 10.254.1.2. For the second reply the proof is that the bytes of "two" arrive.
    EXPECT_EQ(s.server.PassivePeer(), QHostAddress(QHostAddress::LocalHost));
    ASSERT_TRUE(s.ftp.FtpCommand("STOR two", true, s.MakeFile("two", second)));
    ASSERT_TRUE(s.WaitSettled());
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_TRUE(s.server.Failures().isEmpty()) << s.server.Failures().join("; ").toStdString();
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    ASSERT_EQ(s.server.DataReceived().size(), 2u);
    EXPECT_TRUE(s.server.DataReceived()[0] == first);
    EXPECT_TRUE(s.server.DataReceived()[1] == second);
    EXPECT_EQ(s.Commands(),
              (QStringList{"TYPE I", "EPSV", "PASV", "STOR one", "PASV", "STOR two"}));
}

TEST(PassiveMode, AReplyWithoutAUsablePortOrARefusedPasvFailsTheTransferWithoutItsCommand)
{
    // `replies` starts with the answer to EPSV. A reply without a usable port is quoted in full
    // behind the client's own words, whereas a refusal by the server becomes the detail unchanged.
    // Port 0 is well formed but cannot be connected to, and "(1,2,3)" has three numbers where PASV
    // needs six. The 502 leads on to PASV just as the 500 of the test before does.
    const struct {
        const char* name;
        std::vector<Step> replies;
        QString detail;
    } cases[] = {
        {"epsv-port-0",
         {Reply("229 Entering Extended Passive Mode (|||0|)")},
         "The server named no usable data port: 229 Entering Extended Passive Mode (|||0|)"},
        {"pasv-garbled",
         {Reply("502 no EPSV"), Expect("PASV"), Reply("227 Entering Passive Mode (1,2,3)")},
         "The server named no usable data port: 227 Entering Passive Mode (1,2,3)"},
        {"pasv-refused",
         {Reply("502 no EPSV"), Expect("PASV"), Reply("425 No passive mode")},
         "425 No passive mode"},
        // Nothing listens on port 1 of 127.0.0.1: the connection is refused at once.
        {"nothing-listens",
         {Reply("229 Entering Extended Passive Mode (|||1|)")},
         "Could not open the data connection: Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After the last reply the server listens for another 300 ms and expects silence, so a
        // STOR sent late, after the transfer was already given up, would be noticed too.
        ModeSession s(kPassive, Dialogue({{Expect("TYPE I"), Reply("200 Binary"), Expect("EPSV")},
                                          c.replies,
                                          {Pause(300), ExpectNoCommand()}}));
        ASSERT_TRUE(s.loggedIn);
        ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", "data")));
        ASSERT_TRUE(s.WaitSettled());
        EXPECT_EQ(s.ftp.Transfer().state, State::Failed);
        EXPECT_EQ(s.ftp.Transfer().detail, c.detail);
        // The transfer settles while the script may still be in its pause, so the script's
        // failures are complete only after this wait.
        ASSERT_TRUE(s.server.WaitDone());
        EXPECT_TRUE(s.server.Failures().isEmpty()) << s.server.Failures().join("; ").toStdString();
        EXPECT_FALSE(s.Commands().contains("STOR f"));
    }
}

TEST(ActiveMode, ADataConnectionThatNeverComesNamesFirewallsAndPassiveMode)
{
    // The two ways an active upload can end without a data connection: the server says nothing
    // more, or it reports that it could not connect. Both must lead to the same advice, so `start`
    // ends in "; " where the advice is joined on.
    const struct {
        const char* name;
        // The pause of 2000 ms is longer than the stall time of 400 ms, so in the first row it is
        // the client that gives up, not the server that moves on.
        std::vector<Step> afterStor;
        QString start;
    } cases[] = {
        {"go-ahead-then-nothing",
         {Reply("150 Ok to send data"), Pause(2000)},
         "No progress for 0.4 seconds: the server did not open the data connection; "},
        {"server-cannot-connect",
         {Reply("425 Can't open data connection")},
         "425 Can't open data connection; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client has named its port with PORT and the server has agreed, but no step of the
        // script opens a connection to it.
        ModeSession s(kActive, Dialogue({{Expect("TYPE I"), Reply("200 Binary"), ExpectPort(),
                                          Reply("200 PORT ok"), Expect("STOR f")},
                                         c.afterStor}));
        ASSERT_TRUE(s.loggedIn);
        ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", "data")));
        ASSERT_TRUE(s.WaitSettled(5000));
        const QString detail = s.ftp.Transfer().detail;
        EXPECT_EQ(s.ftp.Transfer().state, State::Failed);
        // The cause is checked word for word; of the advice only the two parts a user needs are
        // fixed, so its wording can change without breaking the test.
        EXPECT_TRUE(detail.startsWith(c.start)) << detail.toStdString();
        EXPECT_TRUE(detail.contains("firewall or NAT")) << detail.toStdString();
        EXPECT_TRUE(detail.contains("Mode=passive")) << detail.toStdString();
    }
}

TEST(PassiveMode, NoFirewallHintWhenThePassiveConnectionOpensButNoDataIsTaken)
{
    // The final 425 has the same text as in the active mode test. The difference is AcceptData:
    // the data connection did open, so a firewall cannot be the reason.
    ModeSession s(kPassive, {Expect("TYPE I"), Reply("200 Binary"), Expect("EPSV"),
                             ReplyPassive("229 (|||{port}|)"), AcceptData(), Expect("STOR f"),
                             Reply("425 Can't open data connection")});
    ASSERT_TRUE(s.loggedIn);
    ASSERT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", "data")));
    ASSERT_TRUE(s.WaitSettled(5000));
    // Compared as a whole, so anything added behind the server's words would fail here.
    EXPECT_EQ(s.ftp.Transfer().detail, "425 Can't open data connection");
}

// With confirmed pacing the file's bytes go out as soon as the passive data connection stands:
// this server reads the whole file before it gives its go-ahead, which a client that waits
// for the 150 never lives to see. A refusal after the data still fails the file, and a
// server that answers early data with 426 gets the plain order for the rest of the session.
TEST(PassiveMode, ConfirmedPacingSendsTheFileWithoutWaitingForTheGoAhead)
{
    const QByteArray bytes = RandomBytes(100 * 1024 + 3, 43);
    // The steps shared by all rows end at STOR. What follows in `afterStor` has ReceiveData first
    // each time, so the server gives no go-ahead until it has the file.
    const std::vector<Step> passive = {
        Expect("EPSV"), ReplyPassive("229 Entering Extended Passive Mode (|||{port}|)"),
        AcceptData(), Expect("STOR f.bin")};
    const struct {
        const char* name;
        // The first and the last row have the same server steps and differ only in this setting,
        // so the different end comes from the pacing alone.
        RunSettings::Pacing pacing;
        std::vector<Step> afterStor;
        // Having sent every byte does not make a file stored: in the second row all the data is
        // taken and the 553 after it still decides.
        State state;
        const char* detail;
    } cases[] = {
        {"confirmed-data-before-150",
         RunSettings::Pacing::Confirmed,
         {ReceiveData(), Reply("150 Ok to send data"), Reply("226 Transfer complete")},
         State::Stored,
         "226 Transfer complete"},
        {"confirmed-refused-after-the-data",
         RunSettings::Pacing::Confirmed,
         {ReceiveData(), Reply("553 Could not create file.")},
         State::Failed,
         "553 Could not create file."},
        {"fixed-waits-for-150",
         RunSettings::Pacing::Fixed,
         {ReceiveData(), Reply("150 Ok to send data"), Reply("226 Transfer complete")},
         State::Failed,
         "No progress for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script = {Expect("TYPE I"), Reply("200 Binary")};
        script.insert(script.end(), passive.begin(), passive.end());
        script.insert(script.end(), c.afterStor.begin(), c.afterStor.end());
        // ModeSession takes a mode but no pacing, so the fixture is set up by hand here, with both
        // settings made before the login.
        FtpFixture f;
        f.app->extensions.run.pacing = c.pacing;
        f.app->extensions.connection.mode = kPassive;
        FakeFtpServer server(Dialogue({Login(), script}));
        // This is what ends the Fixed row: the client waits for the 150 while the server waits for
        // the data, and neither would move again.
        f.SetStallMs(600);
        ASSERT_TRUE(f.LogIn(server.Host(), "ann", "pw", 5));
        ASSERT_TRUE(f.ftp.FtpCommand("STOR f.bin", true, f.MakeFile("f.bin", bytes)));
        ASSERT_TRUE(f.WaitSettled());
        EXPECT_EQ(f.ftp.Transfer().state, c.state) << f.ftp.Transfer().detail.toStdString();
        // Only the beginning is compared, because the stall message goes on with the time waited.
        EXPECT_TRUE(f.ftp.Transfer().detail.startsWith(c.detail))
            << f.ftp.Transfer().detail.toStdString();
        // Arrived bytes are compared only for a file that counts as stored; in the Fixed row the
        // client sends none before it gives up.
        if (c.state == State::Stored) {
            ASSERT_TRUE(server.WaitDone());
            ASSERT_EQ(server.DataReceived().size(), 1u);
            EXPECT_TRUE(server.DataReceived()[0] == bytes);
        }
    }
}

TEST(PassiveMode, AServerThatLosesEarlyDataGetsThePlainOrder)
{
    const QByteArray bytes = RandomBytes(5000, 44);
    FtpFixture f;
    f.app->extensions.run.pacing = RunSettings::Pacing::Confirmed;
    f.app->extensions.connection.mode = kPassive;
    // The first upload sends its data early and gets a 426. No step allows a second try of a.bin,
    // so the next commands must be those of b.bin. There the 200 ms pause comes before the 150,
    // which gives a client that still sent early time to do so.
    FakeFtpServer server(
        Dialogue({Login(),
                  {Expect("TYPE I"), Reply("200 Binary"), Expect("EPSV"),
                   ReplyPassive("229 (|||{port}|)"), AcceptData(), Expect("STOR a.bin"),
                   ReceiveData(), Reply("426 Connection closed; transfer aborted.")},
                  // The second upload waits for the go-ahead: the server reads nothing before it.
                  {Expect("EPSV"), ReplyPassive("229 (|||{port}|)"), AcceptData(),
                   Expect("STOR b.bin"), Pause(200), ExpectNoCommand(),
                   Reply("150 Ok to send data"), ReceiveData(), Reply("226 Transfer complete")}}));
    // Has to exist before the uploads begin, since the line counted at the end is written while
    // they run.
    TraceCapture trace("tolvane.ftp.debug=true");
    ASSERT_TRUE(f.LogIn(server.Host(), "ann", "pw", 5));
    ASSERT_TRUE(f.ftp.FtpCommand("STOR a.bin", true, f.MakeFile("a.bin", bytes)));
    ASSERT_TRUE(f.WaitSettled());
    // The 426 costs the file it answers; what was learnt from it helps only the uploads after it.
    EXPECT_EQ(f.ftp.Transfer().state, State::Failed);
    ASSERT_TRUE(f.ftp.FtpCommand("STOR b.bin", true, f.MakeFile("b.bin", bytes)));
    ASSERT_TRUE(f.WaitSettled());
    EXPECT_EQ(f.ftp.Transfer().state, State::Stored) << f.ftp.Transfer().detail.toStdString();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Failures().isEmpty()) << server.Failures().join("; ").toStdString();
    // The data of the failed a.bin was received too, so b.bin is the second entry.
    ASSERT_EQ(server.DataReceived().size(), 2u);
    EXPECT_TRUE(server.DataReceived()[1] == bytes);
    // Both uploads would arrive whole in either order of sending, so the trace is what tells them
    // apart: the line must appear for a.bin and not again for b.bin.
    EXPECT_EQ(trace.lines.filter("sending the file without waiting for the go-ahead").size(), 1)
        << trace.lines.join("\n").toStdString();
}

// The next upload's EPSV and STOR go out before the last one's 226 to a server whose greeting
// names one that reads its commands one after the other; any other server gets the next EPSV
// only after the 226. Each file is still decided by its own 226.
TEST(PassiveMode, ConfirmedPacingQueuesTheNextUploadOnlyForAServerThatTakesIt)
{
    const QByteArray first = RandomBytes(20000, 45);
    const QByteArray second = RandomBytes(30000, 46);
    // The script up to the moment the server has read all of a.bin but has answered neither 150
    // nor 226. What the client does in this gap is what the rows test, and the greeting is all
    // that differs before it.
    const auto login = [](const QByteArray& greeting) {
        return std::vector<Step>{
            Reply(greeting),     Expect("USER ann"),   Reply("331 pw?"),
            Expect("PASS pw"),   Reply("230 in"),      Expect("TYPE I"),
            Reply("200 Binary"), Expect("EPSV"),       ReplyPassive("229 (|||{port}|)"),
            AcceptData(),        Expect("STOR a.bin"), ReceiveData()};
    };
    // In the first row the EPSV for b.bin must arrive while a.bin still has no reply, and it is
    // answered only after "226 a stored". In the second row the server checks that 150 ms pass
    // without a command, and EPSV is expected only after the 226.
    const struct {
        const char* name;
        QByteArray greeting;
        std::vector<Step> afterFirstData;
    } cases[] = {
        {"vsftpd-queues",
         "220 (vsFTPd 3.0.3)",
         {Expect("EPSV"), Reply("150 Ok to send data"), Reply("226 a stored"),
          ReplyPassive("229 (|||{port}|)"), AcceptData(), Expect("STOR b.bin"), ReceiveData(),
          Reply("150 Ok to send data"), Reply("226 b stored")}},
        {"pyftpdlib-waits",
         "220 pyftpdlib 1.5.7 ready.",
         {Pause(150), ExpectNoCommand(), Reply("125 Data connection already open"),
          Reply("226 a stored"), Expect("EPSV"), ReplyPassive("229 (|||{port}|)"), AcceptData(),
          Expect("STOR b.bin"), ReceiveData(), Reply("125 Data connection already open"),
          Reply("226 b stored")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script = login(c.greeting);
        script.insert(script.end(), c.afterFirstData.begin(), c.afterFirstData.end());
        FakeFtpServer server(script);
        FtpFixture f;
        f.app->extensions.run.pacing = RunSettings::Pacing::Confirmed;
        f.app->extensions.connection.mode = kPassive;
        ASSERT_TRUE(f.LogIn(server.Host(), "ann", "pw", 5));
        FtpSession session(f.ftp, false);
        // Success gives a number for the upload, with which UploadSettled and UploadOutcome are
        // asked about it later. It says nothing yet about the file being stored.
        const Outcome<int> a = session.BeginUpload(f.MakeFile("a.bin", first), "a.bin");
        ASSERT_TRUE(a);
        // The run hands the next file over once the session can take it, or once the first
        // has its outcome.
        ASSERT_TRUE(WaitUntil(
            [&] { return session.CanBeginAnother() || session.UploadSettled(*a); }, 5000));
        // For pyftpdlib the wait above ends through UploadSettled, and even then the session does
        // not offer to take another file.
        EXPECT_EQ(session.CanBeginAnother(), QByteArray(c.name) == "vsftpd-queues");
        // Here the first upload is finished before the second begins. Its outcome is asked for
        // again below, so asking once must not use it up.
        if (!session.CanBeginAnother()) {
            EXPECT_TRUE(session.UploadOutcome(*a).Ok());
        }
        const Outcome<int> b = session.BeginUpload(f.MakeFile("b.bin", second), "b.bin");
        ASSERT_TRUE(b);
        // In the vsftpd row b.bin has already begun when this is asked, so the answer has to come
        // from the 226 of a.bin and not from a reply that belongs to b.bin.
        const Outcome<> storedA = session.UploadOutcome(*a);
        EXPECT_TRUE(storedA.Ok()) << storedA.Reason().toStdString();
        const Outcome<> storedB = session.UploadOutcome(*b);
        EXPECT_TRUE(storedB.Ok()) << storedB.Reason().toStdString();
        // The last reply belongs to the second file, which shows that the replies of the two
        // uploads were not mixed up.
        EXPECT_EQ(f.ftp.Transfer().serverReply, "226 b stored");
        ASSERT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Failures().isEmpty()) << server.Failures().join("; ").toStdString();
        ASSERT_EQ(server.DataReceived().size(), 2u);
        EXPECT_TRUE(server.DataReceived()[0] == first);
        EXPECT_TRUE(server.DataReceived()[1] == second);
    }
}

// The next upload queued behind one that waits for its 226, and the server then refuses or
// drops what was queued: the first file still counts by its own 226, the second fails with the
// reason and is never taken for stored, and no wait outlasts the server's answer.
TEST(PassiveMode, AQueuedUploadThatTheServerRefusesFailsAloneAndHoldsNothingUp)
{
    const QByteArray first = RandomBytes(20000, 47);
    const QByteArray second = RandomBytes(30000, 48);
    // The second EPSV is read before a.bin gets its 150 and 226, so b.bin is truly queued. Its
    // answer is still owed when this part ends, and each row begins with what the server does
    // instead of serving it.
    const std::vector<Step> upToTheQueuedEpsv = {Reply("220 (vsFTPd 3.0.3)"),
                                                 Expect("USER ann"),
                                                 Reply("331 pw?"),
                                                 Expect("PASS pw"),
                                                 Reply("230 in"),
                                                 Expect("TYPE I"),
                                                 Reply("200 Binary"),
                                                 Expect("EPSV"),
                                                 ReplyPassive("229 (|||{port}|)"),
                                                 AcceptData(),
                                                 Expect("STOR a.bin"),
                                                 ReceiveData(),
                                                 Expect("EPSV"),
                                                 Reply("150 Ok to send data"),
                                                 Reply("226 a stored")};
    const struct {
        const char* name;
        std::vector<Step> afterFirst;
        // Compared as a beginning, so that the client may add to the reason.
        const char* secondReason; // what the second upload's failure begins with
    } cases[] = {
        {"epsv-refused", {Reply("425 Cannot open passive port")}, "425 Cannot open passive port"},
        {"epsv-not-known",
         // A 5xx to the queued EPSV is asked again the older way, and that one is refused too.
         {Reply("500 EPSV not understood"), Expect("PASV"), Reply("425 No port free")},
         "425 No port free"},
        {"data-connection-dropped",
         {ReplyPassive("229 (|||{port}|)"), AcceptData(), CloseData(), Expect("STOR b.bin"),
          Reply("426 Connection closed; transfer aborted.")},
         ""},
        {"session-ends", {CloseControl()}, "The control connection closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server(Dialogue({upToTheQueuedEpsv, c.afterFirst}));
        FtpFixture f;
        f.app->extensions.run.pacing = RunSettings::Pacing::Confirmed;
        f.app->extensions.connection.mode = kPassive;
        // Far longer than the server needs to answer, so a wait that missed the answer would end
        // with "No progress" in the reason and be caught below.
        f.SetStallMs(5000);
        ASSERT_TRUE(f.LogIn(server.Host(), "ann", "pw", 5));
        FtpSession session(f.ftp, false);
        const Outcome<int> a = session.BeginUpload(f.MakeFile("a.bin", first), "a.bin");
        ASSERT_TRUE(a);
        // Unlike the test before, there is no way out through UploadSettled: the rows make sense
        // only if the session takes b.bin while a.bin is pending.
        ASSERT_TRUE(WaitUntil([&] { return session.CanBeginAnother(); }, 5000));
        // Must succeed in each row, since the server's refusal is not known yet; it shows only in
        // UploadOutcome.
        const Outcome<int> b = session.BeginUpload(f.MakeFile("b.bin", second), "b.bin");
        ASSERT_TRUE(b);

        // Holds even in the row where the control connection closes, because the 226 for a.bin
        // came before that.
        const Outcome<> storedA = session.UploadOutcome(*a);
        EXPECT_TRUE(storedA.Ok()) << storedA.Reason().toStdString();
        const Outcome<> storedB = session.UploadOutcome(*b);
        EXPECT_FALSE(storedB.Ok());
        EXPECT_TRUE(storedB.Reason().startsWith(c.secondReason)) << storedB.Reason().toStdString();
        // Decided by the server's answer, not by waiting out the stall time-out.
        EXPECT_FALSE(storedB.Reason().contains("No progress")) << storedB.Reason().toStdString();
        ASSERT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Failures().isEmpty()) << server.Failures().join("; ").toStdString();
        // At least one, not exactly one: a row that opens the second data connection may add an
        // entry for it. The first entry is a.bin either way.
        ASSERT_GE(server.DataReceived().size(), 1u);
        EXPECT_TRUE(server.DataReceived()[0] == first);
    }
}
