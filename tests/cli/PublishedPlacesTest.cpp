// SPDX-License-Identifier: GPL-3.0-or-later
// What DeleteRemoved=yes and Replace=safe may touch on the server: only what a run of this
// site put there, at the place and on the server it went to. Each case runs `tolvane --send`
// as a process against real servers on 127.0.0.1 (pyftpdlib, one that folds case like a
// Windows host, and vsftpd where the machine runs it).
#include "SendFixture.h"
#include "SqlFile.h"
#include "VsftpdServer.h"

#include <QDirIterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

// A site published from f.Site() with the settings it is given; the store is the program's.
struct Site {
    SendFixture& f;
    QString host;
    QString wwwDir = "/www";
    QString whatsNew = "/news/";
    QByteArray run; // the [run] section's keys

    QString StorePath() const { return f.root.filePath("bin/tolvane.mdb"); }
    QString Destination() const { return f.server->User() + "@" + host; }

    ProcessResult Send(QStringList more = {})
    {
        WriteFile(
            f.SettingsFile(),
            "[options]\nFTPHost=" + host.toUtf8() + "\nUserName=" + f.server->User().toUtf8() +
                "\nPassWord=" + f.server->Password().toUtf8() + "\nDataPad=" + f.Site().toUtf8() +
                "/\nWWWDir=" + wwwDir.toUtf8() + "\nDirUp=CDUP\nWhatsNew=" + whatsNew.toUtf8() +
                "\nlocalwhatsnew=" + f.Template().toUtf8() + "\n[run]\nPacing=confirmed\n" + run);
        return f.Run(QStringList{"--send"} + more);
    }
};

QString HeldBackLine(const QString& destination)
{
    return "Not deleted on the server: 1 files were published to another place (" + destination +
           "); --all sends the site to the new place";
}

} // namespace

// A site pointed at another directory or another server where the user keeps files of their
// own: a file removed locally is deleted only where its upload went, on that server.
TEST(PublishedPlaces, AMovedSiteNeverDeletesTheUsersFiles)
{
    enum class Move { RemoteRoot, Host };
    for (const Move move : {Move::RemoteRoot, Move::Host}) {
        SCOPED_TRACE(move == Move::RemoteRoot ? "moved-remote-root" : "changed-host");
        SendFixture f;
        ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
        PyFtpServer other;
        ASSERT_TRUE(other.IsRunning()) << other.StartError().toStdString();
        WriteFile(f.Site() + "/a.html", "<html>a</html>\n");
        Site site{f, f.server->Host(), "/www", "/news/", {}};
        site.run = "DeleteRemoved=yes\nRemoteRoot=/www\n";
        const ProcessResult first = site.Send();
        ASSERT_EQ(first.exitCode, 0) << Shown(first);
        ASSERT_TRUE(QFileInfo::exists(f.server->Path("www/a.html")));
        const QString before = site.Destination();

        // The user's own file at the new place, under the same name.
        QString usersFile;
        if (move == Move::RemoteRoot) {
            usersFile = f.server->Path("backup/a.html");
            site.run = "DeleteRemoved=yes\nRemoteRoot=/backup\n";
            site.wwwDir = "/backup";
        } else {
            usersFile = other.Path("www/a.html");
            site.host = other.Host();
        }
        WriteFile(usersFile, "mine");
        QDir(f.server->Root()).mkpath("backup/news");
        QDir(other.Root()).mkpath("www/news");
        ASSERT_TRUE(QFile::remove(f.Site() + "/a.html"));

        const ProcessResult dry = site.Send({"--dry-run"});
        const ProcessResult moved = site.Send();
        EXPECT_EQ(ReadFile(usersFile), QByteArray("mine")) << Shown(moved);
        if (move == Move::RemoteRoot) {
            // The same server: the copy this site put at its old place is the one that goes.
            EXPECT_EQ(LinesAfter(dry.out, "Would delete: "), QStringList{"/www/a.html"})
                << Shown(dry);
            EXPECT_EQ(moved.exitCode, 0) << Shown(moved);
            EXPECT_EQ(LinesAfter(moved.out, "Delete file: "), QStringList{"/www/a.html"})
                << Shown(moved);
            EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/a.html")));
        } else {
            EXPECT_TRUE(LinesAfter(dry.out, "Would delete: ").isEmpty()) << Shown(dry);
            EXPECT_TRUE(dry.out.contains(HeldBackLine(before))) << Shown(dry);
            EXPECT_EQ(moved.exitCode, 0) << "held back is no failure\n" << Shown(moved);
            EXPECT_EQ(moved.out.count(HeldBackLine(before)), 1) << Shown(moved);
            EXPECT_FALSE(other.Log().contains("DELE")) << other.Log().toStdString();
            EXPECT_TRUE(QFileInfo::exists(f.server->Path("www/a.html")));
        }

        // Sent to the new place with --all, the site's rows are the new place's: a file removed
        // then goes there.
        const ProcessResult all = site.Send({"--all"});
        ASSERT_EQ(all.exitCode, 0) << Shown(all);
        ASSERT_TRUE(QFile::remove(f.Site() + "/sub/page.html"));
        const ProcessResult after = site.Send();
        EXPECT_EQ(after.exitCode, 0) << Shown(after);
        const QString newPlace =
            move == Move::RemoteRoot ? "/backup/sub/page.html" : "/www/sub/page.html";
        EXPECT_EQ(LinesAfter(after.out, "Delete file: "), QStringList{newPlace}) << Shown(after);
        EXPECT_EQ(ReadFile(usersFile), QByteArray("mine"));
    }
}

// Page.html renamed page.html: on a host that folds case both name one file, which the run has
// just uploaded.
TEST(PublishedPlaces, ACaseOnlyRenameKeepsThePageOnAHostThatFoldsCase)
{
    PyFtpServer::Options folding;
    folding.foldCase = true;
    SendFixture f(folding);
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.Site() + "/Page.html", "<html>the page</html>\n");
    Site site{f, f.server->Host(), "/www", "/news/", {}};
    site.run = "DeleteRemoved=yes\nRemoteRoot=/www\n";
    ASSERT_EQ(site.Send().exitCode, 0);

    ASSERT_TRUE(QFile::rename(f.Site() + "/Page.html", f.Site() + "/page.html"));
    const ProcessResult renamed = site.Send();
    EXPECT_EQ(renamed.exitCode, 0) << Shown(renamed);
    EXPECT_TRUE(LinesAfter(renamed.out, "Delete file: ").isEmpty()) << Shown(renamed);
    EXPECT_TRUE(renamed.out.contains("Not deleted on the server, as this run uploads to the same "
                                     "place: /www/Page.html (/www/page.html)"))
        << Shown(renamed);
    EXPECT_FALSE(f.server->Log().contains("DELE ")) << f.server->Log().toStdString();
    EXPECT_EQ(ReadFile(f.server->Path("www/Page.html")), QByteArray("<html>the page</html>\n"));

    // The old name's row is gone: nothing is left to delete, and the page stays.
    const ProcessResult again = site.Send();
    EXPECT_EQ(again.exitCode, 0) << Shown(again);
    EXPECT_FALSE(again.out.contains("Not deleted")) << Shown(again);
    EXPECT_EQ(
        Sql(site.StorePath()).Rows("SELECT count(*) FROM page WHERE file GLOB '*Page.html'")[0],
        "0");
    EXPECT_TRUE(QFileInfo::exists(f.server->Path("www/Page.html")));
}

// A site file at the remote path the what's-new page is published at: the page wins, and a
// later removal of the file never deletes the page.
TEST(PublishedPlaces, ASiteFileAtThePagesPlaceNeverCostsThePage)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.Site() + "/news/whatsnew.html", "<html>a site file</html>\n");
    Site site{f, f.server->Host(), "/www", "/news/", {}};
    site.run = "DeleteRemoved=yes\nRemoteRoot=/www\n";
    // Published while the page went elsewhere, the file has its row at /www/news/.
    site.whatsNew = "/other/";
    QDir(f.server->Root()).mkpath("www/other");
    ASSERT_EQ(site.Send().exitCode, 0);
    ASSERT_TRUE(QFileInfo::exists(f.server->Path("www/news/whatsnew.html")));

    site.whatsNew = "/news/";
    WriteFile(f.Site() + "/news/whatsnew.html", "<html>the site file, changed</html>\n");
    WriteFile(f.Site() + "/index.html", "<html>home, changed</html>\n");
    const ProcessResult clash = site.Send();
    EXPECT_EQ(LinesAfter(clash.out, "Skipped, the what's-new page is published at this place: "),
              QStringList{"/www/news/whatsnew.html"})
        << Shown(clash);
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.Template()));

    ASSERT_TRUE(QFile::remove(f.Site() + "/news/whatsnew.html"));
    WriteFile(f.Site() + "/index.html", "<html>home, changed again</html>\n");
    const ProcessResult removed = site.Send();
    EXPECT_EQ(removed.exitCode, 0) << Shown(removed);
    EXPECT_TRUE(LinesAfter(removed.out, "Delete file: ").isEmpty()) << Shown(removed);
    EXPECT_TRUE(removed.out.contains("Not deleted on the server, as the what's-new page is "
                                     "published at the same place: /www/news/whatsnew.html"))
        << Shown(removed);
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.Template()));
}

// Rows planted in the store's table of temporary names: only a name of Tolvane's own form, in
// the site's directories on the server it was noted for, is deleted; every other row is
// dropped without a DELE.
TEST(PublishedPlaces, PlantedTemporariesAreNeverDeleted)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    Site site{f, f.server->Host(), "/www", "/news/", {}};
    site.run = "Replace=safe\nRemoteRoot=/www\n";
    ASSERT_EQ(site.Send().exitCode, 0);

    const QString here = site.Destination();
    const struct {
        const char* name;
        const char* remote;
        QString destination;
        bool deleted;
    } rows[] = {
        {"left-by-a-cut-off-upload", "/www/sub/.page.html.tolvane-AbC1", here, true},
        {"short-form-of-a-long-name", "/www/.tolvane-Zz09", here, true},
        {"a-published-file", "/www/index.html", here, false},
        {"climbs-out", "/www/../other/.precious.txt.tolvane-AbC1", here, false},
        {"another-directory", "/other/.precious.txt.tolvane-AbC1", here, false},
        {"another-form", "/www/.index.html.tolvane-AbC", here, false},
        {"another-server", "/www/.a.html.tolvane-AbC1", "tolvane@127.0.0.1:1", false},
        {"server-not-recorded", "/www/.b.html.tolvane-AbC1", "", false},
    };
    {
        Sql store(site.StorePath());
        for (const auto& row : rows) {
            WriteFile(f.server->Path(QString(row.remote).mid(1)), "keep");
            const QByteArray sql = "INSERT INTO temporaries (remote, destination) VALUES ('" +
                                   QByteArray(row.remote) + "', '" + row.destination.toUtf8() +
                                   "')";
            store.Exec(sql.constData());
        }
    }
    const ProcessResult run = site.Send();
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    for (const auto& row : rows) {
        const QString onServer = f.server->Path(QString(row.remote).mid(1));
        EXPECT_EQ(QFileInfo::exists(onServer), !row.deleted) << row.name << "\n" << Shown(run);
        EXPECT_EQ(f.server->Log().contains(QString("DELE ") + f.server->Root() + row.remote),
                  row.deleted)
            << row.name;
    }
    EXPECT_EQ(run.out.count("Not deleted, and dropped from the store's temporary names: "), 6)
        << Shown(run);
    EXPECT_EQ(Sql(site.StorePath()).Rows("SELECT count(*) FROM temporaries")[0], "0");
}

// A name so long that its temporary would pass 255 bytes goes up under a short temporary name.
TEST(PublishedPlaces, ALongNameGoesUpUnderReplaceSafeOnVsftpd)
{
    SendFixture f;
    VsftpdServer::Options plain;
    plain.tls = false;
    VsftpdServer v(plain);
    VSFTPD_REQUIRED(v);
    const QString name = QString(239, 'n') + ".html";
    ASSERT_EQ(name.toUtf8().size(), 244);
    WriteFile(f.Site() + "/" + name, "<html>long</html>\n");
    WriteFile(f.SettingsFile(),
              "[options]\nFTPHost=" + v.Host().toUtf8() + "\nUserName=" + v.User().toUtf8() +
                  "\nPassWord=" + v.Password().toUtf8() + "\nDataPad=" + f.Site().toUtf8() +
                  "/\nWWWDir=\nDirUp=CDUP\nWhatsNew=/\nlocalwhatsnew=" + f.Template().toUtf8() +
                  "\n[run]\nReplace=safe\nRemoteRoot=/site\n");
    const ProcessResult run = f.Run({"--send"});
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    EXPECT_EQ(ReadFile(v.Path("site/" + name)), QByteArray("<html>long</html>\n")) << Shown(run);
    QDirIterator left(v.Path("site"), QDir::Files | QDir::Hidden);
    while (left.hasNext())
        EXPECT_FALSE(left.next().contains(".tolvane-")) << left.filePath().toStdString();
}

// Compare=content: a file rewritten while it goes up, its old time put back, is not recorded
// as of the content hashed before the upload: the next run sends it again.
TEST(PublishedPlaces, AFileRewrittenDuringItsUploadIsSentAgain)
{
    PyFtpServer::Options slow;
    slow.receiveBytesPerSecond = 256 * 1024;
    SendFixture f(slow);
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    const QString big = f.Site() + "/big.bin";
    WriteFile(big, QByteArray(768 * 1024, 'a'));
    Touch(big, 3000);
    Site site{f, f.server->Host(), "/www", "/news/", {}};
    site.run = "Compare=content\nRemoteRoot=/www\n";
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(big).constData(), &before), 0);

    site.Send({"--dry-run"}); // writes the settings file
    const std::unique_ptr<QProcess> p = f.Launch({"--send"});
    // Rewritten once part of it is on the server.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && p->state() != QProcess::NotRunning &&
           QFileInfo(f.server->Path("www/big.bin")).size() < 64 * 1024)
        p->waitForFinished(20);
    ASSERT_EQ(p->state(), QProcess::Running) << "the upload ended before it could be changed";
    {
        // The same size, other bytes, and the old time back.
        QFile rewrite(big);
        ASSERT_TRUE(rewrite.open(QIODevice::ReadWrite));
        ASSERT_EQ(rewrite.write(QByteArray(768 * 1024, 'b')), 768 * 1024);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(big).constData(), times, 0), 0);
    ASSERT_TRUE(p->waitForFinished(120000));
    ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();

    const ProcessResult next = site.Send({"--dry-run"});
    EXPECT_EQ(LinesAfter(next.out, "Would upload: "), QStringList{big + " ==>> /www/big.bin"})
        << Shown(next);
}

// A link planted at the log file's or the lock file's name is refused, never written through.
TEST(PublishedPlaces, ALinkAtTheLogOrTheLockIsRefused)
{
    const struct {
        const char* name;
        const char* file;  // beside the program
        bool targetExists; // the link's target is a file (else it dangles)
        const char* line;
    } cases[] = {
        {"log-file", "tolvane.LOG", true, "Cannot write the log file "},
        {"lock-file", "tolvane.mdb.lock", false, "Cannot lock the store "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendFixture f;
        ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
        Site site{f, f.server->Host(), "/www", "/news/", {}};
        const QString target = f.root.filePath("victim");
        if (c.targetExists)
            WriteFile(target, "untouched");
        ASSERT_TRUE(QFile::link(target, f.root.filePath(QString("bin/") + c.file)));
        const ProcessResult run = site.Send({"/L"});
        const QString all = run.out + run.err;
        EXPECT_TRUE(all.contains(c.line)) << Shown(run);
        EXPECT_TRUE(all.contains("a symbolic link stands at its place")) << Shown(run);
        if (c.targetExists)
            EXPECT_EQ(ReadFile(target), QByteArray("untouched"));
        else
            EXPECT_FALSE(QFileInfo::exists(target));
    }
}
