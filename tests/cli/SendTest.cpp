// SPDX-License-Identifier: GPL-3.0-or-later
// `tolvane --send` as a process, against a real FTP server on 127.0.0.1.
#include "RunDialogue.h"
#include "FakeFtpServer.h"
#include "SendFixture.h"
#include "SqlFile.h"
#include "base/EventWait.h"
#include "settings/PasswordProtection.h"
#include "settings/Profile.h"
#include "SettingsText.h"

#include <QElapsedTimer>

#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(SendCommand, PublishesThenFindsNothingToDo)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());

    const ProcessResult first = f.Run({"--send", "/l"});
    EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("DataSource connected"));
    EXPECT_TRUE(first.out.contains("FTP connected: " + f.server->Host()));
    EXPECT_EQ(first.out.count("Copy file: "), 3) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("FTP disconnected"));
    // Nothing but the program's own lines: no warning of Qt's reaches standard error.
    EXPECT_EQ(first.err, "");
    // Two files and the page went up.
    EXPECT_TRUE(
        first.out.endsWith("FTP disconnected\nSummary: 3 uploaded, 0 failed, 0 unchanged\n"))
        << first.out.toStdString();
    EXPECT_FALSE(first.out.contains("Nothing changed"));
    EXPECT_EQ(ReadFile(f.ServerPathOf("sub/page.html")), QByteArray("<html>page</html>\n"));
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.Template()));
    // Same store, same log file, same settings as the window uses.
    EXPECT_TRUE(QFileInfo(f.root.filePath("bin/tolvane.mdb")).isFile());
    // The store file alone, without its write-ahead log, holds both files' rows.
    QTemporaryDir backup;
    ASSERT_TRUE(QFile::copy(f.root.filePath("bin/tolvane.mdb"), backup.filePath("tolvane.mdb")));
    EXPECT_EQ(Sql(backup.filePath("tolvane.mdb")).Count(), 2);
    EXPECT_TRUE(ReadFile(f.root.filePath("bin/tolvane.LOG")).contains("\tCopy file: "));
    EXPECT_FALSE(
        ReadFile(f.root.filePath("config/tolvane.ini")).contains(f.server->Password().toUtf8()));

    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const ProcessResult second = f.Run({"--send"});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out.count("Copy file: "), 0) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains("Time slipped away..."));
    EXPECT_TRUE(second.out.endsWith(
        "FTP disconnected\nNothing changed\nSummary: 0 uploaded, 0 failed, 2 unchanged\n"))
        << second.out.toStdString();
}

// What the scan cannot list is a failure like a file that is not uploaded.
TEST(SendCommand, WhatTheScanCannotListGivesStatusOne)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    const QByteArray site = QFile::encodeName(f.Site());
    ASSERT_EQ(::close(::open(site + "/bad\xff.html", O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(::mkdir(site + "/d\xfe", 0755), 0);
    ASSERT_EQ(::close(::open(site + "/d\xfe/inner.html", O_CREAT | O_WRONLY, 0644)), 0);
    f.Settings(f.server->Host(), f.server->Password());

    const ProcessResult o = f.Run({"--send", "/L"});
    EXPECT_EQ(o.exitCode, 1) << o.out.toStdString() << o.err.toStdString();
    const QString prefix = "Not listed, the name is not valid UTF-8: " + f.Site() + "/";
    const QByteArray log = ReadFile(f.root.filePath("bin/tolvane.LOG"));
    for (const QString& line : {prefix + "bad\\xFF.html", prefix + "d\\xFE"}) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(o.err.contains("Tolvane: " + line + "\n")) << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(line + "\n")) << o.out.toStdString();
        EXPECT_EQ(log.count("\t" + line.toUtf8() + "\r\n"), 1) << log.toStdString();
    }
    // Everything else went up.
    EXPECT_EQ(ReadFile(f.ServerPathOf("sub/page.html")), QByteArray("<html>page</html>\n"));
    EXPECT_TRUE(o.out.endsWith("Summary: 3 uploaded, 2 failed, 0 unchanged\n"))
        << o.out.toStdString();
}

// A site folder that is gone stops --send before it logs in, and --dry-run with the same
// status, so that a cron job's status tells the two apart from a run that went well.
TEST(SendCommand, AMissingSiteDirectoryGivesStatusOneBeforeAnyLogin)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    const QString gone = f.root.filePath("gone/");
    f.Settings(f.server->Host(), f.server->Password(), gone);

    for (const QStringList& arguments :
         {QStringList{"--send"}, QStringList{"--send", "--dry-run"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProcessResult o = f.Run(arguments);
        EXPECT_EQ(o.exitCode, 1) << o.out.toStdString() << o.err.toStdString();
        const QString line = "Cannot read directory " + gone + ": No such file or directory";
        EXPECT_EQ(o.err, "Tolvane: " + line + "\n");
        EXPECT_FALSE(o.out.contains("Nothing changed")) << o.out.toStdString();
        EXPECT_FALSE(o.out.contains("FTP connected")) << o.out.toStdString();
    }
    EXPECT_EQ(f.Sessions(), 0) << f.server->Log().toStdString();
}

TEST(SendCommand, ALostConnectionNamesEveryFileNotSent)
{
    SendFixture f;
    WriteFile(f.Site() + "/sub/more.html", "<html>more</html>\n");
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());

    // The server goes away while the first file is under way.
    const std::unique_ptr<QProcess> p = f.Launch({"--send"});
    QByteArray out;
    const QDeadlineTimer deadline(120000);
    while (!out.contains("Copy file: ") && !deadline.hasExpired() &&
           p->waitForReadyRead(int(deadline.remainingTime())))
        out += p->readAllStandardOutput();
    ASSERT_TRUE(out.contains("Copy file: ")) << out.toStdString();
    f.server.reset();
    ASSERT_TRUE(p->waitForFinished(240000));
    out += p->readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());

    EXPECT_EQ(p->exitCode(), 1) << out.toStdString() << err.toStdString();
    EXPECT_EQ(out.count("Copy file: "), 1) << out.toStdString();
    // The first file's upload failed or was confirmed before the end; the two after it were
    // never sent.
    for (const char* rel : {"sub/more.html", "sub/page.html"})
        EXPECT_TRUE(err.contains("Tolvane: not uploaded: " + (f.Site() + "/" + rel).mid(1) +
                                 " (not sent, the connection was lost)\n"))
            << rel << err.toStdString();
    EXPECT_TRUE(err.contains("Tolvane: the connection to the server was lost during the run"));
    EXPECT_TRUE(out.contains(" failed, 0 unchanged\n")) << out.toStdString();
    // Three logins were tried before the run gave up, each said on standard output.
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(
            out.count(
                QString("FTP connection lost: logging in again (%1 of 3)\n").arg(attempt).toUtf8()),
            1)
            << out.toStdString();
    EXPECT_EQ(out.count("FTP login failed: "), 3) << out.toStdString();
}

// A session the server ends is taken up again under --send too: the lines say so, the file in
// flight goes once more at the end, and a run that got everything up ends with status 0.
TEST(SendCommand, ASessionTheServerEndsIsTakenUpAgain)
{
    std::vector<fake::Step> script = SessionStart(true, true);
    script += Stored("a.css");
    script += ClosedWith421("b.css");
    script += NewSession(false, true);
    script += Stored("c.css");
    script += Stored("b.css");
    FakeFtpServer server(std::move(script));
    SendFixture f;
    ASSERT_TRUE(QDir(f.Site()).removeRecursively());
    for (const char* rel : {"a.css", "b.css", "c.css"})
        WriteFile(f.Site() + "/" + rel, rel);
    WriteFile(f.SettingsFile(), SettingsText()
                                    .Server(server.Host(), "ann", "pw")
                                    .Site(f.Site() + "/")
                                    .Template(f.Template())
                                    .Unlisted("css")
                                    .Run("RemoteRoot", "/www")
                                    .Run("Pacing", "confirmed"));

    const std::unique_ptr<QProcess> p = f.Launch({"--send"});
    // The server lives in this process: its events are dispatched while the program runs.
    ASSERT_TRUE(WaitUntil([&] { return p->state() == QProcess::NotRunning; }, 120000));
    const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_EQ(server.Failures(), QStringList()) << out.toStdString();
    EXPECT_TRUE(server.Done()) << out.toStdString();
    EXPECT_TRUE(out.contains(
        "\nFTP connection lost: logging in again (1 of 3)\nFTP connected: " + server.Host() + "\n"))
        << out.toStdString();
    EXPECT_EQ(out.count("Copy file: "), 4) << out.toStdString();
    EXPECT_TRUE(out.contains("Summary: 3 uploaded, 0 failed, 0 unchanged\n")) << out.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    QStringList received;
    for (const QByteArray& bytes : server.DataReceived())
        received << QString::fromUtf8(bytes);
    received.sort();
    EXPECT_EQ(received, (QStringList{"a.css", "b.css", "c.css"}));
}

// A name made to look like a second line stays on its own line everywhere.
TEST(SendCommand, ControlCharactersInNamesAreEscapedOnEveryStream)
{
    SendFixture f;
    WriteFile(f.Site() + "/a.htm\r\nDELE index.html", "<html>forged</html>\n");
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());

    const ProcessResult o = f.Run({"--send", "/L"});
    EXPECT_EQ(o.exitCode, 1);
    const QString shown = f.Site() + "/a.htm\\r\\nDELE index.html";
    EXPECT_TRUE(o.out.contains("Skipped, the name holds a line break or NUL: " + shown + "\n"))
        << o.out.toStdString();
    EXPECT_TRUE(o.err.contains("Tolvane: not uploaded: " + shown +
                               " (Skipped, the name holds a line break or NUL: " + shown + ")\n"))
        << o.err.toStdString();
    const QString log = QString::fromLocal8Bit(ReadFile(f.root.filePath("bin/tolvane.LOG")));
    for (const QString& text : {o.out, o.err, log}) {
        EXPECT_FALSE(text.contains('\r' + QString("\nDELE"))) << text.toStdString();
        for (const QString& line : text.split('\n'))
            EXPECT_FALSE(line.startsWith("DELE")) << text.toStdString();
    }
    EXPECT_FALSE(f.server->Log().contains("DELE"));
}

TEST(SendCommand, ASecondRunAtTheSameTimeIsTurnedAway)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());

    // The second run starts while the first is inside its first upload's pause.
    const std::unique_ptr<QProcess> first = f.Launch({"--send"});
    QByteArray firstOut;
    const QDeadlineTimer deadline(120000);
    while (!firstOut.contains("Copy file: ") && !deadline.hasExpired() &&
           first->waitForReadyRead(int(deadline.remainingTime())))
        firstOut += first->readAllStandardOutput();
    ASSERT_TRUE(firstOut.contains("Copy file: ")) << firstOut.toStdString();
    const ProcessResult second = f.Run({"--send"});
    ASSERT_TRUE(first->waitForFinished(240000));
    firstOut += first->readAllStandardOutput();

    EXPECT_EQ(second.exitCode, 1) << second.out.toStdString() << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("Tolvane: Another Tolvane run is using " +
                                    f.root.filePath("bin/tolvane.mdb")))
        << second.err.toStdString();
    EXPECT_EQ(second.out.count("Copy file: "), 0) << second.out.toStdString();
    // The lock is looked at before the login: the second run cost the server nothing.
    EXPECT_FALSE(second.out.contains("FTP connected")) << second.out.toStdString();
    EXPECT_EQ(f.Sessions(), 1) << f.server->Log().toStdString();
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    EXPECT_EQ(firstOut.count("Copy file: "), 3) << firstOut.toStdString();
    // Each file and the page went up once.
    EXPECT_EQ(f.server->Log().count("STOR "), 3) << f.server->Log().toStdString();
}

TEST(SendCommand, FailedLoginGivesStatusOneAndTheReasonEverywhere)
{
    const struct {
        const char* name;
        bool wrongPassword;
        bool unreachable;
        QString reason;
    } cases[] = {
        {"wrong-password", true, false, "530 Authentication failed."},
        {"unreachable-host", false, true, "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendFixture f;
        ASSERT_TRUE(f.server->IsRunning());
        // Port 1 on loopback: nothing listens there, so the connection is refused at once.
        const QString host = c.unreachable ? "127.0.0.1:1" : f.server->Host();
        f.Settings(host, c.wrongPassword ? "not-the-password" : f.server->Password());
        QElapsedTimer clock;
        clock.start();
        const ProcessResult o = f.Run({"--send", "/L"});
        // A refusal ends the login at once: well inside the 15 seconds a silent server gets
        // (pyftpdlib itself holds its 530 back for 3).
        EXPECT_LT(clock.elapsed(), 10000) << c.name;
        EXPECT_EQ(o.exitCode, 1) << c.name << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("Tolvane: cannot log in to " + host + ": " + c.reason + "\n"))
            << c.name << o.err.toStdString();
        EXPECT_TRUE(o.out.contains("FTP login failed: " + c.reason + "\n")) << o.out.toStdString();
        const QByteArray log = ReadFile(f.root.filePath("bin/tolvane.LOG"));
        EXPECT_EQ(log.count("\tFTP login failed: " + c.reason.toUtf8() + "\r\n"), 1)
            << log.toStdString();
        EXPECT_FALSE(o.out.contains("Copy file: ")) << c.name;
        EXPECT_FALSE((o.out + o.err + log).contains("not-the-password")) << c.name;
    }
}

TEST(SendCommand, RefusedUploadIsNamedAndGivesStatusOne)
{
    SendFixture f;
    f.server.reset();
    PyFtpServer::Options options;
    options.readOnlyDir = (f.Site() + "/sub").mid(1);
    f.server = std::make_unique<PyFtpServer>(options);
    QDir(f.server->Root()).mkpath("www/news");
    ASSERT_TRUE(f.server->IsRunning());
    f.Settings(f.server->Host(), f.server->Password());

    const ProcessResult o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.err.contains("Tolvane: not uploaded: " + (f.Site() + "/sub/page.html").mid(1)))
        << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Upload failed: ")) << o.out.toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf("index.html")), QByteArray("<html>home</html>\n"));
}

// An upload the server confirmed but the store could not record is on the site, yet the next
// run sends it again: the run says so and ends with status 1.
TEST(SendCommand, AnUploadTheStoreCannotRecordGivesStatusOne)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());
    const ProcessResult first = f.Run({"--send"});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();

    // The store refuses the new file's row, as a full disk would.
    WriteFile(f.Site() + "/sub/new.html", "<html>new</html>\n");
    Sql(f.root.filePath("bin/tolvane.mdb"))
        .Exec("CREATE TRIGGER refuse BEFORE INSERT ON page WHEN NEW.file LIKE '%/new.html' "
              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const ProcessResult second = f.Run({"--send"});
    EXPECT_EQ(second.exitCode, 1) << second.out.toStdString() << second.err.toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf("sub/new.html")), QByteArray("<html>new</html>\n"));
    EXPECT_TRUE(second.out.contains("Uploaded, but not recorded in the store: " + f.Site() +
                                    "/sub/new.html: database or disk is full"))
        << second.out.toStdString();
    EXPECT_EQ(second.err, "Tolvane: uploaded, but not recorded in the store: " + f.Site() +
                              "/sub/new.html (database or disk is full); the next run uploads "
                              "it again\n");
    EXPECT_TRUE(second.out.endsWith("Summary: 2 uploaded, 0 failed, 2 unchanged\n"))
        << second.out.toStdString();

    // Once the store takes rows again, the next run sends the file once more and records it.
    Sql(f.root.filePath("bin/tolvane.mdb")).Exec("DROP TRIGGER refuse");
    ASSERT_TRUE(f.server->WaitForSessionsClosed(2));
    const ProcessResult third = f.Run({"--send"});
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
    EXPECT_EQ(third.out.count("Copy file: "), 2) << third.out.toStdString(); // the file, the page
    EXPECT_EQ(Sql(f.root.filePath("bin/tolvane.mdb")).Count(), 3);
}

TEST(SendCommand, TemplateWithoutMarkerLineGivesStatusOne)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    f.Settings(f.server->Host(), f.server->Password());
    const QByteArray noMarker = "<html><body>\n<p>news</p>\n</body></html>\n";
    WriteFile(f.Template(), noMarker);

    const ProcessResult o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 1) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(
        o.out.contains("What's new page has no <!--changes--> line: " + f.Template() + "\n"))
        << o.out.toStdString();
    EXPECT_TRUE(o.err.contains("Tolvane: the what's-new page was not published"))
        << o.err.toStdString();
    // The files went up; the template and the server have no page of this run.
    EXPECT_EQ(ReadFile(f.ServerPathOf("sub/page.html")), QByteArray("<html>page</html>\n"));
    EXPECT_EQ(ReadFile(f.Template()), noMarker);
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/news/whatsnew.html")));
}

TEST(SendCommand, StoreThatCannotBeOpenedGivesStatusOne)
{
    SendFixture f;
    f.Settings(f.server->Host(), f.server->Password());
    WriteFile(f.root.filePath("bin/tolvane.mdb"), "Standard Jet DB, not an SQLite file at all");
    const ProcessResult o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.err.contains("tolvane.mdb")) << o.err.toStdString();
    EXPECT_EQ(ReadFile(f.root.filePath("bin/tolvane.mdb")),
              QByteArray("Standard Jet DB, not an SQLite file at all"));
}

TEST(SendCommand, HelpVersionAndUsageErrors)
{
    SendFixture f;
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* inOut;
        const char* inErr;
    } cases[] = {
        {"help", {"--help"}, 0, "--send", ""},
        {"version", {"--version"}, 0, TOLVANE_VERSION, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult o = f.Run(c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(o.out.contains(c.inOut)) << c.name << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(c.inErr)) << c.name << o.err.toStdString();
    }
}

// A usage error is one line that says what was wrong and one that says where to read on;
// nothing goes to standard output.
TEST(SendCommand, AUsageErrorIsOneLineAndAPointerToTheHelp)
{
    SendFixture f;
    const struct {
        const char* name;
        QStringList arguments;
        const char* firstLine;
    } cases[] = {
        {"unknown-option", {"--bogus"}, "tolvane: unknown option '--bogus'"},
        {"conflicting-options",
         {"--send", "--version"},
         "tolvane: --send, --help and --version exclude each other"},
        {"quiet-without-send", {"-q"}, "tolvane: --quiet goes with --send"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult o = f.Run(c.arguments);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.out, QString());
        EXPECT_EQ(o.err, QString(c.firstLine) + "\nTry 'tolvane --help'.\n");
    }
}

TEST(SendCommand, InstalledProgramKeepsStoreAndLogFileInTheDataDirectory)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());
    f.dataHome = f.root.filePath("data");
    f.ordinary = true;
    QDir().mkpath(f.dataHome);
    // The program's folder is read-only, as /usr/bin is to its users; the rest is theirs.
    for (const QString& dir :
         {f.root.path(), f.root.filePath("config"), f.root.filePath("tmp"), f.dataHome})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(f.root.filePath("bin")).constData(), 0555), 0);
    const QString store = f.dataHome + "/tolvane/tolvane.mdb";

    const ProcessResult help = f.Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("store          " + store)) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(f.root.filePath("bin") + " is not writable"));
    EXPECT_FALSE(QFileInfo::exists(f.dataHome + "/tolvane")) << "--help made the folder";

    const ProcessResult sent = f.Run({"--send", "/L"});
    EXPECT_EQ(sent.exitCode, 0) << sent.out.toStdString() << sent.err.toStdString();
    EXPECT_EQ(sent.out.count("Copy file: "), 3) << sent.out.toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf("sub/page.html")), QByteArray("<html>page</html>\n"));
    EXPECT_TRUE(QFileInfo(store).isFile());
    EXPECT_TRUE(ReadFile(f.dataHome + "/tolvane/tolvane.LOG").contains("\tCopy file: "));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.dataHome + "/tolvane").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(QDir(f.root.filePath("bin")).entryList(QDir::Files),
              (QStringList{"tolvane", "tolvane-window.so"}));

    // The second run finds the store it made and has nothing to send.
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const ProcessResult again = f.Run({"--send"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.out.count("Copy file: "), 0) << again.out.toStdString();
}

TEST(SendCommand, PasswordThatCannotBeOpenedGivesStatusOneWithoutALogin)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    f.Settings(f.server->Host(), f.server->Password());
    // The password sealed under someone else's key; this account has a key of its own.
    const QString sealed =
        PasswordProtection::Protect(f.server->Password(), f.root.filePath("other.key"))
            .text.value_or("");
    ASSERT_FALSE(sealed.isEmpty());
    const QString ini = f.root.filePath("config/tolvane.ini");
    ASSERT_TRUE(Profile::WritePrivateProfileString("options", "PassWord", sealed, ini));
    ASSERT_TRUE(PasswordProtection::Protect("own", f.root.filePath("config/tolvane.key")).text);

    const ProcessResult o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("Tolvane: Not logging in: the saved password in " + ini +
                               " cannot be read: it was protected with another key"))
        << o.err.toStdString();
    EXPECT_EQ(o.err.count("Tolvane: "), 1) << o.err.toStdString(); // one message, nothing more
    EXPECT_FALSE(o.out.contains("FTP connected")) << o.out.toStdString();
    EXPECT_FALSE(f.server->Log().contains("USER")) << f.server->Log().toStdString();
    EXPECT_EQ(Profile::GetValue(ReadFile(ini), "options", "PassWord"), sealed); // kept for later
}

TEST(SendCommand, SiteAndTemplateGivenUnderHome)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    f.home = f.root.path();
    const QString ini = f.root.filePath("config/tolvane.ini");
    WriteFile(ini, SettingsText()
                       .Server(f.server->Host(), f.server->User(), f.server->Password())
                       .Site("~/site")
                       .Template("~/template.html"));

    const ProcessResult o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Copy file: " + f.Site() + "/index.html")) << o.out.toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf("sub/page.html")), QByteArray("<html>page</html>\n"));
    EXPECT_TRUE(ReadFile(f.Template()).contains("page.html"));
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.Template()));
    // The file keeps the user's form, with the separator the run adds.
    EXPECT_EQ(Profile::GetValue(ReadFile(ini), "options", "DataPad"), QString("~/site/"));
    EXPECT_EQ(Profile::GetValue(ReadFile(ini), "options", "localwhatsnew"),
              QString("~/template.html"));
}

// Started without a display, the window says so in one line and points to --send; it does not
// abort with Qt's lines.
TEST(WindowOption, WithoutADisplayOneLineSuggestsSend)
{
    SendFixture f;
    const struct {
        const char* name;
        QString display; // empty: none at all
    } cases[] = {
        {"no-display", ""},
        // Nothing listens on this one: connecting to it fails at once.
        {"display-that-cannot-be-reached", ":9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        QProcessEnvironment env = f.Environment();
        if (!c.display.isEmpty())
            env.insert("DISPLAY", c.display);
        p.setProcessEnvironment(env);
        p.start(f.Bin(), {});
        ASSERT_TRUE(p.waitForFinished(60000)) << c.name;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(p.exitCode(), 1) << c.name;
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
                  "tolvane: the window cannot be opened, no display can be reached; to publish "
                  "without a window, start tolvane --send\n")
            << c.name;
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray()) << c.name;
    }
}

// A symbolic link under another name is the program itself: its name changes no file name
// and no text. (A copy under another name is another program:
// SiteNameNamesTheSettingsStoreAndLogFile and the window's tests cover the names a base name
// gives.)
TEST(SendCommand, ALinkUnderAnotherNameIsTheProgramItself)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());
    // The link lives elsewhere, as one in ~/bin would.
    QDir().mkpath(f.root.filePath("links"));
    const QString link = f.root.filePath("links/publish");
    ASSERT_TRUE(QFile::link(f.Bin(), link));

    const auto run = [&](const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(f.Environment());
        p.start(link, arguments);
        EXPECT_TRUE(p.waitForFinished(240000));
        return ProcessResult{p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                             QString::fromLocal8Bit(p.readAllStandardError())};
    };
    const ProcessResult version = run({"--version"});
    EXPECT_EQ(version.out, "tolvane (Tolvane) " TOLVANE_VERSION "\n");
    EXPECT_TRUE(run({"--help"}).out.startsWith("Usage: tolvane "))
        << run({"--help"}).out.toStdString();
    const ProcessResult usage = run({"--bogus"});
    EXPECT_TRUE(usage.err.startsWith("tolvane: ")) << usage.err.toStdString();

    const ProcessResult sent = run({"--send", "/L"});
    EXPECT_EQ(sent.exitCode, 0) << sent.out.toStdString() << sent.err.toStdString();
    EXPECT_EQ(sent.out.count("Copy file: "), 3) << sent.out.toStdString();
    // tolvane.ini was read (the upload went to its server), the store and the log file are
    // tolvane's, beside the program; nothing bears the link's name.
    EXPECT_TRUE(QFileInfo(f.root.filePath("bin/tolvane.mdb")).isFile());
    EXPECT_TRUE(ReadFile(f.root.filePath("bin/tolvane.LOG")).contains("\tCopy file: "));
    for (const char* dir : {"bin", "links", "config"})
        EXPECT_TRUE(QDir(f.root.filePath(dir)).entryList({"publish.*"}).isEmpty()) << dir;
}

// kill -9 while a file the store has recorded is being sent again: the store must not go on
// claiming the server's copy, so the next run sends the file again. The scripted server takes
// the first file's data and never confirms it, which gives the kill its moment.
TEST(SendCommand, AKillDuringTheUploadOfARecordedFileLeavesItToBeSentAgain)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());
    ASSERT_EQ(f.Run({"--send"}).exitCode, 0);

    using namespace fake;
    std::vector<FakeFtpServer::Step> script = {
        Reply("220 scripted"), Expect("USER " + f.server->User().toUtf8()),
        Reply("331 password"), Expect("PASS " + f.server->Password().toUtf8()),
        Reply("230 in"),       Expect("CD /www"),
        Reply("250 ok")};
    for (int i = 0; i < f.Site().count('/') + 1; ++i) { // the site's path and sub
        script.push_back(ExpectPrefix("MKD "));
        script.push_back(Reply("550 exists"));
    }
    for (const FakeFtpServer::Step& step :
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"),
          Expect(("STOR " + (f.Site() + "/index.html").mid(1)).toUtf8()), Reply("150 go ahead"),
          ConnectData(), ReceiveData(), Pause(120000)})
        script.push_back(step);
    FakeFtpServer stalling(script);
    f.Settings(stalling.Host(), f.server->Password());
    const std::unique_ptr<QProcess> sending = f.Launch({"--send", "--all"});
    // Once the file's bytes are in and the program waits for the confirmation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !stalling.DataReceived().empty(); }, 60000))
        << stalling.Commands().join("\n").toStdString()
        << stalling.Failures().join("\n").toStdString();
    ::kill(pid_t(sending->processId()), SIGKILL);
    ASSERT_TRUE(sending->waitForFinished(10000));

    f.Settings(f.server->Host(), f.server->Password());
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const ProcessResult next = f.Run({"--send"});
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_TRUE(next.out.contains("Copy file: " + f.Site() + "/index.html ==>> "))
        << next.out.toStdString();
    EXPECT_FALSE(next.out.contains("Copy file: " + f.Site() + "/sub/page.html"));
}

// A settings file without DataPad, with an empty one or with "/" would publish the whole file
// system: --send refuses with one line and status 1, connects nowhere, and never writes
// DataPad=/.
TEST(SendCommand, ARunWithoutItsSiteIsRefused)
{
    const struct {
        const char* name;
        std::optional<QByteArray> line; // none: no DataPad line at all
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray("DataPad=\n")},
        {"root", QByteArray("DataPad=/\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendFixture f;
        ASSERT_TRUE(f.server->IsRunning());
        QByteArray text = f.SettingsText(f.server->Host(), f.server->Password());
        text.replace("DataPad=" + QFile::encodeName(f.Site()) + "/\n", c.line.value_or(""));
        WriteFile(f.SettingsFile(), text);
        for (const char* option : {"--send", "--dry-run"}) {
            const ProcessResult o =
                f.Run(QString(option) == "--send" ? QStringList{"--send"}
                                                  : QStringList{"--send", "--dry-run"});
            EXPECT_EQ(o.exitCode, 1) << option << o.out.toStdString() << o.err.toStdString();
            EXPECT_EQ(o.err.count("Tolvane: DataPath not found: the run does not start"), 1)
                << option << o.err.toStdString();
            EXPECT_FALSE(o.out.contains("reading files...")) << option;
        }
        EXPECT_EQ(f.Sessions(), 0);
        if (c.line != QByteArray("DataPad=/\n")) {
            EXPECT_FALSE(ReadFile(f.SettingsFile()).contains("DataPad=/\n"))
                << ReadFile(f.SettingsFile()).toStdString();
        }
    }
}

// A link out of the site is skipped, not failed: the run's status stays 0, and the summary line
// names the skipped count, which a run without such links leaves out.
TEST(SendCommand, ALinkOutOfTheSiteCountsAsSkipped)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    WriteFile(f.root.filePath("secret.txt"), "secret\n");
    ASSERT_EQ(::symlink(QFile::encodeName(f.root.filePath("secret.txt")).constData(),
                        QFile::encodeName(f.Site() + "/leak.txt").constData()),
              0);
    f.Settings(f.server->Host(), f.server->Password());
    const ProcessResult o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Skipped, the link leads out of the site: " + f.Site() +
                               "/leak.txt -> " + f.root.filePath("secret.txt") + "\n"))
        << o.out.toStdString();
    EXPECT_TRUE(o.out.endsWith("Summary: 3 uploaded, 0 failed, 0 unchanged, 1 skipped\n"))
        << o.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.ServerPathOf("leak.txt")));
    EXPECT_EQ(o.err, "");
}

// A site moved to another folder on the server: --send asks nothing, says so in one line with
// what --all would do, and sends what changed; --all sends everything there and ends the line.
TEST(SendCommand, AMovedSiteGetsOneLineSayingSo)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    const QByteArray settings =
        f.SettingsText(f.server->Host(), f.server->Password()) + "[run]\nPacing=confirmed\n";
    WriteFile(f.SettingsFile(), settings + "RemoteRoot=/www/a\n");
    const ProcessResult first = f.Run({"--send"});
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();

    WriteFile(f.SettingsFile(), settings + "RemoteRoot=/www/b\n");
    const QString line = "The site was last published to " + f.server->User() +
                         "@127.0.0.1:" + QString::number(f.server->Port()) +
                         " /www/a and now goes to " + f.server->User() +
                         "@127.0.0.1:" + QString::number(f.server->Port()) +
                         " /www/b: only the changed files are sent; with --all every file of "
                         "the site goes to the new place once\n";
    const ProcessResult moved = f.Run({"--send"});
    EXPECT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    EXPECT_EQ(moved.out.count(line), 1) << moved.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/b/index.html")));

    const ProcessResult all = f.Run({"--send", "--all"});
    EXPECT_FALSE(all.out.contains("last published")) << all.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(f.server->Path("www/b/index.html")));
    EXPECT_FALSE(f.Run({"--send"}).out.contains("last published"));
}
