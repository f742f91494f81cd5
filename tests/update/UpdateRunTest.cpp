// The whole job through the window's buttons, against a real FTP server on 127.0.0.1.
#include "AppFixture.h"
#include "PyFtpServer.h"
#include "RecordingView.h"
#include "SqlFile.h"
#include "ftp/FtpCommandText.h"
#include "ftp/modFTP.h"
#include "settings/Profile.h"
#include "shell/frmTolvane.h"
#include "update/PageStore.h"
#include "update/UpdateFiles.h"
#include "update/WhatsNewPage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTimer>
#include <gtest/gtest.h>
#include <utime.h>

namespace {

// Tests that expect no page compare the template file with these bytes exactly, line ends
// included.
const QByteArray kTemplate = "<html><body>\r\n<h1>News</h1>\r\n<!--changes-->\r\n</body></html>\r\n";

// The fixed seed gives the same bytes on every run, so a failed comparison can be repeated. The
// bound is exclusive: values run from 0 to 255, zero bytes and line ends among them, which a
// transfer in text mode could damage.
QByteArray RandomBytes(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, '\0');
    for (char& c : out)
        c = char(rng.bounded(256));
    return out;
}

// Moves a file's modification time, so a change is seen whatever the clock's resolution.
void SetModified(const QString& path, time_t when)
{
    // The first value is the access time, the second the modification time; both are set alike.
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

// A site folder, an FTP server and the window, joined by one settings file. The order of calls is
// MakeSite (or files written by the test), StartServer, WriteSiteSettings, Start, then RunOnce:
// the settings need the running server's address, and the form needs the settings. Between two
// runs comes Disconnect, since RunOnce begins with the button that is only enabled without a
// connection.
struct SiteFixture : AppFixture {
    QTemporaryDir siteRoot;
    std::unique_ptr<PyFtpServer> server;
    std::unique_ptr<frmTolvane> form;
    // Every line the window shows, as it shows it.
    RecordingView view;
    // Both references are bound to members of view, so they must stay declared after it.
    QStringList& lines = view.lines;
    std::function<void(const QString&)>& onLine = view.onLine;

    SiteFixture() { app->pauseScale = 0.02; }

    QString Site() const { return siteRoot.path() + "/site"; }
    QString SitePath(const QString& rel) const { return Site() + "/" + rel; }
    QString TemplatePath() const { return Path("template.html"); }
    // Where a local file lands on the server: its whole path below the root.
    QString ServerPathOf(const QString& local) const { return server->Path(local.mid(1)); }

    // Four files, each a case of its own: a plain page, a name with a blank, 300 KiB of binary
    // data, and a style sheet that the default settings upload without announcing. A full first
    // run therefore shows five "Copy file: " lines, four for these and one for the page.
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
        // The folder the page is published into exists before the first run.
        QDir(server->Root()).mkpath("www/news");
    }

    void WriteSiteSettings(const QString& dataPad, const QString& wwwDir, const QString& whatsNew,
                           const QByteArray& files = "[files]\r\nextentie=css\r\n")
    {
        // Reads the address and login from server, so StartServer must have succeeded before. The
        // files text comes last because it opens a section of its own.
        WriteSettings("[options]\r\nFTPHost=" + server->Host().toUtf8() +
                      "\r\nUserName=" + server->User().toUtf8() +
                      "\r\nPassWord=" + server->Password().toUtf8() +
                      "\r\nDataPad=" + dataPad.toUtf8() + "\r\nWWWDir=" + wwwDir.toUtf8() +
                      "\r\nDirUp=CDUP\r\nWhatsNew=" + whatsNew.toUtf8() +
                      "\r\nlocalwhatsnew=" + TemplatePath().toUtf8() + "\r\n" + files);
    }

    void Start(const QStringList& expectedMessages = {})
    {
        form = std::make_unique<frmTolvane>(*app);
        // The recorder sits between the program and the form and is in place before Form_Load, so
        // lines shown while loading are recorded too.
        view.next = form.get();
        app->SetView(&view);
        form->Form_Load();
        // The whole list is compared: an unexpected message fails the test just as a missing one
        // does.
        ASSERT_EQ(dialogs.messages, expectedMessages);
    }

    // CheckSource, Connect, SendFiles; the lines this run added.
    QStringList RunOnce()
    {
        // lines keeps growing over all runs of a test; the count taken here cuts off those of
        // earlier runs.
        const int before = lines.size();
        form->Command1_Click(0);
        EXPECT_EQ(Mask(), "01011");
        // Button 1 connects when there is no connection and disconnects when there is one, which
        // is why Disconnect() clicks the same index.
        form->Command1_Click(1);
        EXPECT_EQ(Mask(), "01100") << server->Log().toStdString();
        form->Command1_Click(2);
        return lines.mid(before);
    }
    void Disconnect()
    {
        form->Command1_Click(1);
        ++disconnects;
        // The count passed is the total of closed sessions since the server started, not just this
        // one. Waiting for it keeps the next run from starting while the server still holds the
        // old session.
        EXPECT_TRUE(server->WaitForSessionsClosed(disconnects));
    }
    int disconnects = 0;

    QString Mask() const
    {
        // One character per button in the order of Command1: "01100" means that only buttons 1 and
        // 2 can be clicked.
        QString mask;
        for (QPushButton* b : form->Command1)
            mask += b->isEnabled() ? '1' : '0';
        return mask;
    }
};

QStringList Matching(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            out << l;
    return out;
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
    // Four site files and the page. Uploaded() below counts the site files alone, hence 4 there.
    EXPECT_EQ(Matching(first, "Copy file: ").size(), 5) << first.join("\n").toStdString();
    EXPECT_TRUE(Matching(first, "Upload failed").isEmpty()) << first.join("\n").toStdString();
    EXPECT_TRUE(first.last().startsWith("Time slipped away... Started at "));
    for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"})
        EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath(rel))), ReadFile(f.SitePath(rel))) << rel;

    // The page: the template now holds the block, and the server got the same bytes.
    const QByteArray page = ReadFile(f.TemplatePath());
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), page);
    EXPECT_TRUE(page.contains("a b.html\">"));
    EXPECT_TRUE(page.contains("photo.png"));
    EXPECT_FALSE(page.contains("style.css")); // uploaded, not announced
    EXPECT_EQ(page.count(WhatsNewPage::CreditLine), 1);
    EXPECT_EQ(f.form->lastRun.Uploaded().size(), 4);
    EXPECT_TRUE(f.form->lastRun.AllConfirmed());

    // A second run finds nothing to do and publishes nothing.
    f.Disconnect();
    EXPECT_EQ(f.Mask(), "10011");
    // With the server's copy gone, a second run that published the page would put it back and be
    // noticed.
    QFile::remove(f.server->Path("www/news/whatsnew.html"));
    const QStringList second = f.RunOnce();
    EXPECT_TRUE(Matching(second, "Copy file: ").isEmpty()) << second.join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/news/whatsnew.html")));
    EXPECT_EQ(ReadFile(f.TemplatePath()), page);

    // One touched file is the only upload of the third run, and heads a new block.
    f.Disconnect();
    WriteFile(f.SitePath("index.html"), "<html>home, new</html>\n");
    // A minute ahead of now, so the time surely differs from the one the first run recorded.
    SetModified(f.SitePath("index.html"), time(nullptr) + 60);
    const QStringList third = f.RunOnce();
    // index.html and the page made anew for it.
    ASSERT_EQ(Matching(third, "Copy file: ").size(), 2) << third.join("\n").toStdString();
    EXPECT_TRUE(Matching(third, "Copy file: ")[0].contains("index.html"));
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("index.html"))),
              QByteArray("<html>home, new</html>\n"));
    const QByteArray page3 = ReadFile(f.TemplatePath());
    // index.html stands in both blocks, and indexOf finds its first place. That lies before
    // photo.png, which only the older block names, so the new block is on top.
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
    ASSERT_EQ(f.form->lastRun.Uploaded().size(), 4);

    // A backup of the store file alone, taken while the program still runs with the store open.
    QTemporaryDir backup;
    const QString copy = backup.filePath("tolvane.mdb");
    // The form is still alive here, so rows held only in memory or in a second file beside the
    // store would be lacking in the copy.
    ASSERT_TRUE(QFile::copy(f.app->paths.StorePath(), copy));
    Sql sql(copy);
    // One row for each site file; the published page gets none.
    EXPECT_EQ(sql.Count(), 4);
    for (const char* rel : {"index.html", "news/a b.html", "pictures/photo.png", "style.css"})
        EXPECT_NE(sql.DateOf(f.SitePath(rel)), "(no row)") << rel;
}

TEST(UpdateRun, ExcludedFilesAreUploadedButNoPageIsMade)
{
    SiteFixture f;
    WriteFile(f.SitePath("a.css"), "a {}\n");
    WriteFile(f.SitePath("b.html"), "<html>forgotten</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    // One file is excluded by its extension, the other by its path, written without the leading
    // slash. With nothing left to announce, the run shows two copies and not three.
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/",
                        "[files]\r\nextentie=css\r\nforget=" + f.SitePath("b.html").mid(1).toUtf8() +
                            "\r\n");
    f.Start();
    const QStringList run = f.RunOnce();
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 2) << run.join("\n").toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("a.css"))), QByteArray("a {}\n"));
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("b.html"))), QByteArray("<html>forgotten</html>\n"));
    EXPECT_EQ(ReadFile(f.TemplatePath()), kTemplate);
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/news/whatsnew.html")));
}

TEST(UpdateRun, EmptyWWWDirAndSettingsWithoutTrailingSlashes)
{
    SiteFixture f;
    WriteFile(f.SitePath("index.html"), "<html>home</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    // With no WWWDir there is no change of directory, so WhatsNew itself has to name the path from
    // the server's root, "www/news".
    f.WriteSiteSettings(f.Site(), "", "www/news");
    f.Start({"WWWDir not found"}); // an empty key is reported like a missing one
    const QStringList run = f.RunOnce();
    EXPECT_TRUE(Matching(run, "change to").isEmpty());
    EXPECT_TRUE(Matching(run, "Upload failed").isEmpty()) << run.join("\n").toStdString();
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.TemplatePath()));
    EXPECT_EQ(f.app->settings.DataPad, f.Site() + "/");
    EXPECT_EQ(f.app->settings.WhatsNew, QString("www/news/"));

    // Unloading the form writes the settings back, with the slashes that were added on loading.
    f.form->Form_Unload();
    EXPECT_EQ(Profile::GetValue(f.ReadSettings(), "options", "DataPad"), f.Site() + "/");
    EXPECT_EQ(Profile::GetValue(f.ReadSettings(), "options", "WhatsNew"), QString("www/news/"));
}

TEST(UpdateRun, DisconnectDuringTheFirstPauseCancelsTheRest)
{
    SiteFixture f;
    f.MakeSite();
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    f.app->pauseScale = 0.5; // room for the click inside the first pause
    bool clicked = false;
    f.onLine = [&](const QString& line) {
        if (!clicked && line.startsWith("Copy file: ")) {
            clicked = true;
            // The click comes from a timer, so it arrives while the program waits in its pause and
            // not from inside the report of the line. The flag limits it to the first file, and
            // the form as context drops the timer if the form is gone.
            QTimer::singleShot(50, f.form.get(), [&] { f.form->Command1_Click(1); });
        }
    };
    const QStringList run = f.RunOnce();
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 1) << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains("FTP disconnected"));
    EXPECT_TRUE(run.contains("FTP cancelled!"));
    EXPECT_TRUE(run.last().startsWith("Time slipped away..."));
    EXPECT_EQ(f.Mask(), "10011");
    EXPECT_EQ(ReadFile(f.TemplatePath()), kTemplate);
    EXPECT_TRUE(f.form->lastRun.cancelled);
    const int confirmedBeforeCancel = f.form->lastRun.Uploaded().size();
    // Whether the first file was already confirmed when the click came depends on timing, so both
    // 0 and 1 are accepted.
    EXPECT_LE(confirmedBeforeCancel, 1);

    // Whatever was not confirmed is offered again by the next run, with the page.
    f.onLine = nullptr;
    f.app->pauseScale = 0.02;
    // The disconnect came through the timer and not through Disconnect(), so the wait for the
    // first closed session is made here.
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const QStringList next = f.RunOnce();
    // The files not yet confirmed plus the page: 4 - 1 + 1 = 4 if the first one got through, 4 - 0
    // + 1 = 5 if not.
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
    // The option takes the path below the server's root, where the whole local path is repeated
    // without its first slash.
    options.readOnlyDir = f.SitePath("locked").mid(1);
    f.StartServer(options);
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();

    const QStringList run = f.RunOnce();
    const QStringList failed = Matching(run, "Upload failed: ");
    ASSERT_EQ(failed.size(), 1) << run.join("\n").toStdString();
    EXPECT_TRUE(failed[0].contains("locked/secret.html"));
    EXPECT_TRUE(failed[0].contains("550")) << failed[0].toStdString();
    // One refused file does not stop the run: the others arrive and the page is published, but
    // without the file that failed.
    EXPECT_FALSE(f.form->lastRun.AllConfirmed());
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("index.html"))), ReadFile(f.SitePath("index.html")));
    const QByteArray page = ReadFile(f.TemplatePath());
    EXPECT_TRUE(page.contains("index.html"));
    EXPECT_FALSE(page.contains("secret.html"));

    // While the server still refuses, the file is offered and refused again.
    f.Disconnect();
    const QStringList again = f.RunOnce();
    const QStringList copies = Matching(again, "Copy file: ");
    // Only the refused file is tried. As nothing was confirmed, no page follows it.
    ASSERT_EQ(copies.size(), 1) << again.join("\n").toStdString();
    EXPECT_TRUE(copies[0].contains("secret.html"));
    EXPECT_EQ(Matching(again, "Upload failed: ").size(), 1);

    // Once the server accepts it, the next run uploads it and announces it.
    f.Disconnect();
    const QString root = f.server->Root();
    QTemporaryDir keep; // the old server's folder goes with it: move the tree aside first
    ASSERT_TRUE(QDir().rename(root, keep.filePath("tree")));
    f.server.reset();
    PyFtpServer::Options open;
    open.root = keep.filePath("tree");
    f.StartServer(open);
    // The new server has an address of its own. The running program has already read its settings,
    // so the value is changed in memory and not in the file.
    f.app->settings.FTPHost = f.server->Host();
    // The new server counts its closed sessions from zero.
    f.disconnects = 0;
    const QStringList accepted = f.RunOnce();
    EXPECT_EQ(Matching(accepted, "Copy file: ").size(), 2) << accepted.join("\n").toStdString();
    EXPECT_TRUE(Matching(accepted, "Upload failed: ").isEmpty());
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("locked/secret.html"))),
              QByteArray("<html>locked</html>\n"));
    EXPECT_TRUE(ReadFile(f.TemplatePath()).contains("secret.html"));
}

TEST(UpdateRun, LostServerEndsTheUploadsWithOneLine)
{
    SiteFixture f;
    for (int i = 0; i < 6; ++i)
        WriteFile(f.SitePath(QString("page%1.html").arg(i)), "<html>page</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    bool stopped = false;
    f.onLine = [&](const QString& line) {
        // The line is shown before the file is transferred, so page1.html is announced but can no
        // longer arrive.
        if (!stopped && line.startsWith("Copy file: ") && line.contains("page1.html")) {
            stopped = true;
            f.server.reset(); // the server goes away in the middle of the run
        }
    };
    f.form->Command1_Click(0);
    f.form->Command1_Click(1);
    ASSERT_EQ(f.Mask(), "01100");
    f.form->Command1_Click(2);
    EXPECT_TRUE(stopped);
    // page0.html and page1.html; the four files after them are not even tried once the connection
    // is lost.
    EXPECT_EQ(Matching(f.lines, "Copy file: ").size(), 2) << f.lines.join("\n").toStdString();
    EXPECT_EQ(Matching(f.lines, "FTP connection lost").size(), 1) << f.lines.join("\n").toStdString();
    EXPECT_TRUE(f.form->lastRun.connectionLost);
    // Nothing from the lost file on is recorded as sent.
    const auto changed = [&](const QString& rel) {
        const Outcome<ChangeCheck> check = f.form->store->HasChanged(f.SitePath(rel));
        EXPECT_TRUE(check.Ok()) << rel.toStdString() << check.Reason().toStdString();
        // EXPECT_TRUE does not end the lambda, so a failed check must be tested again before its
        // result is read.
        return check && check->result == ChangeCheck::Changed;
    };
    // Starts at 1 because page1.html, though announced, was never confirmed and must be offered
    // again.
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(changed(QString("page%1.html").arg(i))) << i;
    EXPECT_FALSE(changed("page0.html"));
    // No page is made after a lost connection, even though page0.html was sent.
    EXPECT_EQ(ReadFile(f.TemplatePath()), kTemplate);
    EXPECT_TRUE(f.lines.last().startsWith("Time slipped away..."));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(UpdateRun, NamesThatCannotBeSentAreSkipped)
{
    SiteFixture f;
    WriteFile(f.SitePath("good.html"), "<html>good</html>\n");
    // A line break is legal in a local file name, but in FTP it ends a command, and the rest of
    // the name would be read as another one.
    WriteFile(f.SitePath("bad\nname.html"), "<html>bad</html>\n");
    WriteFile(f.TemplatePath(), kTemplate);
    f.StartServer();
    f.WriteSiteSettings(f.Site() + "/", "/www", "/news/");
    f.Start();
    const QStringList run = f.RunOnce();
    EXPECT_EQ(Matching(run, "Skipped, the name holds a line break").size(), 1)
        << run.join("\n").toStdString();
    EXPECT_EQ(Matching(run, "Copy file: ").size(), 2); // good.html and the page
    EXPECT_EQ(ReadFile(f.ServerPathOf(f.SitePath("good.html"))), QByteArray("<html>good</html>\n"));
    // The name never reaches the server, not even in a refused command.
    EXPECT_FALSE(f.server->Log().contains("bad"));
}

TEST(UpdateRunText, TimingReportAndRemoteAncestors)
{
    // One second as a fraction of a day, the unit both arguments are given in.
    const double s = 1.0 / 86400;
    EXPECT_EQ(TimingReport((14 * 3600 + 3 * 60 + 22) * s, (14 * 3600 + 5 * 60 + 10) * s),
              QString("Time slipped away... Started at 14:03:22. Ended after 00:01:48"));
    // The end is an earlier time of day than the start, and the distance between the two is
    // reported: 86340 - 60 = 86280 seconds, or 23:58:00.
    EXPECT_EQ(TimingReport((23 * 3600 + 59 * 60) * s, 60 * s),
              QString("Time slipped away... Started at 23:59:00. Ended after 23:58:00"));
    // Parents come before their children, the order in which folders can be created one by one.
    EXPECT_EQ(RemoteAncestors("home/ann/site"), (QStringList{"home", "home/ann", "home/ann/site"}));
    EXPECT_EQ(RemoteAncestors(""), QStringList{});
    // The zero character is added as a QChar because a string literal would end at it.
    EXPECT_FALSE(FitsInOneCommandLine(QString("a") + QChar(0)));
    EXPECT_FALSE(FitsInOneCommandLine("a\rb"));
    EXPECT_FALSE(FitsInOneCommandLine("a\nb"));
    EXPECT_TRUE(FitsInOneCommandLine("a b \"c\""));
}
