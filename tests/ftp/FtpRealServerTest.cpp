// SPDX-License-Identifier: GPL-3.0-or-later
#include "FtpFixture.h"
#include "PyFtpServer.h"
#include "TraceCapture.h"

#include <QDir>
#include <QFileInfo>

using State = TransferRecord::State;

namespace {

struct RealSession : FtpFixture {
    PyFtpServer server;
    explicit RealSession(PyFtpServer::Options options = {},
                         ConnectionSettings::Mode mode = ConnectionSettings::Mode::Active)
        : server(std::move(options))
    {
        app->extensions.connection.mode = mode;
        if (server.IsRunning())
            loggedIn = LogIn(server.Host(), server.User(), server.Password(), 10);
    }
    bool loggedIn = false;

    // Gives the command and waits for the server's final word on it.
    TransferRecord Transfer(const QString& command, bool binary, const QString& file)
    {
        const Outcome<> sent = ftp.FtpCommand(command, binary, file);
        EXPECT_TRUE(sent) << sent.Reason().toStdString();
        EXPECT_TRUE(WaitSettled(30000)) << command.toStdString();
        return ftp.Transfer();
    }
    // A command without data, and the server's final reply to it.
    Outcome<QString> Command(const QString& command) { return ftp.AskServer(command, 2); }
};

#define ASSERT_LOGGED_IN(s)                                                                        \
    ASSERT_TRUE((s).server.IsRunning()) << (s).server.StartError().toStdString();                  \
    ASSERT_TRUE((s).loggedIn) << (s).server.Log().toStdString()

} // namespace

TEST(FtpRealServer, BinaryUploadsArriveByteForByte)
{
    RealSession s;
    ASSERT_LOGGED_IN(s);
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"line-ends-and-nul.bin", LineEndBytes()},
        {"five-megabytes.bin", RandomBytes(5 * 1024 * 1024 + 123, 21)},
        {"empty.bin", QByteArray()},
        {"one-block-exactly.bin", RandomBytes(32000, 22)},
    };
    for (const auto& file : files) {
        const TransferRecord record =
            s.Transfer(QString("STOR ") + file.name, true, s.MakeFile(file.name, file.bytes));
        EXPECT_EQ(record.state, State::Stored) << file.name << ": " << record.detail.toStdString();
        EXPECT_TRUE(record.detail.startsWith("226")) << record.detail.toStdString();
        const QByteArray stored = ReadFile(s.server.Path(file.name));
        EXPECT_EQ(stored.size(), file.bytes.size()) << file.name;
        EXPECT_TRUE(stored == file.bytes) << file.name;
    }
}

TEST(FtpRealServer, ASecondLoginAsksForBinaryAgain)
{
    // After a new login the server is back in ASCII, where pyftpdlib turns CR LF into LF.
    TraceCapture trace("tolvane.ftp.debug=true");
    RealSession s;
    ASSERT_LOGGED_IN(s);
    const QByteArray bytes = LineEndBytes();
    EXPECT_EQ(s.Transfer("STOR first.bin", true, s.MakeFile("a.bin", bytes)).state, State::Stored);
    s.ftp.Quit();
    // pyftpdlib 1.5.7, ending a session, drops the event registration of whatever socket now
    // has the number of that session's closed data socket; a second session that got the
    // number would hang. So the server finishes the first session before the second begins.
    ASSERT_TRUE(s.server.WaitForSessionsClosed(1, 5000));

    ASSERT_TRUE(s.LogIn(s.server.Host(), s.server.User(), s.server.Password(), 10))
        << s.server.Log().toStdString();
    EXPECT_EQ(s.Transfer("STOR second.bin", true, s.MakeFile("a.bin", bytes)).state, State::Stored);
    EXPECT_TRUE(ReadFile(s.server.Path("second.bin")) == bytes);
    // The new session starts in type A, so each session asked for binary once.
    EXPECT_EQ(trace.lines.filter("> TYPE I").size(), 2) << trace.lines.join('\n').toStdString();
}

TEST(FtpRealServer, MkdThenUploadIntoTheNewDirectory)
{
    RealSession s;
    ASSERT_LOGGED_IN(s);
    EXPECT_TRUE(s.Command("MKD site"));
    EXPECT_TRUE(s.Command("MKD site/news"));
    EXPECT_TRUE(QFileInfo(s.server.Path("site/news")).isDir());
    const QByteArray page = "<html><body>news</body></html>\r\n";
    EXPECT_EQ(s.Transfer("STOR site/news/index.htm", true, s.MakeFile("index.htm", page)).state,
              State::Stored);
    EXPECT_TRUE(ReadFile(s.server.Path("site/news/index.htm")) == page);

    // A directory that exists already is refused; the next upload is not affected.
    const Outcome<QString> again = s.Command("MKD site");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.Reason().startsWith("550")) << again.Reason().toStdString();
    EXPECT_EQ(s.Transfer("STOR site/b.htm", true, s.MakeFile("b.htm", "b")).state, State::Stored);
}

TEST(FtpRealServer, UploadIntoAReadOnlyDirectoryFailsWithTheServersReply)
{
    PyFtpServer::Options options;
    options.readOnlyDir = "locked";
    RealSession s(options);
    ASSERT_LOGGED_IN(s);
    const TransferRecord record = s.Transfer("STOR locked/x.htm", true, s.MakeFile("x.htm", "x"));
    EXPECT_EQ(record.state, State::Failed);
    EXPECT_TRUE(record.detail.startsWith("550")) << record.detail.toStdString();
    EXPECT_FALSE(QFile::exists(s.server.Path("locked/x.htm")));
    // The client goes on: the next upload elsewhere is stored.
    EXPECT_EQ(s.Transfer("STOR ok.htm", true, s.MakeFile("ok.htm", "ok")).state, State::Stored);
}

TEST(FtpRealServer, DownloadIsWrittenByteForByte)
{
    RealSession s;
    ASSERT_LOGGED_IN(s);
    const QByteArray bytes = RandomBytes(3 * 1024 * 1024 + 7, 23) + LineEndBytes();
    WriteFile(s.server.Path("remote.bin"), bytes);
    const QString target = s.Path("local-copy.bin");
    const TransferRecord record = s.Transfer("RETR remote.bin", true, target);
    EXPECT_EQ(record.state, State::Stored) << record.detail.toStdString();
    EXPECT_TRUE(ReadFile(target) == bytes);
}

TEST(FtpRealServer, PassiveAndActiveUploadsAndDownloadsArriveByteForByte)
{
    const struct {
        const char* name;
        ConnectionSettings::Mode mode;
        const char* dataCommand; // what the client sends for each data connection
    } modes[] = {
        {"active", ConnectionSettings::Mode::Active, "> PORT 127,0,0,1,"},
        {"passive", ConnectionSettings::Mode::Passive, "> EPSV"},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        TraceCapture trace("tolvane.ftp.debug=true");
        RealSession s({}, m.mode);
        ASSERT_LOGGED_IN(s);
        const QByteArray big = RandomBytes(4 * 1024 * 1024 + 17, 24);
        EXPECT_EQ(s.Transfer("STOR big.bin", true, s.MakeFile("big.bin", big)).state,
                  State::Stored);
        EXPECT_TRUE(ReadFile(s.server.Path("big.bin")) == big);
        const QByteArray odd = LineEndBytes();
        EXPECT_EQ(s.Transfer("STOR odd.bin", true, s.MakeFile("odd.bin", odd)).state,
                  State::Stored);
        EXPECT_TRUE(ReadFile(s.server.Path("odd.bin")) == odd);
        // Text mode: the lines go out with CR LF, which pyftpdlib stores as LF.
        EXPECT_EQ(s.Transfer("STOR t.txt", false, s.MakeFile("t.txt", "a\r\nb\nc")).state,
                  State::Stored);
        EXPECT_EQ(ReadFile(s.server.Path("t.txt")), QByteArray("a\nb\nc\n"));
        const QString copy = s.Path("copy.bin");
        EXPECT_EQ(s.Transfer("RETR big.bin", true, copy).state, State::Stored);
        EXPECT_TRUE(ReadFile(copy) == big);
        EXPECT_EQ(trace.lines.filter(m.dataCommand).size(), 4)
            << trace.lines.join('\n').toStdString();
        EXPECT_TRUE(trace.lines.filter("> PASV").isEmpty());
    }
}
