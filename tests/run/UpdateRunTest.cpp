// SPDX-License-Identifier: GPL-3.0-or-later
// The whole job through the window's buttons, against a real FTP server on 127.0.0.1.
#include "WindowFixture.h"
#include "FakeFtpServer.h"
#include "RunDialogue.h"
#include "PyFtpServer.h"
#include "RecordingView.h"
#include "SqlFile.h"
#include "Unprivileged.h"
#include "ftp/FtpCommandText.h"
#include "ftp/FtpClient.h"
#include "settings/Profile.h"
#include "base/EscapeName.h"
#include "window/MainWindow.h"
#include "run/ChangeStore.h"
#include "run/RunPlan.h"
#include "run/StoreLock.h"
#include "run/UpdateRun.h"
#include "run/WhatsNewPage.h"
#include "SettingsText.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

const QByteArray kTemplate =
    "<html><body>\r\n<h1>News</h1>\r\n<!--changes-->\r\n</body></html>\r\n";

// Moves a file's modification time, so a change is seen whatever the clock's resolution.
void SetModified(const QString& path, time_t when)
{
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

struct SiteFixture : WindowFixture {
    QTemporaryDir siteRoot;
    std::unique_ptr<PyFtpServer> server;
    // Every line the window shows, as it shows it.
    RecordingView view;
    QStringList& lines = view.lines;
    std::function<void(const QString&)>& onLine = view.onLine;

    explicit SiteFixture(QStringList arguments = {}) : WindowFixture("tolvane", arguments)
    {
        clock.scale = 0.02;
    }
    // The window goes before the server and the site it works on.
    ~SiteFixture()
    {
        form.reset();
        controller.reset();
    }

    QString Site() const { return siteRoot.path() + "/site"; }
    QString SitePath(const QString& rel) const { return Site() + "/" + rel; }
    QString TemplatePath() const { return Path("template.html"); }
    // Where a local file lands on the server: its whole path below the root.
    QString ServerPathOf(const QString& local) const { return server->Path(local.mid(1)); }

    void MakeSite()
    {
        WriteFile(SitePath("index.html"), "<html>home</html>\n");
        WriteFile(SitePath("news/a b.html"), "<html>a & b</html>\n");
        WriteFile(SitePath("pictures/photo.png"), RandomBytes(300 * 1024, 7));
        WriteFile(SitePath("style.css"), "body {}\n");
        WriteFile(TemplatePath(), kTemplate);
    }

    void StartServer(PyFtpServer::Options options = {})
    {
        server = std::make_unique<PyFtpServer>(options);
        ASSERT_TRUE(server->IsRunning()) << server->StartError().toStdString();
        QDir(server->Root()).mkpath("www/news");
    }

    // A new server without the old one's limits, serving the same tree: the old server's folder
    // goes with it, so the tree is moved aside into keep first.
    void RestartServerWithoutLimits(QTemporaryDir& keep)
    {
        const QString serverRoot = server->Root();
        ASSERT_TRUE(QDir().rename(serverRoot, keep.filePath("tree")));
        server.reset();
        PyFtpServer::Options open;
        open.root = keep.filePath("tree");
        StartServer(open);
    }

    void WriteSiteSettings(const QString& dataPad, const QString& wwwDir, const QString& whatsNew,
                           const QByteArray& files = "[files]\r\nextentie=css\r\n")
    {
        WriteSettings(SettingsText("\r\n")
                          .Server(server->Host(), server->User(), server->Password())
                          .Site(dataPad, wwwDir, whatsNew)
                          .Template(TemplatePath())
                          .Extra(files));
    }

    void Start(const QStringList& expectedMessages = {})
    {
        Reopen();
        view.next = form.get();
        app->SetView(&view);
        form->Load();
        ASSERT_EQ(dialogs.messages, expectedMessages);
    }

    // CheckSource, Connect, SendFiles; the lines this run added.
    QStringList RunOnce()
    {
        const qsizetype before = lines.size();
        form->Press(0);
        EXPECT_EQ(Mask(), "01011");
        form->Press(1);
        EXPECT_EQ(Mask(), "01100") << server->Log().toStdString();
        form->Press(2);
        return lines.mid(before);
    }
    void Disconnect()
    {
        form->Press(1);
        ++disconnects;
        EXPECT_TRUE(server->WaitForSessionsClosed(disconnects));
    }
    int disconnects = 0;
};

QStringList Matching(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            out << l;
    return out;
}

// Presses Disconnect delayMs after the run's first "Copy file: " line, once.
void DisconnectAfterFirstCopy(SiteFixture& f, int delayMs)
{
    f.onLine = [&f, clicked = false, delayMs](const QString& line) mutable {
        if (!clicked && line.startsWith("Copy file: ")) {
            clicked = true;
            QTimer::singleShot(delayMs, f.form.get(), [&f] { f.form->Press(1); });
        }
    };
}

// A run that Disconnect stopped after its first file: no page, the buttons of a closed
// connection, the template untouched.
void ExpectCancelledAfterOneCopy(SiteFixture& f, const QStringList& run)
{
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 1) << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains("FTP disconnected"));
    EXPECT_TRUE(run.contains("FTP cancelled!"));
    EXPECT_TRUE(run.last().startsWith("Time slipped away..."));
    EXPECT_EQ(f.Mask(), "10011");
    EXPECT_TRUE(f.form->controller().lastRun.cancelled);
    EXPECT_EQ(ReadFile(f.TemplatePath()), kTemplate);
}
} // namespace

TEST(UpdateRun, UploadsExactlyWhatChangedAndPublishesThePage)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();

    const QStringList first = f.RunOnce();
    EXPECT_EQ(f.Mask(), "01000");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(first.contains("reading files..."));
    EXPECT_TRUE(first.contains("change to /www.directory"));
    EXPECT_EQ(Matching(first, "Copy file: ").size(), 5) << first.join("\n").toStdString();
    EXPECT_TRUE(Matching(first, "Upload failed").isEmpty()) << first.join("\n").toStdString();
    EXPECT_TRUE(first.last().startsWith("Time slipped away... Started at "));
    for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"})
        EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath(rel))), ReadFile(f.SitePath(rel))) << rel;

    // The page: the template now holds the block, and the server got the same bytes.
    const QByteArray page = ReadFile(f.TemplatePath());
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), page);
    EXPECT_TRUE(page.contains("a%20b.html\">"));
    EXPECT_TRUE(page.contains("photo.png"));
    EXPECT_FALSE(page.contains("style.css")); // uploaded, not announced
    EXPECT_EQ(page.count(WhatsNewPage::CreditLine), 1);
    EXPECT_EQ(f.form->controller().lastRun.Uploaded().size(), 4);
    EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed());

    // A second run finds nothing to do and publishes nothing.
    f.Disconnect();
    EXPECT_EQ(f.Mask(), "10011");
    QFile::remove(f.server->Path("www/news/whatsnew.html"));
    const QStringList second = f.RunOnce();
    EXPECT_TRUE(Matching(second, "Copy file: ").isEmpty()) << second.join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/news/whatsnew.html")));
    EXPECT_EQ(ReadFile(f.TemplatePath()), page);

    // One touched file is the only upload of the third run, and heads a new block.
    f.Disconnect();
    WriteFile(f.SitePath("index.html"), "<html>home, new</html>\n");
    SetModified(f.SitePath("index.html"), time(nullptr) + 60);
    const QStringList third = f.RunOnce();
    ASSERT_EQ(Matching(third, "Copy file: ").size(), 2) << third.join("\n").toStdString();
    EXPECT_TRUE(Matching(third, "Copy file: ")[0].contains("index.html"));
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("index.html"))),
              QByteArray("<html>home, new</html>\n"));
    const QByteArray page3 = ReadFile(f.TemplatePath());
    EXPECT_LT(page3.indexOf("index.html"), page3.indexOf("photo.png"));
    EXPECT_EQ(page3.count(WhatsNewPage::CreditLine), 1);
}

TEST(UpdateRun, StoreFileAloneHoldsTheRowsOfTheRun)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    f.RunOnce();
    ASSERT_EQ(f.form->controller().lastRun.Uploaded().size(), 4);

    // A backup of the store file alone, taken while the program still runs with the store open.
    QTemporaryDir backup;
    const QString copy = backup.filePath("tolvane.mdb");
    ASSERT_TRUE(QFile::copy(f.app->paths.StorePath(), copy));
    Sql sql(copy);
    EXPECT_EQ(sql.Count(), 4);
    for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"})
        EXPECT_NE(sql.DateOf(f.SitePath(rel)), "(no row)") << rel;
}

TEST(UpdateRun, AnotherRunHoldingTheStoreIsToldInAMessage)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    std::optional<Outcome<StoreLock>> other(StoreLock::Take(f.app->paths.StorePath()));
    ASSERT_TRUE(other->Ok()) << other->Reason().toStdString();

    const QStringList blocked = f.RunOnce();
    const QString says = "Another Tolvane run is using " + f.app->paths.StorePath();
    EXPECT_EQ(f.dialogs.messages, QStringList{says});
    EXPECT_TRUE(blocked.contains(says)) << blocked.join("\n").toStdString();
    EXPECT_TRUE(Matching(blocked, "Copy file: ").isEmpty()) << blocked.join("\n").toStdString();
    EXPECT_FALSE(f.form->controller().lastRun.AllConfirmed());
    EXPECT_EQ(f.Mask(), "01100"); // still connected: SendFiles can be pressed again
    EXPECT_EQ(ReadFile(f.TemplatePath()), kTemplate);
    EXPECT_FALSE(QFileInfo::exists(f.ServerPathOf(f.SitePath("index.html"))));

    // Once the other run is over, SendFiles does the whole job.
    other.reset();
    f.form->Press(2);
    EXPECT_EQ(f.form->controller().lastRun.Uploaded().size(), 4);
    EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed());
    EXPECT_EQ(f.dialogs.messages.size(), 1);
}

TEST(UpdateRun, PageIsMadeInADirectoryOfTheRunsOwn)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    // A shared TEMP like /tmp, where another user has already made whatsnew.html.
    const QByteArray temp = QFile::encodeName(f.TempDir());
    ASSERT_EQ(::chmod(temp.constData(), 01777), 0);
    const QString planted = f.TempDir() + "/whatsnew.html";
    WriteFile(planted, "planted");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(planted).constData(), &before), 0);
    // The run is made by another identity than the one that planted the file (as root, the
    // run takes on another identity): the program, site and template folders are opened to it.
    ASSERT_EQ(::chmod(QFile::encodeName(f.root.path()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(f.ProgramDir()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(f.siteRoot.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(f.TemplatePath()).constData(), 0666), 0);

    QString pageDir;
    struct stat dirStat {};
    uid_t runner = 0;
    f.onLine = [&](const QString& line) {
        if (line.startsWith("Copy file: ") && line.contains("whatsnew.html ==>> ")) {
            pageDir = QFileInfo(line.mid(11, line.indexOf(" ==>> ") - 11)).path();
            ::lstat(QFile::encodeName(pageDir).constData(), &dirStat);
            runner = ::geteuid();
        }
    };
    QStringList run;
    {
        Unprivileged user;
        ASSERT_TRUE(user.Effective());
        run = f.RunOnce();
    }
    EXPECT_TRUE(Matching(run, "What's new page not made").isEmpty())
        << run.join("\n").toStdString();
    EXPECT_EQ(f.form->controller().lastRun.page, UpdateRunResult::Page::Published);
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.TemplatePath()));
    EXPECT_TRUE(ReadFile(f.TemplatePath()).contains("index.html"));

    // The page was made in a new directory inside TEMP that only the run could enter.
    EXPECT_EQ(QFileInfo(pageDir).path(), f.TempDir()) << pageDir.toStdString();
    EXPECT_TRUE(S_ISDIR(dirStat.st_mode));
    EXPECT_EQ(dirStat.st_mode & 07777, 0700u);
    EXPECT_EQ(dirStat.st_uid, runner);
    // That directory is gone; the other user's file is as it was.
    EXPECT_FALSE(QFileInfo::exists(pageDir));
    EXPECT_EQ(QDir(f.TempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"whatsnew.html"});
    EXPECT_EQ(ReadFile(planted), QByteArray("planted"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(planted).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST(UpdateRun, ExcludedFilesAreUploadedButNoPageIsMade)
{
    SiteFixture f;
    WriteFile(f.SitePath("a.css"), "a {}\n");
    WriteFile(f.SitePath("b.html"), "<html>forgotten</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    f.WriteSiteSettings(
        f.Site() + "/", "/www", "/news/",
        "[files]\r\nextentie=css\r\nforget=" + f.SitePath("b.html").mid(1).toUtf8() + "\r\n");
    f.Start();
    const QStringList run = f.RunOnce();
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 2) << run.join("\n").toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("a.css"))), QByteArray("a {}\n"));
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("b.html"))),
              QByteArray("<html>forgotten</html>\n"));
    EXPECT_EQ(ReadFile(f.TemplatePath()), kTemplate);
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/news/whatsnew.html")));
}

// The page directory is WWWDir followed directly by WhatsNew, no separator put between them.
TEST(UpdateRun, PageDirectoryIsWWWDirJoinedToWhatsNewAndTheSettingsGetTheirSlashes)
{
    const struct {
        const char* name;
        QString wwwDir, whatsNew;
        QStringList messages;
        QString pageRemote, savedWhatsNew;
    } cases[] = {
        {"empty-wwwdir",
         "",
         "www/news",
         {"WWWDir not found"},
         "www/news/whatsnew.html",
         "www/news/"},
        {"wwwdir-with-slash-whatsnew-without",
         "/www/",
         "news",
         {},
         "/www/news/whatsnew.html",
         "news/"},
        {"wwwdir-without-slash-whatsnew-with",
         "/www",
         "/news/",
         {},
         "/www/news/whatsnew.html",
         "/news/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFixture f;
        WriteFile(f.SitePath("index.html"), "<html>home</html>\n");
        WriteFile(f.TemplatePath(), kTemplate);
        f.StartServer();
        f.WriteSiteSettings(f.Site(), c.wwwDir, c.whatsNew);
        f.Start(c.messages); // an empty key is reported like a missing one
        const QStringList run = f.RunOnce();
        EXPECT_EQ(Matching(run, "change to").isEmpty(), c.wwwDir.isEmpty()) << c.name;
        EXPECT_TRUE(Matching(run, "Upload failed").isEmpty()) << run.join("\n").toStdString();
        const QString pageLine = Matching(run, "Copy file: ").last();
        EXPECT_TRUE(pageLine.endsWith("/whatsnew.html ==>> " + c.pageRemote))
            << pageLine.toStdString();
        EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.TemplatePath()))
            << c.name;
        EXPECT_EQ(f.app->settings.DataPad, f.Site() + "/") << c.name;
        EXPECT_EQ(f.app->settings.WhatsNew, c.savedWhatsNew) << c.name;

        f.form->controller().SaveAndEnd();
        EXPECT_EQ(Profile::GetValue(f.ReadSettings(), "options", "DataPad"), f.Site() + "/")
            << c.name;
        const QString saved =
            Profile::GetValue(f.ReadSettings(), "options", "WhatsNew").value_or("");
        EXPECT_EQ(saved, c.savedWhatsNew) << c.name;
    }
}

TEST(UpdateRun, DisconnectDuringTheFirstPauseCancelsTheRest)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    f.clock.scale = 0.5; // room for the click inside the first pause
    DisconnectAfterFirstCopy(f, 50);
    const QStringList run = f.RunOnce();
    ExpectCancelledAfterOneCopy(f, run);
    const qsizetype confirmedBeforeCancel = f.form->controller().lastRun.Uploaded().size();
    EXPECT_LE(confirmedBeforeCancel, 1);

    // Whatever was not confirmed is offered again by the next run, with the page.
    f.onLine = nullptr;
    f.clock.scale = 0.02;
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const QStringList next = f.RunOnce();
    EXPECT_EQ(Matching(next, "Copy file: ").size(), 4 - confirmedBeforeCancel + 1)
        << next.join("\n").toStdString();
    for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"})
        EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath(rel))), ReadFile(f.SitePath(rel))) << rel;
}

TEST(UpdateRun, RefusedUploadIsReportedAndOfferedAgain)
{
    SiteFixture f;
    f.MakeSite();
    WriteFile(f.SitePath("locked/secret.html"), "<html>locked</html>\n");
    PyFtpServer::Options options;
    options.readOnlyDir = f.SitePath("locked").mid(1);
    f.StartServer(options);
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();

    const QStringList run = f.RunOnce();
    const QStringList failed = Matching(run, "Upload failed: ");
    ASSERT_EQ(failed.size(), 1) << run.join("\n").toStdString();
    EXPECT_TRUE(failed[0].contains("locked/secret.html"));
    EXPECT_TRUE(failed[0].contains("550")) << failed[0].toStdString();
    EXPECT_FALSE(f.form->controller().lastRun.AllConfirmed());
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("index.html"))),
              ReadFile(f.SitePath("index.html")));
    const QByteArray page = ReadFile(f.TemplatePath());
    EXPECT_TRUE(page.contains("index.html"));
    EXPECT_FALSE(page.contains("secret.html"));

    // While the server still refuses, the file is offered and refused again.
    f.Disconnect();
    const QStringList again = f.RunOnce();
    const QStringList copies = Matching(again, "Copy file: ");
    ASSERT_EQ(copies.size(), 1) << again.join("\n").toStdString();
    EXPECT_TRUE(copies[0].contains("secret.html"));
    EXPECT_EQ(Matching(again, "Upload failed: ").size(), 1);

    // Once the server accepts it, the next run uploads it and announces it.
    f.Disconnect();
    QTemporaryDir keep;
    f.RestartServerWithoutLimits(keep);
    ASSERT_FALSE(HasFatalFailure());
    f.app->settings.FTPHost = f.server->Host();
    f.disconnects = 0;
    const QStringList accepted = f.RunOnce();
    EXPECT_EQ(Matching(accepted, "Copy file: ").size(), 2) << accepted.join("\n").toStdString();
    EXPECT_TRUE(Matching(accepted, "Upload failed: ").isEmpty());
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("locked/secret.html"))),
              QByteArray("<html>locked</html>\n"));
    EXPECT_TRUE(ReadFile(f.TemplatePath()).contains("secret.html"));
}

TEST(UpdateRun, PageWhoseUploadFailedGoesUpAtTheNextRun)
{
    SiteFixture f;
    f.MakeSite();
    PyFtpServer::Options options;
    options.readOnlyDir = "www/news"; // the page is refused, the files are not
    f.StartServer(options);
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();

    const QStringList first = f.RunOnce();
    EXPECT_EQ(f.form->controller().lastRun.page, UpdateRunResult::Page::Failed)
        << first.join("\n").toStdString();
    EXPECT_EQ(f.form->controller().lastRun.Uploaded().size(), 4);
    const QByteArray page = ReadFile(f.TemplatePath());
    ASSERT_TRUE(page.contains("photo.png")); // the template holds the first run's block
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/news/whatsnew.html")));

    // The server takes pages again; the program starts afresh, and no file has changed.
    f.Disconnect();
    QTemporaryDir keep;
    f.RestartServerWithoutLimits(keep);
    ASSERT_FALSE(HasFatalFailure());
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.disconnects = 0;
    f.form.reset();
    f.Start();

    const QStringList second = f.RunOnce();
    const QStringList copies = Matching(second, "Copy file: ");
    EXPECT_EQ(copies,
              QStringList{"Copy file: " + f.TemplatePath() + " ==>> /www/news/whatsnew.html"})
        << second.join("\n").toStdString();
    EXPECT_TRUE(second.contains("What's new page not yet published by an earlier run: " +
                                f.TemplatePath()));
    EXPECT_EQ(f.form->controller().lastRun.page, UpdateRunResult::Page::Published);
    EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed());
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), page);
    EXPECT_EQ(ReadFile(f.TemplatePath()), page); // uploaded as it was, no new block

    // Once the server has it, a run without changes publishes nothing.
    f.Disconnect();
    const QStringList third = f.RunOnce();
    EXPECT_TRUE(Matching(third, "Copy file: ").isEmpty()) << third.join("\n").toStdString();
    EXPECT_EQ(f.form->controller().lastRun.page, UpdateRunResult::Page::NotDue);
}

// A server that goes away and stays away: with Reconnect=no the run ends at once, as it always
// has; otherwise after three logins, 2, 4 and 8 seconds apart. Either way every file from the
// lost one on is named as not sent.
TEST(UpdateRun, LostServerEndsTheUploadsAfterTheBoundedLogins)
{
    const QString remaining = "FTP connection lost: the remaining files are not uploaded";
    const struct {
        const char* name;
        QByteArray run;
        QStringList lost;
        std::vector<double> waits; // every pause after the lost file, the pacing's included
    } cases[] = {
        {"reconnect-no", "[run]\r\nReconnect=no\r\n", {remaining}, {2, 3}},
        {"server-stays-down",
         "",
         {"FTP connection lost: logging in again (1 of 3)",
          "FTP connection lost: logging in again (2 of 3)",
          "FTP connection lost: logging in again (3 of 3)", remaining},
         {2, 2, 4, 8, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFixture f;
        for (int i = 0; i < 6; ++i)
            WriteFile(f.SitePath(QString("page%1.html").arg(i)), "<html>page</html>\n");
        WriteFile(f.TemplatePath(), kTemplate);
        f.StartServer();
        f.WriteSiteSettings(f.Site() + "/", "/www", "/news/",
                            "[files]\r\nextentie=css\r\n" + c.run);
        f.Start();
        bool stopped = false;
        std::vector<double> waits;
        f.clock.observer = [&](double seconds) {
            if (stopped)
                waits.push_back(seconds);
        };
        f.onLine = [&](const QString& line) {
            if (!stopped && line.startsWith("Copy file: ") && line.contains("page1.html")) {
                stopped = true;
                f.server.reset(); // the server goes away in the middle of the run
            }
        };
        f.form->Press(0);
        f.form->Press(1);
        ASSERT_EQ(f.Mask(), "01100");
        f.form->Press(2);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(Matching(f.lines, "Copy file: ").size(), 2) << f.lines.join("\n").toStdString();
        EXPECT_EQ(Matching(f.lines, "FTP connection lost"), c.lost)
            << f.lines.join("\n").toStdString();
        EXPECT_EQ(Matching(f.lines, "FTP login failed: ").size(), c.lost.size() - 1);
        EXPECT_EQ(waits, c.waits);
        EXPECT_TRUE(f.form->controller().lastRun.connectionLost);
        // Nothing from the lost file on is recorded as sent.
        const auto changed = [&](const QString& rel) {
            const Outcome<ChangeCheck> check =
                f.form->controller().store->HasChanged(f.SitePath(rel));
            EXPECT_TRUE(check.Ok()) << rel.toStdString() << check.Reason().toStdString();
            return check && check->result == ChangeCheck::Changed;
        };
        for (int i = 1; i < 6; ++i)
            EXPECT_TRUE(changed(QString("page%1.html").arg(i))) << i;
        EXPECT_FALSE(changed("page0.html"));
        // The lost file and every changed file after it are named as not uploaded.
        QStringList notSent;
        for (int i = 1; i < 6; ++i)
            notSent << f.SitePath(QString("page%1.html").arg(i)).mid(1);
        EXPECT_EQ(f.form->controller().lastRun.Failed(), notSent);
        for (const FileResult& file : f.form->controller().lastRun.files) {
            if (file.path.contains("page2.html")) {
                EXPECT_EQ(file.outcome.Reason(), QString("not sent, the connection was lost"));
            }
        }
        EXPECT_EQ(ReadFile(f.TemplatePath()), kTemplate);
        EXPECT_TRUE(f.lines.last().startsWith("Time slipped away..."));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// The wait before a login is one of the run's pauses: a Disconnect in it ends the run at once
// and no login follows. The wait is made far longer than the test may take.
TEST(UpdateRun, DisconnectDuringTheWaitBeforeALoginEndsTheRunAtOnce)
{
    SiteFixture f;
    for (int i = 0; i < 3; ++i)
        WriteFile(f.SitePath(QString("page%1.html").arg(i)), "<html>page</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/",
                        "[files]\r\nextentie=css\r\n[run]\r\nPacing=confirmed\r\n");
    f.Start();
    f.clock.scale = 100; // the first wait lasts 200 seconds
    QString maskInTheWait;
    f.onLine = [&, gone = false, clicked = false](const QString& line) mutable {
        if (!gone && line.startsWith("Copy file: ") && line.contains("page1.html")) {
            gone = true;
            f.server.reset();
        }
        if (!clicked && line.startsWith("FTP connection lost: logging in again")) {
            clicked = true;
            QTimer::singleShot(50, f.form.get(), [&] {
                maskInTheWait = f.Mask();
                f.form->Press(1);
            });
        }
    };
    f.form->Press(0);
    f.form->Press(1);
    ASSERT_EQ(f.Mask(), "01100");
    QElapsedTimer clock;
    clock.start();
    const qsizetype before = f.lines.size();
    f.form->Press(2);
    EXPECT_LT(clock.elapsed(), 100 * 1000);
    const QStringList run = f.lines.mid(before);
    EXPECT_EQ(Matching(run, "FTP connection lost: "),
              QStringList{"FTP connection lost: logging in again (1 of 3)"})
        << run.join("\n").toStdString();
    EXPECT_TRUE(Matching(run, "FTP login failed").isEmpty()) << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains("FTP disconnected"));
    EXPECT_TRUE(run.contains("FTP cancelled!"));
    EXPECT_TRUE(f.form->controller().lastRun.cancelled);
    EXPECT_FALSE(f.form->controller().ftp->ControlConnectionOpen());
    EXPECT_EQ(maskInTheWait, "01000"); // Disconnect was the one command open
    EXPECT_EQ(f.Mask(), "10011");
    EXPECT_EQ(f.form->buttons[1]->text(), "&Connect");
}

TEST(UpdateRun, NamesThatCannotBeSentAreSkippedAndEveryNameIsShownEscaped)
{
    SiteFixture f({"/L"});
    WriteFile(f.SitePath("good.html"), "<html>good</html>\n");
    WriteFile(f.SitePath("a.htm\r\nDELE index.html"), "<html>bad</html>\n");
    WriteFile(f.SitePath("tab\there.html"), "<html>tab</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    const QStringList run = f.RunOnce();
    EXPECT_EQ(Matching(run, "Skipped, "),
              QStringList{"Skipped, the name holds a line break or NUL: " + f.Site() +
                          "/a.htm\\r\\nDELE index.html"})
        << run.join("\n").toStdString();
    const QString tabbed = f.SitePath("tab\\there.html");
    EXPECT_TRUE(run.contains("Copy file: " + tabbed + " ==>> " + tabbed.mid(1)))
        << run.join("\n").toStdString();
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 3); // good.html, the tab and the page
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("good.html"))), QByteArray("<html>good</html>\n"));
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("tab\there.html"))),
              QByteArray("<html>tab</html>\n"));
    EXPECT_FALSE(f.server->Log().contains("DELE"));
    // No line of the list holds a control character, and every line of the log file is one
    // listed line: date and time, TAB, text.
    for (const QString& line : f.lines)
        for (const QChar c : line)
            EXPECT_GE(c.unicode(), 0x20) << line.toStdString();
    const QList<QByteArray> logLines = ReadFile(f.app->paths.LogFilePath()).split('\n');
    ASSERT_EQ(logLines.size(), f.lines.size() + 1); // and the empty rest after the last LF
    for (int i = 0; i < f.lines.size(); ++i)
        EXPECT_TRUE(logLines[i].endsWith("\t" + f.lines[i].toLocal8Bit() + "\r")) << i;
    EXPECT_FALSE(f.form->controller().lastRun.AllConfirmed());
}

TEST(UpdateRun, AnEmptyOrMissingTreeSendsNoMKD)
{
    const struct {
        const char* name;
        QStringList files; // below the site; none: the site directory is empty
        bool siteExists;
        bool ancestors; // an MKD for the site's own path and each directory above it
        int below;      // MKD commands for directories below the site
        bool allConfirmed;
    } cases[] = {
        {"empty-tree", {}, true, false, 0, true},
        {"missing-site-directory", {}, false, false, 0, false},
        {"one-file", {"index.html"}, true, true, 0, true},
        {"one-empty-directory", {"sub/"}, true, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFixture f;
        if (c.siteExists)
            QDir().mkpath(f.Site());
        for (const QString& rel : c.files)
            rel.endsWith('/') ? void(QDir().mkpath(f.SitePath(rel)))
                              : WriteFile(f.SitePath(rel), "x");
        WriteFile(f.TemplatePath(), kTemplate);
        f.StartServer();
        f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
        f.Start();
        const QStringList run = f.RunOnce();
        const qsizetype levels =
            f.Site().count('/'); // the site's path and every directory above it
        EXPECT_EQ(f.server->Log().count(" MKD "), (c.ancestors ? levels : 0) + c.below)
            << f.server->Log().toStdString();
        EXPECT_TRUE(run.last().startsWith("Time slipped away...")) << c.name;
        EXPECT_EQ(f.form->controller().lastRun.AllConfirmed(), c.allConfirmed) << c.name;
        EXPECT_EQ(f.form->controller().lastRun.notListed.isEmpty(), c.siteExists) << c.name;
    }
}

TEST(UpdateRun, ADataPathSetByOptionsAfterStartUpAsksForARestart)
{
    SiteFixture f;
    WriteFile(f.SitePath("index.html"), "<html>home</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    // A start with a settings file that holds no key yet (with none at all the window opens
    // its settings dialog instead).
    f.WriteSettings("; nothing yet\r\n");
    f.Start({"Hostname not found", "UserName not found", "PassWord not found", "DataPath not found",
             "WWWDir not found", "Command DirUp not found", "WhatsNew file not found",
             "LocalWhatsNewfile not found"});
    f.form->Press(0);
    f.dialogs.answers = {f.server->Host(), f.server->User(), f.server->Password(),
                         f.Site() + "/",   "/www",           "CDUP",
                         "/news/",         f.TemplatePath()};
    f.form->Press(3); // Options
    ASSERT_EQ(f.app->settings.DataPad, f.Site() + "/");
    f.form->Press(1);
    ASSERT_EQ(f.Mask(), "01100") << f.lines.join("\n").toStdString();
    const qsizetype before = f.lines.size();
    f.form->Press(2);
    const QStringList run = f.lines.mid(before);
    EXPECT_TRUE(
        run.contains("The data path was set after start-up; start Tolvane again to use it."))
        << run.join("\n").toStdString();
    EXPECT_TRUE(Matching(run, "Copy file: ").isEmpty());
    EXPECT_FALSE(f.form->controller().lastRun.AllConfirmed());
}

TEST(UpdateRun, NamesWithABackslashAreSkippedAndCounted)
{
    SiteFixture f;
    WriteFile(f.SitePath("good.html"), "<html>good</html>\n");
    // Sent as they stand, these would be put outside the site on the server.
    const QString escaping = f.SitePath("..\\..\\..\\www\\index.html");
    const QString oddDir = f.SitePath("odd\\dir");
    WriteFile(escaping, "<html>not the home page</html>\n");
    WriteFile(oddDir + "/inside.html", "<html>inside</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    WriteFile(f.server->Path("www/index.html"), "<html>the home page</html>\n");
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();

    const QStringList run = f.RunOnce();
    // Lines show a backslash doubled, as every name is shown escaped.
    const auto shown = [](const QString& path) { return EscapeControlCharacters(path); };
    EXPECT_EQ(
        Matching(run, "Skipped, the name holds a backslash: "),
        (QStringList{"Skipped, the name holds a backslash: " + shown(escaping),
                     "Skipped, the name holds a backslash: " + shown(oddDir + "/inside.html")}))
        << run.join("\n").toStdString();
    EXPECT_EQ(Matching(run, "Directory skipped, its name holds a backslash: "),
              QStringList{"Directory skipped, its name holds a backslash: " + shown(oddDir)});
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 2); // good.html and the page
    // No command named them: only good.html and the page were stored, no directory was made
    // from the odd one, and the server's home page is untouched.
    EXPECT_EQ(f.server->Log().count("STOR "), 2) << f.server->Log().toStdString();
    EXPECT_FALSE(f.server->Log().contains("odd")) << f.server->Log().toStdString();
    EXPECT_EQ(ReadFile(f.server->Path("www/index.html")),
              QByteArray("<html>the home page</html>\n"));
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("good.html"))), QByteArray("<html>good</html>\n"));
    // Both count as failures of the run.
    EXPECT_EQ(f.form->controller().lastRun.Failed(),
              (QStringList{escaping, oddDir + "/inside.html"}));
    EXPECT_FALSE(f.form->controller().lastRun.AllConfirmed());
}

// The server's tree below dir, as sorted relative paths (directories end in "/").
QStringList TreeOf(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(dir).relativeFilePath(path) + (it.fileInfo().isDir() ? "/" : "");
    }
    out.sort();
    return out;
}

// The link targets of the page's blocks (not the credit line's), with the entities and the
// percent-encoding undone: the names of the files they lead to.
QStringList PageLinks(const QByteArray& page)
{
    QStringList links;
    static const QRegularExpression href(QStringLiteral("<a href=\"([^\"]*)\">"));
    const QString text = QString::fromUtf8(page).remove(WhatsNewPage::CreditLine);
    for (auto m = href.globalMatch(text); m.hasNext();) {
        QString link = m.next().captured(1);
        link.replace("&lt;", "<")
            .replace("&gt;", ">")
            .replace("&quot;", "\"")
            .replace("&amp;", "&");
        links << QFile::decodeName(QByteArray::fromPercentEncoding(QFile::encodeName(link)));
    }
    return links;
}

// The directories the server made, relative to its root, as its log names them.
QStringList MadeDirectories(const PyFtpServer& server)
{
    QStringList out;
    static const QRegularExpression mkd(QStringLiteral(" MKD (.*) 257$"));
    for (const QString& line : server.Log().split('\n')) {
        const QRegularExpressionMatch m = mkd.match(line);
        if (m.hasMatch())
            out << QDir(server.Root()).relativeFilePath(m.captured(1));
    }
    return out;
}

// With RemoteRoot equal to WWWDir the site lands in that directory alone, and the page's links,
// cut by WWWDir's length, are root-relative: each names an uploaded file below the web root.
TEST(UpdateRun, RemoteRootEqualToWWWDirGivesWorkingLinks)
{
    SiteFixture f;
    f.MakeSite();
    WriteFile(f.SitePath("news/R&D <1>.html"), "<html>r&d</html>\n");
    f.StartServer();
    ASSERT_TRUE(QDir(f.server->Path("www")).removeRecursively()); // the run makes it
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/",
                        "[files]\r\nextentie=css\r\nforget=/www/pictures/photo.png\r\n"
                        "[run]\r\nRemoteRoot=/www/\r\n");
    f.Start();
    const QStringList run = f.RunOnce();
    EXPECT_TRUE(Matching(run, "Upload failed").isEmpty()) << run.join("\n").toStdString();
    EXPECT_TRUE(
        run.contains("Copy file: " + f.SitePath("news/a b.html") + " ==>> /www/news/a b.html"))
        << run.join("\n").toStdString();
    EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed());

    // Nothing but the site, under /www: no trace of the local directories above DataPad.
    EXPECT_EQ(TreeOf(f.server->Root()),
              (QStringList{"www/", "www/index.html", "www/news/", "www/news/R&D <1>.html",
                           "www/news/a b.html", "www/news/whatsnew.html", "www/pictures/",
                           "www/pictures/photo.png", "www/style.css"}));
    for (const char* rel :
         {"index.html", "news/a b.html", "news/R&D <1>.html", "pictures/photo.png", "style.css"})
        EXPECT_EQ(ReadFile(f.server->Path(QString("www/") + rel)), ReadFile(f.SitePath(rel)))
            << rel;

    // RemoteRoot first, then the site's directories; none of the start directory's parents.
    EXPECT_EQ(MadeDirectories(*f.server), (QStringList{"www", "www/news", "www/pictures"}))
        << f.server->Log().toStdString();

    // The forget line in the upload's form keeps the photo off; the style sheet is excluded.
    const QByteArray page = ReadFile(f.TemplatePath());
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), page);
    const QStringList links = PageLinks(page);
    EXPECT_EQ(links, (QStringList{"/index.html", "/news/a b.html", "/news/R&D <1>.html"}))
        << page.toStdString();
    for (const QString& link : links) {
        SCOPED_TRACE(link.toStdString());
        EXPECT_EQ(ReadFile(f.server->Path("www" + link)), ReadFile(f.Site() + link));
    }
}

// A relative RemoteRoot lies below the login directory; "/" alone is the server's root.
TEST(UpdateRun, RemoteRootBelowTheLoginDirectoryAndAtTheServerRoot)
{
    const struct {
        const char* name;
        const char* remoteRoot;
        QString serverDir; // where the site lands, relative to the server's root
        QStringList mkd;
    } cases[] = {
        {"below-login-directory",
         "public_html",
         "public_html/",
         {"public_html", "public_html/news", "public_html/pictures"}},
        {"server-root", "/", "", {"news", "pictures"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFixture f;
        f.MakeSite();
        f.StartServer();
        ASSERT_TRUE(QDir(f.server->Path("www")).removeRecursively());
        f.WriteSiteSettings(f.Site(), "", c.serverDir + "news",
                            QByteArray("[run]\r\nRemoteRoot=") + c.remoteRoot + "\r\n");
        f.Start({"WWWDir not found"});
        const QStringList run = f.RunOnce();
        EXPECT_TRUE(Matching(run, "Upload failed").isEmpty()) << run.join("\n").toStdString();
        for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"})
            EXPECT_EQ(ReadFile(f.server->Path(c.serverDir + rel)), ReadFile(f.SitePath(rel)))
                << rel;
        EXPECT_EQ(ReadFile(f.server->Path(c.serverDir + "news/whatsnew.html")),
                  ReadFile(f.TemplatePath()));
        EXPECT_EQ(MadeDirectories(*f.server), c.mkd) << f.server->Log().toStdString();
    }
}

// A directory the scan lists outside DataPad (DataPad changed by Options after start-up) has
// no place below RemoteRoot: it is reported and gets no MKD.
TEST(UpdateRun, RemoteRootReportsDirectoriesOutsideDataPad)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/", "[run]\r\nRemoteRoot=/www\r\n");
    f.Start();
    f.app->settings.DataPad = f.SitePath("news/");
    const QStringList run = f.RunOnce();
    EXPECT_EQ(Matching(run, "Directory skipped, not below the data path "),
              QStringList{"Directory skipped, not below the data path " + f.SitePath("news/") +
                          ": " + f.SitePath("pictures")})
        << run.join("\n").toStdString();
    EXPECT_FALSE(MadeDirectories(*f.server).contains("www/pictures"));
}

TEST(UpdateRun, PacingDecidesThePausesNotWhatIsSent)
{
    const struct {
        const char* name;
        QByteArray run;
        std::vector<double> pauses;
    } cases[] = {
        // After each of the four files, after the page, and at the end.
        {"fixed-by-default", "", {2, 2, 2, 2, 2, 3}},
        {"fixed", "[run]\r\nPacing=fixed\r\n", {2, 2, 2, 2, 2, 3}},
        {"confirmed", "[run]\r\nPacing=confirmed\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFixture f;
        f.MakeSite();
        f.StartServer();
        f.WriteSiteSettings(f.Site() + "/", "/www", "/news/",
                            "[files]\r\nextentie=css\r\n" + c.run);
        f.Start();
        std::vector<double> pauses;
        f.clock.observer = [&](double seconds) { pauses.push_back(seconds); };

        const QStringList run = f.RunOnce();
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_TRUE(Matching(run, "Upload failed").isEmpty()) << run.join("\n").toStdString();
        EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed());
        EXPECT_EQ(f.form->controller().lastRun.page, UpdateRunResult::Page::Published);
        qint64 total = 0;
        for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"}) {
            EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath(rel))), ReadFile(f.SitePath(rel))) << rel;
            const Outcome<ChangeCheck> check =
                f.form->controller().store->HasChanged(f.SitePath(rel));
            ASSERT_TRUE(check.Ok()) << rel;
            EXPECT_EQ(check->result, ChangeCheck::Unchanged) << rel;
            total += QFileInfo(f.SitePath(rel)).size();
        }
        EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.TemplatePath()));

        // The progress counts the files and their bytes up to the whole, then goes away.
        ASSERT_FALSE(f.view.progress.empty());
        const RunProgress& last = f.view.progress.back();
        EXPECT_EQ(last.filesToSend, 4);
        EXPECT_EQ(last.filesDone, 4);
        EXPECT_EQ(last.bytesToSend, total);
        EXPECT_EQ(last.bytesDone, total);
        EXPECT_TRUE(last.currentFile.isEmpty());
        for (size_t i = 1; i < f.view.progress.size(); ++i) {
            EXPECT_GE(f.view.progress[i].bytesDone, f.view.progress[i - 1].bytesDone) << i;
            EXPECT_GE(f.view.progress[i].filesDone, f.view.progress[i - 1].filesDone) << i;
        }
        const bool photoShown =
            std::any_of(f.view.progress.begin(), f.view.progress.end(), [](const RunProgress& p) {
                return p.currentFile.endsWith("pictures/photo.png") && p.filesDone < 4;
            });
        EXPECT_TRUE(photoShown);
        EXPECT_EQ(f.view.progressEnds, 1);
    }
}

TEST(UpdateRun, ConfirmedPacingStillCancelsBeforeTheNextFile)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/",
                        "[files]\r\nextentie=css\r\n[run]\r\nPacing=confirmed\r\n");
    f.Start();
    // The click comes while the first upload waits for the server: the first event it handles.
    DisconnectAfterFirstCopy(f, 0);
    const QStringList run = f.RunOnce();
    ExpectCancelledAfterOneCopy(f, run);
    EXPECT_LE(f.server->Log().count("STOR "), 1) << f.server->Log().toStdString();

    // Only a confirmed upload is recorded; the rest are offered again.
    const QStringList confirmed = f.form->controller().lastRun.Uploaded();
    EXPECT_LE(confirmed.size(), 1);
    for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"}) {
        const Outcome<ChangeCheck> check = f.form->controller().store->HasChanged(f.SitePath(rel));
        ASSERT_TRUE(check.Ok()) << rel;
        const bool wasConfirmed = confirmed.contains(f.SitePath(rel).mid(1));
        EXPECT_EQ(check->result, wasConfirmed ? ChangeCheck::Unchanged : ChangeCheck::Changed)
            << rel;
        if (wasConfirmed) {
            EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath(rel))), ReadFile(f.SitePath(rel))) << rel;
        }
    }

    f.onLine = nullptr;
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const QStringList next = f.RunOnce();
    EXPECT_EQ(Matching(next, "Copy file: ").size(), 4 - confirmed.size() + 1)
        << next.join("\n").toStdString();
    for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"})
        EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath(rel))), ReadFile(f.SitePath(rel))) << rel;
}

TEST(UpdateRun, CancelDuringTheLastChangedFileIsSeenAtTheUnchangedOnesAfterIt)
{
    SiteFixture f;
    WriteFile(f.SitePath("a.html"), "<html>a</html>\n");
    WriteFile(f.SitePath("z.html"), "<html>z</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/",
                        "[files]\r\nextentie=css\r\n[run]\r\nPacing=confirmed\r\n");
    f.Start();
    f.RunOnce();
    ASSERT_TRUE(f.form->controller().lastRun.AllConfirmed());
    f.Disconnect();
    const QByteArray page = ReadFile(f.TemplatePath());

    // a.html changes, z.html after it does not: Disconnect during a.html's upload is seen when
    // the run comes to z.html, and no page follows.
    WriteFile(f.SitePath("a.html"), "<html>a, new</html>\n");
    SetModified(f.SitePath("a.html"), time(nullptr) + 60);
    DisconnectAfterFirstCopy(f, 0);
    const QStringList run = f.RunOnce();
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 1) << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains("FTP cancelled!")) << run.join("\n").toStdString();
    EXPECT_TRUE(f.form->controller().lastRun.cancelled);
    EXPECT_EQ(f.form->controller().lastRun.page, UpdateRunResult::Page::NotDue);
    EXPECT_EQ(ReadFile(f.TemplatePath()), page);
}

TEST(UpdateRunText, TimingReportAndRemoteAncestors)
{
    const double s = 1.0 / 86400;
    EXPECT_EQ(TimingReport((14 * 3600 + 3 * 60 + 22) * s, (14 * 3600 + 5 * 60 + 10) * s),
              QString("Time slipped away... Started at 14:03:22. Ended after 00:01:48"));
    EXPECT_EQ(TimingReport((23 * 3600 + 59 * 60) * s, 60 * s),
              QString("Time slipped away... Started at 23:59:00. Ended after 23:58:00"));
    EXPECT_EQ(RemoteAncestors("home/ann/site"), (QStringList{"home", "home/ann", "home/ann/site"}));
    EXPECT_EQ(RemoteAncestors(""), QStringList{});
    EXPECT_FALSE(FitsInOneCommandLine(QString("a") + QChar(0)));
    EXPECT_FALSE(FitsInOneCommandLine("a\rb"));
    EXPECT_FALSE(FitsInOneCommandLine("a\nb"));
    EXPECT_TRUE(FitsInOneCommandLine("a b \"c\""));
}

// --- Taking up a lost connection again, on the scripted server ---

namespace {

using fake::Step;

// A site of .css files (uploaded, never announced: no page) published to the scripted server
// as ann/pw, below RemoteRoot /www. The stall time-out is short, so that a stall costs little.
struct ScriptedSite : SiteFixture {
    static constexpr int kStallMs = 400;
    FakeFtpServer server;

    explicit ScriptedSite(std::vector<Step> script, const QByteArray& run = {})
        : server(std::move(script))
    {
        WriteFile(TemplatePath(), kTemplate);
        WriteSettings(SettingsText("\r\n")
                          .Server(server.Host(), "ann", "pw")
                          .Site(Site() + "/")
                          .Template(TemplatePath())
                          .Unlisted("css")
                          .Run("RemoteRoot", "/www")
                          .Extra(run));
    }
    // CheckSource, Connect, then SendFiles with the short stall time-out; the lines of the run.
    QStringList Run()
    {
        Start();
        form->Press(0);
        form->Press(1);
        EXPECT_EQ(Mask(), "01100") << server.Failures().join("\n").toStdString();
        FtpSessionOptions options = form->controller().ftp->Options();
        options.stallTimeoutMs = kStallMs;
        form->controller().ftp->SetOptions(options);
        const qsizetype before = lines.size();
        form->Press(2);
        return lines.mid(before);
    }
    // Each data connection's bytes, as a set of contents.
    QStringList Received() const
    {
        QStringList out;
        for (const QByteArray& bytes : server.DataReceived())
            out << QString::fromUtf8(bytes);
        return out;
    }
};

} // namespace

TEST(UpdateRunReconnect, AFileThatAlwaysStallsHoldsUpNothingButItself)
{
    std::vector<Step> script = SessionStart(true);
    script += Stored("a.css");
    script += Stalled("big.css");
    script += NewSession();
    script += Stored("z.css");
    script += Stalled("big.css"); // once more at the end, and it stalls again
    ScriptedSite f(std::move(script));
    WriteFile(f.SitePath("a.css"), "a {}\n");
    WriteFile(f.SitePath("big.css"), RandomBytes(4 * 1024 * 1024, 3));
    WriteFile(f.SitePath("z.css"), "z {}\n");

    const QStringList run = f.Run();
    EXPECT_TRUE(f.server.WaitDone(5000)) << run.join("\n").toStdString();
    EXPECT_EQ(f.server.Failures(), QStringList()) << run.join("\n").toStdString();
    // Both others reached the server in this one run.
    EXPECT_TRUE(f.Received().contains("a {}\n"));
    EXPECT_TRUE(f.Received().contains("z {}\n"));
    EXPECT_EQ(Matching(run, "FTP connection lost: "),
              QStringList{"FTP connection lost: logging in again (1 of 3)"})
        << run.join("\n").toStdString();
    EXPECT_EQ(Matching(run, "FTP connected: "), QStringList{"FTP connected: " + f.server.Host()});
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 4) << run.join("\n").toStdString();

    // The stalled file is one failure, not two, and is not recorded; the others are.
    const UpdateRunResult& result = f.form->controller().lastRun;
    const QString big = "/www/big.css";
    EXPECT_EQ(result.Failed(), QStringList{big});
    EXPECT_EQ(result.Uploaded(), (QStringList{"/www/a.css", "/www/z.css"}));
    EXPECT_EQ(result.FailureCount(), 1);
    EXPECT_FALSE(result.connectionLost);
    EXPECT_FALSE(result.AllConfirmed());
    for (const auto& [rel, changed] :
         {std::pair{"a.css", false}, {"big.css", true}, {"z.css", false}}) {
        const Outcome<ChangeCheck> check = f.form->controller().store->HasChanged(f.SitePath(rel));
        ASSERT_TRUE(check.Ok()) << rel;
        EXPECT_EQ(check->result == ChangeCheck::Changed, changed) << rel;
    }
    EXPECT_EQ(f.Mask(), "01000"); // Disconnect stays the one command, as after any run
}

TEST(UpdateRunReconnect, A421HalfWayLeavesEveryFileOnTheServer)
{
    const auto name = [](int i) { return QString("f%1.css").arg(i, 2, 10, QChar('0')); };
    std::vector<Step> script = SessionStart(true);
    for (int i = 1; i <= 14; ++i)
        script += Stored(name(i));
    script += ClosedWith421(name(15));
    script += NewSession();
    for (int i = 16; i <= 30; ++i)
        script += Stored(name(i));
    script += Stored(name(15)); // the file in flight, after all the others
    ScriptedSite f(std::move(script));
    QStringList contents;
    for (int i = 1; i <= 30; ++i) {
        contents << QString("/* file %1 */\n").arg(i);
        WriteFile(f.SitePath(name(i)), contents.last().toUtf8());
    }

    const QStringList run = f.Run();
    EXPECT_TRUE(f.server.WaitDone(5000)) << run.join("\n").toStdString();
    EXPECT_EQ(f.server.Failures(), QStringList()) << run.join("\n").toStdString();
    QStringList received = f.Received();
    received.sort();
    contents.sort();
    EXPECT_EQ(received, contents);
    EXPECT_EQ(Matching(run, "FTP connection lost: ").size(), 1) << run.join("\n").toStdString();
    // The first outcome of the lost file gives way to its second: the run is a full success.
    EXPECT_EQ(f.form->controller().lastRun.Uploaded().size(), 30);
    EXPECT_TRUE(f.form->controller().lastRun.Failed().isEmpty());
    EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed());
    EXPECT_EQ(f.form->controller().lastRun.UploadCount(), 30);
}

TEST(UpdateRunReconnect, ARefusedLoginEndsTheRunWithTheServersReason)
{
    using namespace fake;
    std::vector<Step> script = SessionStart(true);
    script += Stored("a.css");
    script += ClosedWith421("b.css");
    script += {AcceptControl(),    Reply("220 Fake server ready"),
               Expect("USER ann"), Reply("331 Password required"),
               Expect("PASS pw"),  Reply("530 Account disabled."),
               AwaitClientClose()};
    ScriptedSite f(std::move(script));
    for (const char* rel : {"a.css", "b.css", "c.css"})
        WriteFile(f.SitePath(rel), rel);

    QElapsedTimer clock;
    clock.start();
    const QStringList run = f.Run();
    // The refusal ends the attempt at once instead of waiting out the login's 15 seconds.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_TRUE(f.server.WaitDone(5000)) << run.join("\n").toStdString();
    EXPECT_EQ(f.server.Failures(), QStringList());
    EXPECT_EQ(Matching(run, "FTP connection lost: "),
              (QStringList{"FTP connection lost: logging in again (1 of 3)",
                           "FTP connection lost: the remaining files are not uploaded"}))
        << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains("FTP login failed: 530 Account disabled."))
        << run.join("\n").toStdString();
    EXPECT_EQ(f.form->controller().lastRun.loginRefused, "530 Account disabled.");
    EXPECT_TRUE(f.form->controller().lastRun.connectionLost);
    EXPECT_EQ(f.form->controller().lastRun.Failed(), (QStringList{"/www/b.css", "/www/c.css"}));
}

// The MKDs of a run are not waited for: until an upload is confirmed the server may not have
// dealt with them when the session went, so a new session makes them again, and only then.
TEST(UpdateRunReconnect, ANewSessionMakesTheDirectoriesAgainUntilAnUploadIsConfirmed)
{
    std::vector<Step> script = SessionStart(true);
    script += ClosedWith421("a.css");
    script += NewSession(true);
    script += Stored("b.css");
    script += ClosedWith421("c.css");
    script += NewSession(false);
    script += Stored("a.css");
    script += Stored("c.css");
    ScriptedSite f(std::move(script));
    for (const char* rel : {"a.css", "b.css", "c.css"})
        WriteFile(f.SitePath(rel), rel);

    const QStringList run = f.Run();
    EXPECT_TRUE(f.server.WaitDone(5000)) << run.join("\n").toStdString();
    EXPECT_EQ(f.server.Failures(), QStringList()) << run.join("\n").toStdString();
    EXPECT_EQ(f.server.Commands().count("MKD /www"), 2);
    EXPECT_EQ(f.server.Commands().count("CD /www"), 3);
    // A confirmed upload between the two losses: each is the first of its row.
    EXPECT_EQ(Matching(run, "FTP connection lost: "),
              (QStringList{"FTP connection lost: logging in again (1 of 3)",
                           "FTP connection lost: logging in again (1 of 3)"}));
    EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed());
}

namespace {

// Sets a file's modification time to the nanosecond.
void SetModifiedNs(const QString& path, time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void MakeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}

// The dialogue of a scripted server up to the first upload's go-ahead, for a site whose
// directories are only the start directory and those above it.
std::vector<FakeFtpServer::Step> DialogueUpToTheUpload(const SiteFixture& f, const QString& stor)
{
    using namespace fake;
    std::vector<FakeFtpServer::Step> script = {
        Reply("220 scripted"), Expect("USER " + f.server->User().toUtf8()),
        Reply("331 password"), Expect("PASS " + f.server->Password().toUtf8()),
        Reply("230 in"),       Expect("CD /www"),
        Reply("250 ok")};
    for (int i = 0; i < f.Site().count('/'); ++i) {
        script.push_back(ExpectPrefix("MKD "));
        script.push_back(Reply("550 exists"));
    }
    for (const FakeFtpServer::Step& step :
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect(stor.toUtf8()),
          Reply("150 go ahead"), ConnectData()})
        script.push_back(step);
    return script;
}

} // namespace

// A file the store has recorded is sent again with everything set; the server gives up part-way
// (552). The store must no longer claim the server holds the file: the next ordinary run sends
// it again, and the server ends with the whole file.
TEST(UpdateRun, AReplacementCutOffPartWayLeavesTheFileToBeSentAgain)
{
    SiteFixture f;
    const QByteArray big = RandomBytes(5 * 1024 * 1024, 11);
    WriteFile(f.SitePath("big.bin"), big);
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    f.RunOnce();
    const QString onServer = f.ServerPathOf(f.SitePath("big.bin"));
    ASSERT_EQ(ReadFile(onServer), big);
    f.Disconnect();

    using namespace fake;
    const QString remote = f.SitePath("big.bin").mid(1);
    std::vector<FakeFtpServer::Step> script = DialogueUpToTheUpload(f, "STOR " + remote);
    // The server takes in what its buffers hold, then gives up.
    for (const FakeFtpServer::Step& step :
         {StopReadingData(), Pause(300), Reply("552 Exceeded storage allocation"), CloseData()})
        script.push_back(step);
    FakeFtpServer cutting(script);
    f.app->settings.FTPHost = cutting.Host();
    f.form->Press(0);
    f.form->Press(1);
    ASSERT_EQ(f.Mask(), "01100") << f.lines.join("\n").toStdString();
    RunOptions everything;
    everything.sendAll = true;
    f.form->controller().SendChangedFiles(everything);
    EXPECT_EQ(f.form->controller().lastRun.Failed(), QStringList{remote})
        << f.lines.join("\n").toStdString();
    EXPECT_TRUE(cutting.Failures().isEmpty()) << cutting.Failures().join("\n").toStdString();
    f.form->Press(1);
    // What the cut-off transfer left on a real server.
    ASSERT_TRUE(QFile::resize(onServer, 64 * 1024));

    f.app->settings.FTPHost = f.server->Host();
    const QStringList next = f.RunOnce();
    EXPECT_FALSE(Matching(next, "Copy file: " + f.SitePath("big.bin")).isEmpty())
        << next.join("\n").toStdString();
    EXPECT_EQ(ReadFile(onServer), big);
}

// Whole seconds of text cannot tell a file saved again in the same second: the exact time
// decides, and a file modified no earlier than its upload began is sent again whatever its
// time and size say.
TEST(UpdateRun, AFileSavedAgainWithinTheSameSecondIsSentAgain)
{
    const time_t now = ::time(nullptr);
    const struct {
        const char* name;
        timespec first, second;
    } cases[] = {
        {"saved-again-later-in-the-same-second", {now - 10, 200000000}, {now - 10, 700000000}},
        // Stamped after the upload began (a clock ahead or a save during it): a rewrite that
        // keeps time and size is still caught.
        {"racy-rewrite-keeping-time-and-size", {now + 30, 5}, {now + 30, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFixture f;
        WriteFile(f.SitePath("keep.html"), "<html>keep</html>\n");
        SetModified(f.SitePath("keep.html"), now - 100);
        WriteFile(f.SitePath("news.html"), "version 1\n");
        SetModifiedNs(f.SitePath("news.html"), c.first.tv_sec, c.first.tv_nsec);
        WriteFile(f.TemplatePath(), kTemplate);
        f.StartServer();
        f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
        f.Start();
        f.RunOnce();
        ASSERT_EQ(ReadFile(f.ServerPathOf(f.SitePath("news.html"))), QByteArray("version 1\n"));
        f.Disconnect();

        WriteFile(f.SitePath("news.html"), "version 2\n");
        SetModifiedNs(f.SitePath("news.html"), c.second.tv_sec, c.second.tv_nsec);
        const QStringList second = f.RunOnce();
        EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("news.html"))), QByteArray("version 2\n"))
            << second.join("\n").toStdString();
        // The file and the page; the untouched file stays untouched.
        EXPECT_EQ(Matching(second, "Copy file: ").size(), 2) << second.join("\n").toStdString();
        EXPECT_TRUE(Matching(second, "Copy file: " + f.SitePath("keep.html")).isEmpty());
    }
}

// site/keys -> ~/.ssh and site/leak.txt -> ~/secret.txt publish nothing, and say so; a link
// that stays inside the site is sent as its target. [run] FollowLinks=all follows them all.
TEST(UpdateRun, LinksOutOfTheSiteAreNeitherSentNorAnnounced)
{
    for (const bool followAll : {false, true}) {
        SCOPED_TRACE(followAll ? "follow-all" : "links-inside-only");
        SiteFixture f;
        WriteFile(f.SitePath("index.html"), "<html>home</html>\n");
        const QString outside = f.Path("home");
        WriteFile(outside + "/.ssh/id_ed25519", "private key\n");
        ::chmod(QFile::encodeName(outside + "/.ssh/id_ed25519").constData(), 0600);
        WriteFile(outside + "/secret.txt", "secret\n");
        MakeLink(outside + "/.ssh", f.SitePath("keys"));
        MakeLink(outside + "/secret.txt", f.SitePath("leak.txt"));
        MakeLink("index.html", f.SitePath("alias.html"));
        WriteFile(f.TemplatePath(), kTemplate);
        f.StartServer();
        f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
        f.Start();
        if (followAll)
            f.app->extensions.run.followLinks = RunSettings::FollowLinks::All;
        const QStringList run = f.RunOnce();

        const QString keyOnServer = f.ServerPathOf(f.SitePath("keys/id_ed25519"));
        const QString leakOnServer = f.ServerPathOf(f.SitePath("leak.txt"));
        EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("alias.html"))),
                  QByteArray("<html>home</html>\n"));
        EXPECT_TRUE(f.form->controller().lastRun.AllConfirmed()) << run.join("\n").toStdString();
        const QByteArray page = ReadFile(f.TemplatePath());
        if (followAll) {
            EXPECT_TRUE(QFileInfo::exists(keyOnServer));
            EXPECT_TRUE(QFileInfo::exists(leakOnServer));
            EXPECT_EQ(f.form->controller().lastRun.skipped, 0);
            continue;
        }
        EXPECT_TRUE(run.contains("Skipped, the link leads out of the site: " + f.SitePath("keys") +
                                 " -> " + outside + "/.ssh"))
            << run.join("\n").toStdString();
        EXPECT_TRUE(run.contains("Skipped, the link leads out of the site: " +
                                 f.SitePath("leak.txt") + " -> " + outside + "/secret.txt"));
        EXPECT_FALSE(QFileInfo::exists(keyOnServer));
        EXPECT_FALSE(QFileInfo::exists(leakOnServer));
        EXPECT_FALSE(page.contains("id_ed25519"));
        EXPECT_FALSE(page.contains("leak.txt"));
        EXPECT_EQ(f.form->controller().lastRun.skipped, 2);
        EXPECT_TRUE(f.form->controller().lastRun.Failed().isEmpty());
    }
}

// What is put in a listed file's place between the scan and its upload: a link out of the site
// is skipped like one the scan found; a FIFO fails that file without holding the run.
TEST(UpdateRun, WhatIsPutInAFilesPlaceAfterTheScanIsNotSent)
{
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "link-out-of-the-site");
        SiteFixture f;
        for (const char* rel : {"a.html", "late.html", "z.html"})
            WriteFile(f.SitePath(rel), "<html>" + QByteArray(rel) + "</html>\n");
        WriteFile(f.Path("secret.txt"), "secret\n");
        WriteFile(f.TemplatePath(), kTemplate);
        f.StartServer();
        f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
        f.Start();
        f.form->Press(0);
        f.form->Press(1);
        ASSERT_EQ(f.Mask(), "01100");

        // Decided first, under the store's lock, as a run with confirmed pacing is.
        Outcome<StoreLock> lock = StoreLock::Take(f.form->controller().store->StorePath());
        ASSERT_TRUE(lock);
        RunPlan plan = ScanAndPlan(f.RunSiteOfApp(), f.app->activityLog,
                                   f.form->controller().store.get(), false);
        ASSERT_EQ(plan.FilesToSend(), 3);
        const QString late = f.SitePath("late.html");
        ASSERT_TRUE(QFile::remove(late));
        if (fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(late).constData(), 0644), 0);
        else
            MakeLink(f.Path("secret.txt"), late);
        // Anything that waits for a writer is let go after a while, so a run that would block
        // ends with a wrong result instead of hanging the test.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; i < 600 && !stop; ++i) {
                const int fd = ::open(QFile::encodeName(late).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    (void)!::write(fd, "x", 1);
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        f.form->controller().preparedRun.emplace(
            PreparedRun{std::move(lock.Value()), std::move(plan)});
        const qsizetype before = f.lines.size();
        f.form->Press(2);
        stop = true;
        writer.join();
        const QStringList run = f.lines.mid(before);

        const QString lateOnServer = f.ServerPathOf(late);
        EXPECT_FALSE(QFileInfo::exists(lateOnServer)) << run.join("\n").toStdString();
        for (const char* rel : {"a.html", "z.html"})
            EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath(rel))), ReadFile(f.SitePath(rel))) << rel;
        EXPECT_FALSE(ReadFile(f.TemplatePath()).contains("late.html"));
        if (fifo) {
            EXPECT_EQ(f.form->controller().lastRun.Failed(), QStringList{late.mid(1)});
            EXPECT_EQ(Matching(run, "Upload failed: " + late.mid(1)).size(), 1)
                << run.join("\n").toStdString();
            EXPECT_TRUE(Matching(run, "Upload failed: ")[0].endsWith("not a regular file"));
        } else {
            EXPECT_TRUE(run.contains("Skipped, the link leads out of the site: " + late + " -> " +
                                     f.Path("secret.txt")))
                << run.join("\n").toStdString();
            EXPECT_TRUE(f.form->controller().lastRun.Failed().isEmpty());
            EXPECT_EQ(f.form->controller().lastRun.skipped, 1);
        }
    }
}

// A confirmed upload's entry waits in the store until a page the server confirmed holds it:
// a page that could not be made, or a connection lost before the page, keeps the entries for
// the next run's page, even when that run finds no file changed.
TEST(UpdateRun, EntriesOfAPageNeverPublishedComeOnTheNextPage)
{
    const QByteArray noMarker = "<html><body>\r\n<h1>News</h1>\r\n</body></html>\r\n";
    const struct {
        const char* name;
        std::optional<QByteArray> firstTemplate; // none: the template file is missing
        bool loseTheServer;                      // after the first file's upload
    } cases[] = {
        {"template-missing", std::nullopt, false},
        {"template-without-marker", noMarker, false},
        {"connection-lost-before-the-page", kTemplate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteFixture f;
        WriteFile(f.SitePath("page0.html"), "<html>0</html>\n");
        WriteFile(f.SitePath("page1.html"), "<html>1</html>\n");
        if (c.firstTemplate)
            WriteFile(f.TemplatePath(), *c.firstTemplate);
        // A page directory a killed run left two days ago, and one of today.
        const QString stale = f.TempDir() + "/tolvane-AbC123";
        const QString young = f.TempDir() + "/tolvane-XyZ789";
        for (const QString& dir : {stale, young}) {
            WriteFile(dir + "/whatsnew.html", "old page");
            ::chmod(QFile::encodeName(dir).constData(), 0700);
        }
        SetModified(stale, ::time(nullptr) - 2 * 24 * 3600);
        f.StartServer();
        f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
        f.Start();
        QTemporaryDir keep;
        bool lost = false;
        f.onLine = [&](const QString& line) {
            if (c.loseTheServer && !lost && line.startsWith("Copy file: ") &&
                line.contains("page1.html")) {
                lost = true;
                f.server.reset();
            }
        };
        f.RunOnce();
        EXPECT_NE(f.form->controller().lastRun.page, UpdateRunResult::Page::Published);
        EXPECT_FALSE(QFileInfo::exists(stale));
        EXPECT_TRUE(QFileInfo::exists(young + "/whatsnew.html"));
        f.onLine = nullptr;
        if (c.loseTheServer) {
            f.StartServer();
            f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
            f.app->settings.FTPHost = f.server->Host();
            f.form->Press(1); // the lost connection's buttons: Connect again
        } else {
            f.Disconnect();
            WriteFile(f.TemplatePath(), kTemplate);
        }

        const QStringList second = f.RunOnce();
        EXPECT_EQ(f.form->controller().lastRun.page, UpdateRunResult::Page::Published)
            << second.join("\n").toStdString();
        const QByteArray page = ReadFile(f.server->Path("www/news/whatsnew.html"));
        EXPECT_TRUE(page.contains("page0.html")) << page.toStdString();
        EXPECT_TRUE(page.contains("page1.html")) << page.toStdString();
        EXPECT_EQ(page.count("page0.html\">"), 1) << page.toStdString();

        // Published once: a third run has nothing to do.
        f.Disconnect();
        const QStringList third = f.RunOnce();
        EXPECT_TRUE(Matching(third, "Copy file: ").isEmpty()) << third.join("\n").toStdString();
    }
}

// Without its site a run would publish the whole file system: it does not start.
TEST(UpdateRun, SendFilesWithoutADataPathIsRefused)
{
    for (const char* dataPad : {"", "/"}) {
        SCOPED_TRACE(dataPad);
        SiteFixture f;
        WriteFile(f.TemplatePath(), kTemplate);
        f.StartServer();
        f.WriteSiteSettings(dataPad, "/www", "/news/");
        // An empty one is the start-up's "DataPath not found"; the run then says why it stops.
        f.Start(QString(dataPad).isEmpty() ? QStringList{"DataPath not found"} : QStringList{});
        f.dialogs.messages.clear();
        const QStringList run = f.RunOnce();
        ASSERT_EQ(f.dialogs.messages.size(), 1);
        EXPECT_TRUE(f.dialogs.messages[0].startsWith("DataPath not found: the run does not start"))
            << f.dialogs.messages[0].toStdString();
        EXPECT_FALSE(f.form->controller().lastRun.started);
        EXPECT_EQ(f.server->Log().count(" MKD "), 0);
        EXPECT_EQ(f.app->settings.DataPad.value_or(QString()), QString(dataPad));
    }
}

// --- Replace=safe: an upload cut short goes on where the server's temporary ends ---

namespace {

constexpr int kCutAt = 1024 * 1024; // about a third of the file
const QByteArray kTemporaryPrefix = "/www/.big.css.tolvane-";

// The upload to a temporary, cut once the server holds kCutAt bytes, and the network gone.
std::vector<Step> CutUpload()
{
    using namespace fake;
    std::vector<Step> s = SessionStart(true);
    s += {ExpectPort(),
          Reply("200 PORT command successful"),
          ExpectPrefix("STOR " + kTemporaryPrefix),
          ConnectData(),
          Reply("150 Ok to send data"),
          ReceiveDataAndCut(kCutAt),
          CloseControl()};
    return s;
}

// The whole file to a new temporary, then its rename into place.
std::vector<Step> WholeUploadAndRename()
{
    using namespace fake;
    return {ExpectPort(),
            Reply("200 PORT command successful"),
            ExpectPrefix("STOR " + kTemporaryPrefix),
            ConnectData(),
            Reply("150 Ok to send data"),
            ReceiveData(),
            Reply("226 Transfer complete"),
            ExpectPrefix("RNFR " + kTemporaryPrefix),
            Reply("350 Ready for RNTO"),
            Expect("RNTO /www/big.css"),
            Reply("250 Renamed")};
}

// The argument of the first command that begins with verb and a blank, or "".
QString ArgumentOf(const QStringList& commands, const QString& verb, int nth = 0)
{
    for (const QString& c : commands)
        if (c.startsWith(verb + ' ') && nth-- == 0)
            return c.mid(verb.size() + 1);
    return {};
}

} // namespace

TEST(UpdateRunResume, ACutUploadGoesOnOnlyWhereItsOwnTemporaryIsSafeToContinue)
{
    using namespace fake;
    const QByteArray original = RandomBytes(3 * 1024 * 1024, 21);
    const QByteArray changed = RandomBytes(3 * 1024 * 1024, 22);
    // SIZE, then the server's word on REST.
    const auto askSize = [](const QByteArray& sizeReply) {
        return std::vector<Step>{Expect("TYPE I"), Reply("200 Switching to Binary mode."),
                                 ExpectPrefix("SIZE " + kTemporaryPrefix), Reply(sizeReply)};
    };
    const auto deleteTemporary = [] {
        return std::vector<Step>{ExpectPrefix("DELE " + kTemporaryPrefix), Reply("250 Deleted")};
    };
    // The cut temporary is given up, and the file goes whole to a new one.
    const auto deleteAndSendWhole = [&] {
        std::vector<Step> s = deleteTemporary();
        s += {Expect("TYPE I"), Reply("200 Switching to Binary mode.")};
        s += WholeUploadAndRename();
        return s;
    };
    const struct Case {
        const char* name;
        QByteArray run;         // more [run] keys
        bool changeFile;        // the local file gets new bytes and a new time between the runs
        std::vector<Step> next; // the second run, after its login and MKD
        qsizetype sentFrom;     // where the second run's data begin in the file
        bool sameTemporary;     // the rename moves the first run's temporary
    } cases[] = {
        {"unchanged-file-goes-on-from-the-servers-size", "", false,
         [&] {
             std::vector<Step> s = askSize("213 1048576");
             s += {Expect("REST 1048576"), Reply("350 Restarting at 1048576.")};
             s += WholeUploadAndRename(); // the rest, as a whole upload sends it
             return s;
         }(),
         kCutAt, true},
        {"refused-rest-sends-the-file-whole", "", false,
         [&] {
             std::vector<Step> s = askSize("213 1048576");
             s += {Expect("REST 1048576"), Reply("502 REST not implemented.")};
             s += deleteTemporary();
             s += WholeUploadAndRename();
             return s;
         }(),
         0, false},
        {"larger-temporary-sends-the-file-whole", "", false,
         [&] {
             std::vector<Step> s = askSize("213 4000000");
             s += deleteTemporary();
             s += WholeUploadAndRename();
             return s;
         }(),
         0, false},
        {"changed-file-sends-the-file-whole", "", true, deleteAndSendWhole(), 0, false},
        {"resume-no-deletes-the-temporary-first", "Resume=no\r\n", false, deleteAndSendWhole(), 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script = CutUpload();
        script += {AcceptControl(),    Reply("220 Fake server ready"),
                   Expect("USER ann"), Reply("331 Password required"),
                   Expect("PASS pw"),  Reply("230 Logged in"),
                   Expect("CD /www"),  Reply("500 Unknown command."),
                   Expect("MKD /www"), Reply("257 \"/www\" created")};
        script += c.next;
        ScriptedSite f(std::move(script), "Replace=safe\r\nReconnect=no\r\n" + c.run);
        WriteFile(f.SitePath("big.css"), original);
        SetModified(f.SitePath("big.css"), time(nullptr) - 3000);

        const QStringList first = f.Run();
        ASSERT_EQ(f.form->controller().lastRun.Failed(), QStringList{"/www/big.css"})
            << first.join("\n").toStdString() << f.server.Failures().join("\n").toStdString();
        if (c.changeFile) {
            WriteFile(f.SitePath("big.css"), changed);
            SetModified(f.SitePath("big.css"), time(nullptr) - 2000);
        }
        const QByteArray local = ReadFile(f.SitePath("big.css"));

        f.dialogs.messages.clear();
        const QStringList second = f.Run();
        EXPECT_TRUE(f.server.WaitDone(10000)) << second.join("\n").toStdString();
        EXPECT_EQ(f.server.Failures(), QStringList()) << second.join("\n").toStdString();
        EXPECT_EQ(f.form->controller().lastRun.Uploaded(), QStringList{"/www/big.css"})
            << second.join("\n").toStdString();

        const std::vector<QByteArray> data = f.server.DataReceived();
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0], original.left(kCutAt));
        // Only the rest went, and it is the rest of this file: the server's copy is whole.
        EXPECT_EQ(data[1].size(), local.size() - c.sentFrom);
        EXPECT_TRUE(data[1] == local.mid(c.sentFrom));
        const QStringList commands = f.server.Commands();
        const QString cutTemporary = ArgumentOf(commands, "STOR", 0);
        EXPECT_EQ(ArgumentOf(commands, "RNFR") == cutTemporary, c.sameTemporary)
            << commands.join("\n").toStdString();
        if (c.sentFrom > 0) {
            EXPECT_TRUE(
                second.contains("Go on with the upload of /www/big.css at byte 1048576 of 3145728"))
                << second.join("\n").toStdString();
        }
        // The store names no temporary once the file is in place.
        EXPECT_EQ(Sql(f.app->paths.StorePath()).Rows("SELECT count(*) FROM temporaries")[0], "0");
    }
}

// The window's SendFiles refuses a site whose ignore file it cannot read, as --send does.
TEST(UpdateRun, SendFilesWithAnUnreadableIgnoreLineIsRefused)
{
    SiteFixture f;
    WriteFile(f.TemplatePath(), kTemplate);
    f.MakeSite();
    WriteFile(f.SitePath(".tolvaneignore"), "*.swp\nnotes\\\n");
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    const QStringList run = f.RunOnce();
    EXPECT_FALSE(f.form->controller().lastRun.started);
    const QString line =
        "The ignore file " + f.SitePath(".tolvaneignore") +
        ", line 2, cannot be read: \"notes\\\\\" (it ends in a lone \\\\); the run "
        "does not start";
    EXPECT_TRUE(run.contains(line)) << run.join("\n").toStdString();
    EXPECT_EQ(f.server->Log().count(" MKD "), 0);
    EXPECT_EQ(f.server->Log().count(" STOR "), 0);
}
