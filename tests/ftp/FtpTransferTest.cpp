// SPDX-License-Identifier: GPL-3.0-or-later
#include "FtpFixture.h"
#include "TraceCapture.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <sys/stat.h>

using namespace fake;
using State = TransferRecord::State;

using Session = FakeSession;

// Drives an FTP client through scripted dialogues with a fake server and checks what goes out,
// what arrives and how each transfer is recorded. A session logs in while it is built; the test
// then gives commands, and the event loop run by the waits plays both sides. The result of
// FtpCommand tells only whether the command was accepted, while success or failure appears in the
// transfer record once it settles. What the server noted is complete only when its script has
// ended, which WaitDone waits for. The last test reads the same dialogue from the client's trace.
TEST(FtpCommand, FirstBinaryStorIsPrecededByTypeIAndLaterOnesAreNot)
{
    const QByteArray first = LineEndBytes();
    const QByteArray second = RandomBytes(70000, 1);
    Session s(Dialogue({{Expect("TYPE I"), Reply("200 Switching to Binary mode.")},
                        StoreDialogue("STOR first.bin"),
                        StoreDialogue("STOR dir/second.bin"),
                        {Expect("TYPE A"), Reply("200 Switching to ASCII mode."), Expect("MKD new"),
                         Reply("257 \"new\" created")}}));
    // The login has already run in the constructor. ASSERT leaves the test here, because without a
    // login every later check would fail for the wrong reason.
    ASSERT_TRUE(s.loggedIn);

    // True means the command was taken on, not that the file is stored; a transfer that fails
    // later also starts with true here.
    EXPECT_TRUE(s.ftp.FtpCommand("STOR first.bin", true, s.MakeFile("first.bin", first)));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    EXPECT_EQ(s.ftp.Transfer().detail, "226 Transfer complete");
    EXPECT_EQ(s.ftp.Transfer().remoteName, "first.bin");

    EXPECT_TRUE(s.ftp.FtpCommand("STOR dir/second.bin", true, s.MakeFile("second.bin", second)));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    EXPECT_EQ(s.ftp.Transfer().serial, 2);

    // A text-mode command after binary transfers is parked behind TYPE A.
    EXPECT_TRUE(s.ftp.FtpCommand("MKD new", false));
    // MKD moves no data and leaves no outcome in the transfer record, so its arrival is seen by
    // waiting for the end of the server's script.
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_EQ(s.server.Failures(), QStringList());
    // An ASSERT, because the two lines below index the vector and must not run when a connection
    // is absent.
    ASSERT_EQ(s.server.DataReceived().size(), 2u);
    EXPECT_TRUE(s.server.DataReceived()[0] == first);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing all 70000 bytes, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(s.server.DataReceived()[1] == second);
    EXPECT_EQ(s.Commands().filter("PORT").size(), 2);
    // The first STOR waited behind its TYPE I, the second needed none, MKD waited for TYPE A.
    QStringList verbs;
    // Only the first word of each command is kept, so "STOR dir/second.bin" becomes "STOR" and the
    // port numbers, which differ from run to run, drop out of the comparison.
    for (const QString& command : s.Commands())
        verbs << command.section(' ', 0, 0);
    EXPECT_EQ(verbs, QStringList({"TYPE", "PORT", "STOR", "PORT", "STOR", "TYPE", "MKD"}));
}

// The server reports the address and port it read from the PORT line. The control connection runs
// over loopback, so the address is known in advance; the port is chosen at run time and can only
// be checked for being above zero.
TEST(FtpCommand, PortLineNamesTheListenerOnTheControlConnectionsAddress)
{
    Session s(Dialogue({{Expect("TYPE I"), Reply("200 ok")}, StoreDialogue("STOR a")}));
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR a", true, s.MakeFile("a", "x"));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.server.PortAddress(), QHostAddress("127.0.0.1"));
    EXPECT_GT(s.server.PortNumber(), 0);
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored);
}

TEST(FtpCommand, BinaryUploadGoesOutInBlocksOfBlockSize)
{
    Session s(Dialogue({{Expect("TYPE I"), Reply("200 ok")}, StoreDialogue("STOR big")}));
    ASSERT_TRUE(s.loggedIn);
    QList<qint64> sizes;
    // Connected before the command is given, since a signal emitted earlier would not be delivered
    // and the first block would go uncounted.
    QObject::connect(&s.ftp.DataSocket(), &Socket::Queued, &s.ftp.DataSocket(),
                     [&](qint64 n) { sizes << n; });
    // 64001 is two blocks of 32000 plus one byte, so the last block shows that a remainder goes
    // out at its own size, neither padded nor dropped.
    const QByteArray bytes = RandomBytes(64001, 3);
    (void)s.ftp.FtpCommand("STOR big", true, s.MakeFile("big", bytes));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(sizes, (QList<qint64>{32000, 32000, 1}));
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_TRUE(s.server.DataReceived().at(0) == bytes);
}

// An empty file still needs its data connection: opening and closing it is how the server learns
// that the file has no bytes. So the server must hold one entry for the connection with nothing in
// it, and the client must not announce a block of size 0.
TEST(FtpCommand, EmptyFileSendsNothingAndIsStoredOnTheServersReply)
{
    Session s(Dialogue({{Expect("TYPE I"), Reply("200 ok")}, StoreDialogue("STOR empty")}));
    ASSERT_TRUE(s.loggedIn);
    QList<qint64> sizes;
    QObject::connect(&s.ftp.DataSocket(), &Socket::Queued, &s.ftp.DataSocket(),
                     [&](qint64 n) { sizes << n; });
    (void)s.ftp.FtpCommand("STOR empty", true, s.MakeFile("empty", QByteArray()));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored);
    EXPECT_TRUE(sizes.isEmpty());
    ASSERT_TRUE(s.server.WaitDone());
    // at(0) throws if no data connection was made, so this line tells an empty upload from one
    // that never took place.
    EXPECT_TRUE(s.server.DataReceived().at(0).isEmpty());
}

TEST(FtpCommand, TextUploadSendsEachLineWithCrLf)
{
    // Mode false matches the type of a fresh login: no TYPE command at all.
    Session s(StoreDialogue("STOR notes.txt"));
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR notes.txt", false,
                           s.MakeFile("notes.txt", "one\r\ntwo\nthree\rlast"));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored);
    ASSERT_TRUE(s.server.WaitDone());
    // PORT as the very first command after the login proves that no TYPE went out.
    EXPECT_EQ(s.Commands().first().left(5), "PORT ");
    // The input ends its lines in three ways, CR LF, LF and CR, and its last line has no end at
    // all. Each comes out with exactly one CR LF: the pair after "one" is not doubled, and "last"
    // gains an end that the file does not have.
    EXPECT_EQ(s.server.DataReceived().at(0), "one\r\ntwo\r\nthree\r\nlast\r\n");
}

TEST(FtpCommand, AnyTwoHundredToTypeConfirmsTheRequestedType)
{
    // The reply's wording says nothing of "SET TO I"; the bytes must still go out unchanged.
    const QByteArray bytes = LineEndBytes();
    Session s(Dialogue({{Expect("TYPE I"), Reply("200 OK")}, StoreDialogue("STOR x.bin")}));
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR x.bin", true, s.MakeFile("x.bin", bytes));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_TRUE(s.server.DataReceived().at(0) == bytes);
}

// A hyphen after the code opens a multi-line reply, and the line with the same code and a space
// closes it, so the three pieces sent here are one go-ahead. A client that started on "150-" and
// again on "150 " would send the file twice or out of step, and the bytes would differ.
TEST(FtpCommand, MultiLineGoAheadStreamsTheFileOnce)
{
    const QByteArray bytes = RandomBytes(100000, 4);
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR m"),
               ConnectData(), Reply("150-Opening BINARY connection"), Raw(" for m\r\n"),
               Reply("150 go ahead"), ReceiveData(), Reply("226 done")});
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR m", true, s.MakeFile("m", bytes));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored);
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_TRUE(s.server.DataReceived().at(0) == bytes);
}

TEST(FtpCommand, GoAheadBeforeTheServerConnectsWaitsForTheDataConnection)
{
    const QByteArray bytes = RandomBytes(5000, 5);
    // ConnectData comes after the 150 and a pause, so the go-ahead finds no connection to write
    // to. The client has to remember it and start once the server connects; both events are
    // needed, in either order.
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"),
               Expect("STOR late"), Reply("150 Opening data connection"), Pause(100), ConnectData(),
               ReceiveData(), Reply("226 done")});
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR late", true, s.MakeFile("late", bytes));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_TRUE(s.server.DataReceived().at(0) == bytes);
}

TEST(FtpCommand, DataConnectionFromAnotherAddressIsRefusedAndTheServersIsTaken)
{
    const QByteArray bytes = RandomBytes(5000, 6);
    // The first connection comes from another loopback address, and the server's own follows after
    // a pause. The listener therefore has to stay open after a refusal; closing it after the first
    // connection would leave the upload without a way out.
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR s"),
               ConnectData("127.0.0.2"), Reply("150 go"), Pause(100), ConnectData(), ReceiveData(),
               Reply("226 done")},
              {"/L"});
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR s", true, s.MakeFile("s", bytes));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    EXPECT_EQ(s.ftp.DataListener().RefusedConnections(), 1);
    const QByteArray log = s.LogFile();
    EXPECT_EQ(log.count("Data connection from 127.0.0.2 refused: not from the server's address"), 1)
        << log.toStdString();
    ASSERT_TRUE(s.server.WaitDone());
    // The refused connection counts too: the server's connect succeeded before the client looked
    // at the address. Its entry comes first and stays empty, which shows that no byte of the file
    // went to it.
    ASSERT_EQ(s.server.DataReceived().size(), 2u);
    EXPECT_TRUE(s.server.DataReceived()[0].isEmpty());
    EXPECT_TRUE(s.server.DataReceived()[1] == bytes);
}

// Every way a transfer can go wrong settles its outcome as failed, with the server's reply
// or the reason, and the client goes on working.
TEST(FtpCommand, FailedTransfersSettleWithTheirReason)
{
    // Only "server-stops-reading" uses these 48 MiB. The size must exceed what the socket buffers
    // on both sides can hold; a small file would leave the client entirely, and the wait would
    // then be for the final reply instead of for a stalled upload.
    const QByteArray big = RandomBytes(48 * 1024 * 1024, 8);
    // Each script breaks off at the step that goes wrong. Where the server gave a reply, its text
    // is the reason, even when the control connection closes right after it, as with the 421;
    // where it gave none, the client's own words name what it was waiting for. The last case shows
    // that a 226 alone does not make a file stored: without a data connection nothing was sent.
    const struct {
        const char* name;
        std::vector<Step> script;
        QByteArray file;
        // Compared as a prefix, so the client may add to the reason. The 0.4 seconds in three of
        // the cases come from the session's stall limit, and changing that limit changes these
        // texts.
        QString detailStart;
    } cases[] = {
        {"type-refused",
         {Expect("TYPE I"), Reply("504 Type not implemented")},
         "x",
         "504 Type not implemented"},
        {"port-refused",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("500 Illegal PORT command")},
         "x",
         "500 Illegal PORT command"},
        {"stor-refused-550",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          Reply("550 Permission denied")},
         "x",
         "550 Permission denied"},
        {"cannot-open-data-425",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          Reply("425 Can't open data connection")},
         "x",
         "425 Can't open data connection"},
        {"local-error-451",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          ConnectData(), Reply("150 go"), ReceiveData(), Reply("451 Local error in processing")},
         "x",
         "451 Local error in processing"},
        {"service-closing-421",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          Reply("421 Timeout, closing control connection"), CloseControl()},
         "x",
         "421 Timeout, closing control connection"},
        {"control-plain-close-before-226",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          ConnectData(), Reply("150 go"), ReceiveData(), CloseControl()},
         "x",
         "The control connection closed"},
        {"data-connection-never-opened",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          Reply("150 Opening data connection")},
         "x",
         "No progress for 0.4 seconds: the server did not open the data connection"},
        {"no-reply-to-stor",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f")},
         "x",
         "No progress for 0.4 seconds: no reply to STOR"},
        {"server-stops-reading",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          ConnectData(), StopReadingData(), Reply("150 go")},
         big,
         "No progress for 0.4 seconds: the server took in no more data"},
        {"confirmed-without-data",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
          Reply("226 Transfer complete")},
         "x",
         "The server confirmed a file that was not sent: 226 Transfer complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, since a script can be played only once and some of them end
        // with the control connection closed.
        Session s(c.script);
        // A failing ASSERT leaves the whole test, not just this round of the loop, so the cases
        // after it do not run.
        ASSERT_TRUE(s.loggedIn) << c.name;
        // Even "type-refused" starts with true: the refusal comes from the server's reply, after
        // the command was accepted.
        EXPECT_TRUE(s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", c.file))) << c.name;
        ASSERT_TRUE(s.WaitSettled(20000)) << c.name;
        const TransferRecord& record = s.ftp.Transfer();
        EXPECT_EQ(record.state, State::Failed) << c.name;
        EXPECT_TRUE(record.detail.startsWith(c.detailStart))
            << c.name << ": " << record.detail.toStdString();
        // The data connection is gone, nothing was shown.
        EXPECT_FALSE(s.ftp.DataSocket().IsConnected()) << c.name;
        EXPECT_TRUE(s.dialogs.messages.isEmpty()) << c.name;
        EXPECT_EQ(s.server.Failures(), QStringList()) << c.name;
    }
}

TEST(FtpCommand, ServerClosingTheDataConnectionMidUploadKeepsItsReply)
{
    // The server reads nothing before it closes, so the close surely comes mid-upload.
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
               ConnectData(), StopReadingData(), Reply("150 go"), Pause(50), CloseData(),
               Reply("426 Connection closed; transfer aborted")});
    ASSERT_TRUE(s.loggedIn);
    // Adds up the bytes handed to the data socket, to tell a stopped upload from one that ran
    // through the whole file.
    qint64 queued = 0;
    QObject::connect(&s.ftp.DataSocket(), &Socket::Queued, &s.ftp.DataSocket(),
                     [&](qint64 n) { queued += n; });
    const QByteArray bytes = RandomBytes(48 * 1024 * 1024, 9);
    (void)s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", bytes));
    ASSERT_TRUE(s.WaitSettled(20000));
    EXPECT_EQ(s.ftp.Transfer().state, State::Failed);
    // The closed data connection can settle the transfer as failed before the 426 has been read
    // from the control connection. The reply is added to the record afterwards, so it needs a wait
    // of its own.
    ASSERT_TRUE(WaitUntil([&] { return !s.ftp.Transfer().serverReply.isEmpty(); }, 5000));
    EXPECT_EQ(s.ftp.Transfer().serverReply, "426 Connection closed; transfer aborted");
    // The upload stopped where the connection ended; the client goes on working.
    EXPECT_LT(queued, bytes.size());
    // Only the data connection was lost. The control connection has to outlive it, or one failed
    // file would end the whole session.
    EXPECT_TRUE(s.ftp.ControlConnectionOpen());
}

TEST(FtpCommand, StalledUploadNeverQueuesMoreThanTheBound)
{
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR f"),
               ConnectData(), StopReadingData(), Reply("150 go")});
    ASSERT_TRUE(s.loggedIn);
    // Holds the highest fill of the queue, read at each announced block; the fill at the end would
    // say nothing about peaks before it.
    qint64 mostQueued = 0;
    const Socket& data = s.ftp.DataSocket();
    QObject::connect(&data, &Socket::Queued, &data,
                     [&] { mostQueued = std::max(mostQueued, data.QueuedBytes()); });
    (void)s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", RandomBytes(48 * 1024 * 1024, 10)));
    ASSERT_TRUE(s.WaitSettled(20000));
    EXPECT_EQ(s.ftp.Transfer().state, State::Failed);
    // Without this the check below would pass even if no block had ever been queued.
    EXPECT_GT(mostQueued, 0);
    // One block above the bound is allowed, since a block added while the queue is just below the
    // bound carries it over. With blocks of 32000 and a queue one byte short of the bound, the
    // peak is the bound plus 31999.
    EXPECT_LE(mostQueued, Socket::kQueueBoundBytes + FtpClient::kBlockBytes);
}

// The file is opened once, when its command is given, and its bytes come from that open file:
// a name removed or replaced before the go-ahead changes nothing of what is sent.
TEST(FtpCommand, GoAheadSendsTheFileOpenedWithTheCommand)
{
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"),
               Expect("STOR gone"), ConnectData(), Reply("150 go"), ReceiveData(),
               Reply("226 done")});
    ASSERT_TRUE(s.loggedIn);
    const QString path = s.MakeFile("gone", "data");
    EXPECT_TRUE(s.ftp.FtpCommand("STOR gone", true, path));
    // The name has to go before the new file is made. Removing it leaves the opened file readable
    // through its descriptor, and the next line then creates a separate file; writing over the old
    // one would change the very bytes being sent.
    QFile::remove(path); // vanishes before the go-ahead
    s.MakeFile("gone", "other bytes put in its place");
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    ASSERT_EQ(s.server.DataReceived().size(), 1u);
    EXPECT_EQ(s.server.DataReceived()[0], QByteArray("data"));
}

// Commands on the control connection end at a line break, so "STOR a\nDELE b" would reach the
// server as two commands, the second one deleting a file. The refusal must come before the TYPE
// and PORT that a data command needs, so that the session stays as it was.
TEST(FtpCommand, CommandsWithLineBreaksOrNulAndUnreadableFilesAreRefusedBeforeAnythingIsSent)
{
    // The only command expected is the one given last, so anything sent for a refused command
    // arrives in its place.
    Session s({Expect("MKD fine"), Reply("257 created")});
    ASSERT_TRUE(s.loggedIn);
    QDir().mkpath(s.Path("adir"));
    // Opening a FIFO for reading would wait for a writer for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(s.Path("fifo")).constData(), 0600), 0);
    const struct {
        const char* name;
        // The NUL case is joined from pieces, because a QString made from a plain C string ends at
        // the first NUL and the rest of the name would be lost.
        QString command;
        QString file;
        // Marks the commands that move a file. They must leave a failed record even though nothing
        // was sent, so that a caller who looks only at the record learns of the refusal; the MKD
        // has no record to check.
        bool data;
    } cases[] = {
        {"cr-in-name", "STOR a\rDELE b", s.MakeFile("ok1", "x"), true},
        {"lf-in-name", "STOR a\nDELE b", s.MakeFile("ok2", "x"), true},
        {"nul-in-name", QString("STOR a") + QChar(0) + "b", s.MakeFile("ok3", "x"), true},
        {"lf-in-mkd", "MKD x\nDELE y", QString(), false},
        {"missing-file", "STOR missing", s.Path("no/such/file"), true},
        {"directory-as-file", "STOR adir", s.Path("adir"), true},
        {"fifo-as-file", "STOR fifo", s.Path("fifo"), true},
        {"no-file-given", "STOR nofile", QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<> sent = s.ftp.FtpCommand(c.command, true, c.file);
        EXPECT_FALSE(sent);
        EXPECT_FALSE(sent.Reason().isEmpty());
        if (c.data) {
            EXPECT_EQ(s.ftp.Transfer().state, State::Failed) << c.name;
            EXPECT_EQ(s.ftp.Transfer().command, c.command) << c.name;
        }
    }
    // Nothing of them reached the server; the next sound command does.
    EXPECT_TRUE(s.ftp.FtpCommand("MKD fine", false));
    ASSERT_TRUE(s.server.WaitDone());
    // The exact list also shows that the type is still that of the login: had a refused command
    // changed it, a TYPE A would stand before the MKD.
    EXPECT_EQ(s.Commands(), QStringList{"MKD fine"});
}

// FTP replies do not name their command, so they can only be matched by order: 250 belongs to CD,
// 550 to MKD and 200 to TYPE I. All three arrive when the STOR has already been given; taking the
// 550 for the upload's own would fail a file that is stored properly.
TEST(FtpCommand, RepliesToEarlierCommandsDoNotDecideTheUpload)
{
    // The update run gives CD and MKD without waiting; their replies come after the STOR.
    Session s(Dialogue(
        {{Expect("CD /www"), Expect("MKD www/a"), Expect("TYPE I"), Reply("250 Directory changed"),
          Reply("550 www/a: File exists"), Reply("200 Type set to I")},
         StoreDialogue("STOR www/a/x")}));
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("CD /www", false);
    (void)s.ftp.FtpCommand("MKD www/a", false);
    (void)s.ftp.FtpCommand("STOR www/a/x", true, s.MakeFile("x", "bytes"));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    EXPECT_EQ(s.ftp.Transfer().detail, "226 Transfer complete");
}

TEST(FtpCommand, ADataCommandGivenDuringATransferWaitsUntilTheServerHasConfirmedIt)
{
    // Both files have the same length and differ only in content, so a swap or a mix-up shows in
    // the comparison and not in the sizes.
    const QByteArray first = RandomBytes(3000, 12);
    const QByteArray second = RandomBytes(3000, 11);
    // After the data of "one" the server pauses and then checks that no command has come in. A
    // PORT sent before the 226 is noted as a failure, which the test reads below.
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR one"),
               ConnectData(), Reply("150 go for one"), ReceiveData(), Pause(150), ExpectNoCommand(),
               Reply("226 one stored"), ExpectPort(), Reply("200 ok"), Expect("STOR two"),
               ConnectData(), Reply("150 go for two"), ReceiveData(), Reply("226 two stored")});
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR one", true, s.MakeFile("one", first));
    // Waits until the server has the first STOR, so that the second is really given during a
    // transfer and not while the first is still being prepared.
    ASSERT_TRUE(WaitUntil([&] { return s.server.Commands().contains("STOR one"); }, 5000));
    // The caller moves on before "one" is confirmed; its PORT must wait for the 226.
    (void)s.ftp.FtpCommand("STOR two", true, s.MakeFile("two", second));
    ASSERT_TRUE(s.WaitSettled());
    // The record describes the latest data command. Success of "one" is therefore no longer
    // visible here and is shown by the bytes the server received.
    EXPECT_EQ(s.ftp.Transfer().command, "STOR two");
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_EQ(s.server.Failures(), QStringList());
    ASSERT_EQ(s.server.DataReceived().size(), 2u);
    EXPECT_TRUE(s.server.DataReceived()[0] == first);
    EXPECT_TRUE(s.server.DataReceived()[1] == second);
}

// Reply and data travel on separate connections, so nothing fixes which arrives first. Here the
// 226 comes before the first byte; a client that finished on the reply would leave an empty or
// partial file. The transfer may count as complete only when the data connection has closed as
// well.
TEST(FtpCommand, DownloadIsWrittenWholeEvenWhenTheReplyOvertakesTheData)
{
    const QByteArray bytes = RandomBytes(300000, 13);
    Session s({Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("RETR r"),
               ConnectData(), Reply("150 sending"), Reply("226 Transfer complete"), Pause(100),
               SendData(bytes), CloseData()});
    ASSERT_TRUE(s.loggedIn);
    const QString target = s.Path("download.bin");
    (void)s.ftp.FtpCommand("RETR r", true, target);
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    // Read right after settling, with no further wait, so the file must be written out in full by
    // the time the record says Stored.
    EXPECT_TRUE(ReadFile(target) == bytes);
}

// A local path given with LIST must be ignored, while the transfer itself still succeeds. The
// script starts at PORT because text mode needs no TYPE after the login.
TEST(FtpCommand, ListingDataIsNeverWrittenToTheLocalFile)
{
    Session s({ExpectPort(), Reply("200 ok"), Expect("LIST"), ConnectData(), Reply("150 here"),
               SendData("a.htm\r\nb.htm\r\n"), CloseData(), Reply("226 done")});
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("LIST", false, s.Path("not-written"));
    ASSERT_TRUE(s.WaitSettled());
    EXPECT_EQ(s.ftp.Transfer().state, State::Stored) << s.ftp.Transfer().detail.toStdString();
    EXPECT_FALSE(QFile::exists(s.Path("not-written")));
}

namespace {

// Both sessions of the trace test play this same upload, so the only difference between them is
// the logging rule.
std::vector<Step> OneUpload()
{
    return Dialogue({{Expect("TYPE I"), Reply("200 ok")}, StoreDialogue("STOR f")});
}

} // namespace

TEST(FtpTrace, EveryCommandAndReplyWithItsSerialOnlyWhenAskedFor)
{
    if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        GTEST_SKIP() << "QT_LOGGING_RULES is set and overrides the rules of this test";
    {
        // The braces matter: with parentheses, trace(QString()) would declare a function and
        // nothing would be captured. The enclosing block ends this capture and its session before
        // the second pair starts, so their lines cannot mix.
        TraceCapture trace{QString()};
        Session s(OneUpload());
        ASSERT_TRUE(s.loggedIn);
        (void)s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", "x"));
        ASSERT_TRUE(s.WaitSettled());
        EXPECT_EQ(trace.lines, QStringList()) << "the trace is off by default";
    }
    // Set up before the session, because the greeting and the login are traced while the session
    // is being built.
    TraceCapture trace("tolvane.ftp.debug=true");
    Session s(OneUpload());
    ASSERT_TRUE(s.loggedIn);
    (void)s.ftp.FtpCommand("STOR f", true, s.MakeFile("f", "x"));
    ASSERT_TRUE(s.WaitSettled());
    // Each text must equal a whole trace line, but their order is not checked. Lines of the login
    // carry #0; the TYPE sent on behalf of the first upload already carries #1, so all lines of
    // one transfer can be found by its serial.
    for (const char* line :
         {"#0 < 220 Fake server ready", "#0 > USER ann", "#0 > PASS ****", "#0 < 230 Logged in",
          "#1 > TYPE I", "#1 < 200 ok", "#1 > STOR f", "#1 < 150 Ok to send data",
          "#1 < 226 Transfer complete",
          // every change of step, with the transfer it belongs to
          "#0 step: connecting -> greeting", "#0 step: greeting -> user", "#0 step: user -> pass",
          "#0 step: pass -> ready", "#1 step: ready -> type", "#1 step: type -> port",
          "#1 step: port -> transfer", "#1 step: transfer -> awaiting the final reply",
          "#1 step: awaiting the final reply -> ready"})
        EXPECT_TRUE(trace.lines.contains(line)) << line << "\n"
                                                << trace.lines.join('\n').toStdString();
    // The port changes from run to run, so the line is matched by shape: six numbers separated by
    // commas, four for the address and two for the port.
    EXPECT_EQ(trace.lines.filter(QRegularExpression("^#1 > PORT \\d+(,\\d+){5}$")).size(), 1);
    // Searches every line for the text, not just the PASS command, so a password that slipped into
    // any other message would be found too.
    EXPECT_TRUE(trace.lines.filter("pw").isEmpty()) << trace.lines.join('\n').toStdString();
}
