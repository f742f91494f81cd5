// SPDX-License-Identifier: GPL-3.0-or-later
// The opt-in ways of `tolvane --send`: confirmed pacing, --dry-run, --all, --site and the
// progress line, each as a process against a real FTP server on 127.0.0.1.
#include "SendFixture.h"

#include <QRegularExpression>
#include <map>
#include <utime.h>

namespace {

const QByteArray kConfirmed = "[run]\nPacing=confirmed\n";

// Every file below dir with its bytes; the write-ahead log's index is left out, as it holds no
// row of the store.
std::map<QString, QByteArray> FilesBelow(const QString& dir)
{
    std::map<QString, QByteArray> files;
    QDir base(dir);
    for (const QFileInfo& info :
         base.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!info.fileName().endsWith("-shm"))
            files[info.fileName()] = ReadFile(info.filePath());
    return files;
}

void Touch(const QString& path, const QByteArray& bytes, int secondsAhead)
{
    WriteFile(path, bytes);
    const time_t when = time(nullptr) + secondsAhead;
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

TEST(SendModes, ConfirmedPacingLogsInOnlyWhenThereIsSomethingToSend)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.SettingsFile(),
              f.SettingsText(f.server->Host(), f.server->Password()) + kConfirmed);

    const ProcessResult first = f.Run({"--send"});
    EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_EQ(first.out.count("Copy file: "), 3) << first.out.toStdString();
    EXPECT_EQ(f.Sessions(), 1);
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));

    const ProcessResult unchanged = f.Run({"--send"});
    EXPECT_EQ(unchanged.exitCode, 0) << unchanged.err.toStdString();
    EXPECT_EQ(unchanged.out, "DataSource connected\nreading files...\nNothing changed\n"
                             "Summary: 0 uploaded, 0 failed, 2 unchanged\n");
    EXPECT_EQ(f.Sessions(), 1) << f.server->Log().toStdString();

    // A file that cannot be sent is no reason to log in either, but it is named and counts.
    WriteFile(f.Site() + "/bad\nname.html", "x");
    const ProcessResult unsendable = f.Run({"--send"});
    EXPECT_EQ(unsendable.exitCode, 1);
    EXPECT_TRUE(unsendable.out.contains("Skipped, the name holds a line break"))
        << unsendable.out.toStdString();
    EXPECT_FALSE(unsendable.out.contains("Nothing changed"));
    EXPECT_TRUE(unsendable.err.contains("Tolvane: not uploaded: " + f.Site() + "/bad"))
        << unsendable.err.toStdString();
    EXPECT_EQ(f.Sessions(), 1);
    QFile::remove(f.Site() + "/bad\nname.html");

    // One changed file: it logs in again and sends that file alone.
    Touch(f.Site() + "/index.html", "<html>home, again</html>\n", 60);
    const ProcessResult changed = f.Run({"--send"});
    EXPECT_EQ(changed.exitCode, 0) << changed.err.toStdString();
    EXPECT_EQ(LinesAfter(changed.out, "Copy file: ").size(), 2) << changed.out.toStdString();
    EXPECT_EQ(changed.out.count("reading files..."), 1);
    EXPECT_EQ(f.Sessions(), 2);
    EXPECT_EQ(ReadFile(f.ServerPathOf("index.html")), QByteArray("<html>home, again</html>\n"));
}

TEST(SendModes, APageLeftUnpublishedIsSomethingToSend)
{
    PyFtpServer::Options refusing;
    refusing.readOnlyDir = "www/news"; // the first run's page is refused, its files are not
    SendFixture f(refusing);
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.SettingsFile(),
              f.SettingsText(f.server->Host(), f.server->Password()) + kConfirmed);
    const ProcessResult first = f.Run({"--send"});
    EXPECT_EQ(first.exitCode, 1) << first.out.toStdString();
    EXPECT_TRUE(first.err.contains("Tolvane: the what's-new page was not published"))
        << first.err.toStdString();
    const QByteArray page = ReadFile(f.Template());
    ASSERT_TRUE(page.contains("page.html"));

    // The server takes pages again; no file has changed.
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    QTemporaryDir keep; // the old server's folder goes with it: move the tree aside first
    ASSERT_TRUE(QDir().rename(f.server->Root(), keep.filePath("tree")));
    PyFtpServer::Options open;
    open.root = keep.filePath("tree");
    f.server = std::make_unique<PyFtpServer>(open);
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.SettingsFile(),
              f.SettingsText(f.server->Host(), f.server->Password()) + kConfirmed);

    const ProcessResult dry = f.Run({"--send", "--dry-run"});
    EXPECT_TRUE(dry.out.contains(
        "Would publish the what's-new page an earlier run did not ==>> /www/news/whatsnew.html"))
        << dry.out.toStdString();
    EXPECT_TRUE(LinesAfter(dry.out, "Would upload: ").isEmpty()) << dry.out.toStdString();

    const ProcessResult second = f.Run({"--send"});
    EXPECT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    EXPECT_EQ(LinesAfter(second.out, "Copy file: "),
              QStringList{f.Template() + " ==>> /www/news/whatsnew.html"})
        << second.out.toStdString();
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), page);
    EXPECT_EQ(ReadFile(f.Template()), page);

    // Published now: the next run has nothing to do and stays off the network.
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const ProcessResult third = f.Run({"--send"});
    EXPECT_EQ(third.exitCode, 0);
    // The server's new port is a new place: one line says so, and asks nothing.
    QStringList thirdLines = third.out.split('\n');
    EXPECT_EQ(thirdLines.removeIf([](const QString& line) {
        return line.startsWith("The site was last published to ");
    }),
              1)
        << third.out.toStdString();
    EXPECT_EQ(thirdLines.join('\n'), "DataSource connected\nreading files...\nNothing changed\n"
                                     "Summary: 0 uploaded, 0 failed, 2 unchanged\n");
    EXPECT_EQ(f.Sessions(), 1);
}

TEST(SendModes, SettingNotUnderstoodStopsBeforeTheLogin)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    WriteFile(f.SettingsFile(),
              f.SettingsText(f.server->Host(), f.server->Password()) + "[run]\nPacing=fast\n");
    const ProcessResult o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.err.contains("Pacing=fast")) << o.err.toStdString();
    EXPECT_FALSE(o.err.contains("cannot log in")) << o.err.toStdString();
    EXPECT_FALSE(o.out.contains("Copy file: "));
    EXPECT_EQ(f.Sessions(), 0);
}

TEST(SendModes, DryRunChangesNothingAndListsWhatTheRunThenSends)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    // DataPad and WhatsNew without their trailing "/": a real run adds it and saves it.
    const QByteArray settings = f.SettingsText(f.server->Host(), f.server->Password())
                                    .replace(f.Site().toUtf8() + "/\n", f.Site().toUtf8() + "\n")
                                    .replace("WhatsNew=/news/", "WhatsNew=/news") +
                                kConfirmed;
    WriteFile(f.SettingsFile(), settings);
    const QString config = f.root.filePath("config");
    const QString bin = f.root.filePath("bin");

    // Before the first run there is no store, and the dry run makes none.
    const auto configBefore = FilesBelow(config);
    const ProcessResult fresh = f.Run({"--send", "--dry-run"});
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err.toStdString();
    EXPECT_EQ(LinesAfter(fresh.out, "Would upload: ").size(), 2) << fresh.out.toStdString();
    EXPECT_EQ(FilesBelow(bin).count("tolvane.mdb"), 0u);
    EXPECT_EQ(FilesBelow(config), configBefore);
    EXPECT_EQ(f.Sessions(), 0);

    ASSERT_EQ(f.Run({"--send"}).exitCode, 0);
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    // A real run does write what the dry run left alone.
    EXPECT_TRUE(ReadFile(f.SettingsFile()).contains("DataPad=" + f.Site().toUtf8() + "/\n"));
    EXPECT_TRUE(ReadFile(f.SettingsFile()).contains("WhatsNew=/news/\n"));
    const qsizetype mkdBefore = f.ServerCommands("MKD").size();
    const qsizetype storBefore = f.ServerCommands("STOR").size();

    Touch(f.Site() + "/index.html", "<html>home, new</html>\n", 60);
    WriteFile(f.Site() + "/sub/new-page.html", "<html>new</html>\n");
    const auto binBefore = FilesBelow(bin);
    const auto configNow = FilesBelow(config);
    const QByteArray templateBefore = ReadFile(f.Template());
    const QByteArray logBefore = ReadFile(f.root.filePath("bin/tolvane.LOG"));

    // No file at all, even with the log file asked for.
    const ProcessResult dry = f.Run({"--send", "--dry-run", "/L"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err.toStdString();
    EXPECT_TRUE(dry.err.isEmpty() || !dry.err.contains("Tolvane:")) << dry.err.toStdString();
    EXPECT_EQ(FilesBelow(bin), binBefore);
    EXPECT_EQ(FilesBelow(config), configNow);
    EXPECT_EQ(ReadFile(f.Template()), templateBefore);
    EXPECT_EQ(f.Sessions(), 1);
    EXPECT_EQ(ReadFile(f.root.filePath("bin/tolvane.LOG")), logBefore);
    EXPECT_TRUE(dry.out.contains("Would upload: ")) << dry.out.toStdString();

    const ProcessResult real = f.Run({"--send"});
    EXPECT_EQ(real.exitCode, 0) << real.err.toStdString();
    // The same files with the same remote paths, in the same order; the page last.
    QStringList sent = LinesAfter(real.out, "Copy file: ");
    ASSERT_FALSE(sent.isEmpty());
    const QString pageLine = sent.takeLast();
    EXPECT_EQ(LinesAfter(dry.out, "Would upload: "), sent) << dry.out.toStdString();
    EXPECT_EQ(sent.size(), 2);
    ASSERT_EQ(LinesAfter(dry.out, "Would publish the what's-new page ==>> ").size(), 1);
    EXPECT_TRUE(pageLine.endsWith(
        " ==>> " + LinesAfter(dry.out, "Would publish the what's-new page ==>> ")[0]))
        << pageLine.toStdString();
    // The directories the server was asked to make, and the files it stored.
    EXPECT_EQ(LinesAfter(dry.out, "Would create directory: "),
              f.ServerCommands("MKD").mid(mkdBefore));
    QStringList stored;
    for (const QString& line : sent)
        stored << line.section(" ==>> ", 1);
    EXPECT_EQ(f.ServerCommands("STOR").mid(storBefore),
              stored + QStringList{"www/news/whatsnew.html"});
    // The page gained exactly the announced entries.
    const QByteArray page = ReadFile(f.Template());
    for (const QString& entry : LinesAfter(dry.out, "What's new would gain: ")) {
        const QByteArray link = entry.toUtf8() + "\">";
        EXPECT_EQ(page.count(link), templateBefore.count(link) + 1) << entry.toStdString();
    }
    EXPECT_EQ(LinesAfter(dry.out, "What's new would gain: ").size(), 2);
}

TEST(SendModes, AllSendsEveryFileOnceAndRecordsOnlyWhatTheServerTook)
{
    PyFtpServer::Options options;
    SendFixture f;
    f.server.reset();
    options.readOnlyDir = (f.Site() + "/sub").mid(1);
    f.server = std::make_unique<PyFtpServer>(options);
    QDir(f.server->Root()).mkpath("www/news");
    ASSERT_TRUE(f.server->IsRunning());
    WriteFile(f.Site() + "/about.html", "<html>about</html>\n");
    WriteFile(f.SettingsFile(),
              f.SettingsText(f.server->Host(), f.server->Password()) + kConfirmed);

    const ProcessResult all = f.Run({"--send", "--all"});
    EXPECT_EQ(all.exitCode, 1); // sub/page.html is refused
    EXPECT_TRUE(all.err.contains("not uploaded: " + (f.Site() + "/sub/page.html").mid(1)))
        << all.err.toStdString();
    const QString about = (f.Site() + "/about.html").mid(1);
    const QString index = (f.Site() + "/index.html").mid(1);
    EXPECT_EQ(f.ServerCommands("STOR").count(about), 1) << f.server->Log().toStdString();
    EXPECT_EQ(f.ServerCommands("STOR").count(index), 1);
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));

    // A plain run offers only the file the server did not take.
    const ProcessResult plain = f.Run({"--send"});
    EXPECT_EQ(LinesAfter(plain.out, "Copy file: ").size(), 1) << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains("Copy file: " + f.Site() + "/sub/page.html"));
    ASSERT_TRUE(f.server->WaitForSessionsClosed(2));

    // --all again: every file once more, unchanged or not, each exactly once.
    const ProcessResult again = f.Run({"--send", "--all"});
    EXPECT_EQ(LinesAfter(again.out, "Copy file: ").size(), 4) << again.out.toStdString();
    EXPECT_EQ(f.ServerCommands("STOR").count(about), 2);
    EXPECT_EQ(f.ServerCommands("STOR").count(index), 2);
    EXPECT_EQ(ReadFile(f.ServerPathOf("about.html")), QByteArray("<html>about</html>\n"));
}

TEST(SendModes, SiteNameNamesTheSettingsStoreAndLogFile)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    // The program's own settings publish another tree; --site club must not touch them.
    WriteFile(f.root.filePath("other/elsewhere.html"), "<html>elsewhere</html>\n");
    const QByteArray own = f.SettingsText(f.server->Host(), f.server->Password())
                               .replace(f.Site().toUtf8(), f.root.filePath("other").toUtf8());
    WriteFile(f.SettingsFile(), own);
    WriteFile(f.SettingsFile("club"),
              f.SettingsText(f.server->Host(), f.server->Password()) + kConfirmed);

    const ProcessResult o = f.Run({"--send", "--site", "club", "/L"});
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf("index.html")), QByteArray("<html>home</html>\n"));
    EXPECT_FALSE(QFileInfo::exists(f.server->Path(f.root.filePath("other/elsewhere.html").mid(1))));
    EXPECT_TRUE(QFileInfo(f.root.filePath("bin/club.mdb")).isFile());
    EXPECT_TRUE(ReadFile(f.root.filePath("bin/club.LOG")).contains("\tCopy file: "));
    EXPECT_TRUE(QFileInfo(f.root.filePath("config/club.key")).isFile()); // the password, sealed
    EXPECT_FALSE(ReadFile(f.SettingsFile("club")).contains(f.server->Password().toUtf8()));
    for (const char* name : {"bin/tolvane.mdb", "bin/tolvane.LOG", "config/tolvane.key"})
        EXPECT_FALSE(QFileInfo::exists(f.root.filePath(name))) << name;
    EXPECT_EQ(ReadFile(f.SettingsFile()), own);

    const struct {
        const char* name;
        QStringList arguments;
        const char* inErr;
    } refused[] = {
        {"empty", {"--send", "--site="}, "empty"},
        {"slash", {"--send", "--site", "../club"}, "'/'"},
        {"leading-dot", {"--send", "--site", ".club"}, "dot"},
        {"missing", {"--send", "--site"}, "NAME"},
    };
    const auto binBefore = FilesBelow(f.root.filePath("bin"));
    const auto configBefore = FilesBelow(f.root.filePath("config"));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = f.Run(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.inErr)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_EQ(FilesBelow(f.root.filePath("bin")), binBefore);
    EXPECT_EQ(FilesBelow(f.root.filePath("config")), configBefore);
}

TEST(SendModes, ProgressLineOnlyOnATerminal)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning());
    WriteFile(f.SettingsFile(),
              f.SettingsText(f.server->Host(), f.server->Password()) + kConfirmed);

    const ProcessResult terminal = f.RunOnTerminal({"--send"});
    EXPECT_EQ(terminal.exitCode, 0) << terminal.out.toStdString();
    const QString& screen = terminal.out;
    // Drawn in place ("\r", the line, erase to its end) for each file as it goes up.
    static const QRegularExpression draw("\r(\\d+)/(\\d+) files  [^\r\n]*\x1b\\[K");
    QStringList counts;
    for (auto it = draw.globalMatch(screen); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        counts << m.captured(1) + "/" + m.captured(2);
    }
    EXPECT_TRUE(counts.contains("0/2")) << screen.toStdString();
    EXPECT_TRUE(counts.contains("1/2")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("sub/page.html\x1b[K")); // the current file
    // Every draw is taken away again before the next activity line and at the end.
    const qsizetype lastDraw = screen.lastIndexOf(QRegularExpression("files  [^\r\n]*\x1b\\[K"));
    ASSERT_GE(lastDraw, 0);
    EXPECT_GT(screen.indexOf("\r\x1b[K", lastDraw), lastDraw);

    // Taken out again, the progress leaves the activity lines exactly as a pipe gets them.
    QString lines = screen;
    lines.remove(QRegularExpression("\r[^\r\n]*\x1b\\[K")).replace("\r\n", "\n");
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const ProcessResult piped = f.Run({"--send", "--all"});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_FALSE(piped.err.contains("\x1b[")) << piped.err.toStdString();
    EXPECT_FALSE(piped.err.contains("files  ")) << piped.err.toStdString();
    // Each run has its own times and its own private directory for the page.
    const auto activity = [](const QString& text) {
        static const QRegularExpression pageDir("/tolvane-[^/]+/whatsnew.html");
        QStringList kept;
        for (const QString& line : text.split('\n'))
            if (!line.startsWith("QStandardPaths:")) // a warning of Qt's own, not an activity line
                kept << line.section("Started at ", 0, 0).replace(pageDir, "/whatsnew.html");
        return kept;
    };
    EXPECT_EQ(activity(lines), activity(piped.out)) << lines.toStdString();
}
