// SPDX-License-Identifier: GPL-3.0-or-later
// The [run] extensions that change what a publish does with the site: Compare=content,
// DeleteRemoved=yes, Replace=safe and --catch-up, each through `tolvane --send` as a process
// against real FTP servers on 127.0.0.1 (pyftpdlib, and vsftpd where the machine runs it).
#include "SendFixture.h"
#include "SqlFile.h"
#include "VsftpdServer.h"
#include "SettingsText.h"

#include <QDirIterator>
#include <csignal>
#include <utime.h>

namespace {

// The server a test publishes to: the fixture's pyftpdlib, or a vsftpd of the test's own, and
// where the site and the page land on it.
struct Target {
    QString name;
    QString host, user, password;
    QString root;     // the served tree
    QString wwwDir;   // WWWDir
    QString whatsNew; // WhatsNew
    QString pagePath; // the page's path below root
};

Target Pyftpdlib(const SendFixture& f)
{
    return {"pyftpdlib",      f.server->Host(), f.server->User(), f.server->Password(),
            f.server->Root(), "/www",           "/news/",         "www/news/whatsnew.html"};
}

// vsftpd gives its user a home of its own as "/": the page goes to its top.
Target Vsftpd(const VsftpdServer& v)
{
    return {"vsftpd", v.Host(), v.User(), v.Password(), v.Root(), "", "/", "whatsnew.html"};
}

struct Publisher {
    SendFixture& f;
    Target target;
    QByteArray run; // the [run] section's keys

    QString ServerFile(const QString& rel) const { return target.root + f.Site() + "/" + rel; }
    QString StorePath() const { return f.root.filePath("bin/tolvane.mdb"); }

    void WriteSettings() const
    {
        WriteFile(f.SettingsFile(), SettingsText()
                                        .Server(target.host, target.user, target.password)
                                        .Site(f.Site() + "/", target.wwwDir, target.whatsNew)
                                        .Template(f.Template())
                                        .Extra("[run]\n" + run));
    }
    ProcessResult Send(QStringList more = {})
    {
        WriteSettings();
        return f.Run(QStringList{"--send"} + more);
    }
    std::vector<QByteArray> StoreRows(const char* sql) const { return Sql(StorePath()).Rows(sql); }
};

// Every name in the served tree that is a temporary upload of Replace=safe.
QStringList TemporariesBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(".tolvane-"))
            found << path;
    }
    return found;
}

// --- Compare=content ---

void TouchedTreeSendsNothing(SendFixture& f, const Target& target)
{
    Publisher p{f, target, "Pacing=confirmed\nCompare=content\n"};
    const ProcessResult first = p.Send();
    ASSERT_EQ(first.exitCode, 0) << Shown(first);
    ASSERT_EQ(first.out.count("Copy file: "), 3) << Shown(first);
    EXPECT_EQ(p.StoreRows("SELECT count(*) FROM content")[0], "2");
    const int sessions = first.out.count("Copy file: ") > 0 ? 1 : 0;

    // A fresh checkout: every file has a new time, none has new bytes.
    for (const char* rel : {"index.html", "sub/page.html"})
        Touch(f.Site() + "/" + rel, 3000);
    const ProcessResult dry = p.Send({"--dry-run"});
    EXPECT_EQ(LinesAfter(dry.out, "Unchanged content, only its new time would be recorded: "),
              (QStringList{f.Site() + "/index.html", f.Site() + "/sub/page.html"}))
        << Shown(dry);
    EXPECT_TRUE(dry.out.contains("Dry run: 0 to upload, 2 unchanged, 0 skipped")) << Shown(dry);

    const QByteArray template1 = ReadFile(f.Template());
    const ProcessResult touched = p.Send();
    EXPECT_EQ(touched.exitCode, 0) << Shown(touched);
    EXPECT_EQ(touched.out.count("Copy file: "), 0) << Shown(touched);
    EXPECT_TRUE(touched.out.contains("Summary: 0 uploaded, 0 failed, 2 unchanged"))
        << Shown(touched);
    EXPECT_EQ(ReadFile(f.Template()), template1);
    (void)sessions;

    // The new times are recorded: the next dry run has nothing to hash.
    const ProcessResult after = p.Send({"--dry-run"});
    EXPECT_TRUE(LinesAfter(after.out, "Unchanged content").isEmpty()) << Shown(after);

    // New bytes of the same size are a change; the untouched-in-content file still is not.
    WriteFile(f.Site() + "/index.html", "<html>HOME</html>\n");
    Touch(f.Site() + "/index.html", 2000);
    Touch(f.Site() + "/sub/page.html", 2000);
    const ProcessResult changed = p.Send();
    EXPECT_EQ(changed.exitCode, 0) << Shown(changed);
    const QStringList copies = LinesAfter(changed.out, "Copy file: ");
    ASSERT_EQ(copies.size(), 2) << Shown(changed);
    EXPECT_TRUE(copies[0].startsWith(f.Site() + "/index.html")) << Shown(changed);
    EXPECT_EQ(ReadFile(p.ServerFile("index.html")), QByteArray("<html>HOME</html>\n"));
}

} // namespace

TEST(SiteChanges, TouchedTreeSendsNothingUnderCompareContentOnPyftpdlib)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    TouchedTreeSendsNothing(f, Pyftpdlib(f));
    EXPECT_EQ(f.Sessions(), 2) << "the touched tree needed no login";
}

TEST(SiteChanges, TouchedTreeSendsNothingUnderCompareContentOnVsftpd)
{
    SendFixture f;
    VsftpdServer::Options plain;
    plain.tls = false;
    VsftpdServer v(plain);
    VSFTPD_REQUIRED(v);
    TouchedTreeSendsNothing(f, Vsftpd(v));
}

TEST(SiteChanges, AHashRecordedBeforeAnUploadWithoutOneIsNeverTrusted)
{
    // Compare=content, then an upload with the key taken out, then the first bytes back with a
    // new time: the server holds the second bytes, so the first ones must go up again.
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    Publisher p{f, Pyftpdlib(f), "Pacing=confirmed\nCompare=content\n"};
    ASSERT_EQ(p.Send().exitCode, 0);
    const QByteArray first = ReadFile(f.Site() + "/index.html");

    p.run = "Pacing=confirmed\n";
    WriteFile(f.Site() + "/index.html", "<html>gone</html>\n");
    Touch(f.Site() + "/index.html", 3000);
    ASSERT_EQ(p.Send().exitCode, 0);
    ASSERT_EQ(ReadFile(p.ServerFile("index.html")), QByteArray("<html>gone</html>\n"));

    p.run = "Pacing=confirmed\nCompare=content\n";
    WriteFile(f.Site() + "/index.html", first);
    Touch(f.Site() + "/index.html", 2000);
    const ProcessResult back = p.Send();
    EXPECT_EQ(LinesAfter(back.out, "Copy file: ").size(), 2) << Shown(back);
    EXPECT_EQ(ReadFile(p.ServerFile("index.html")), first);
}

// --- DeleteRemoved=yes ---

namespace {

void DeletesWhatWasRemovedOnlyAfterASuccessfulRun(SendFixture& f, const Target& target)
{
    WriteFile(f.Site() + "/old/gone.html", "<html>old</html>\n");
    WriteFile(f.Site() + "/old/deep/gone.css", "p {}\n");
    Publisher p{f, target, "DeleteRemoved=yes\n"};
    const ProcessResult first = p.Send();
    ASSERT_EQ(first.exitCode, 0) << Shown(first);
    ASSERT_TRUE(QFileInfo::exists(p.ServerFile("old/deep/gone.css")));

    // The old part of the site goes; a new page comes whose upload the server refuses (a
    // directory stands where it would go).
    ASSERT_TRUE(QDir(f.Site() + "/old").removeRecursively());
    WriteFile(f.Site() + "/new.html", "<html>new</html>\n");
    ASSERT_TRUE(QDir().mkpath(p.ServerFile("new.html")));
    const ProcessResult failed = p.Send();
    EXPECT_EQ(failed.exitCode, 1) << Shown(failed);
    EXPECT_TRUE(failed.out.contains("Nothing deleted on the server: the run had a failure"))
        << Shown(failed);
    EXPECT_TRUE(QFileInfo::exists(p.ServerFile("old/gone.html")));
    EXPECT_TRUE(QFileInfo::exists(p.ServerFile("old/deep/gone.css")));
    EXPECT_EQ(p.StoreRows("SELECT count(*) FROM page WHERE file LIKE '%/old/%'")[0], "2");

    ASSERT_TRUE(QDir(p.ServerFile("new.html")).removeRecursively());
    const ProcessResult dry = p.Send({"--dry-run"});
    EXPECT_EQ(LinesAfter(dry.out, "Would delete: "),
              (QStringList{(f.Site() + "/old/deep/gone.css").mid(1),
                           (f.Site() + "/old/gone.html").mid(1)}))
        << Shown(dry);
    EXPECT_EQ(LinesAfter(dry.out, "Would remove the directory, if the server finds it empty: "),
              (QStringList{(f.Site() + "/old/deep").mid(1), (f.Site() + "/old").mid(1)}))
        << Shown(dry);
    EXPECT_TRUE(dry.out.contains(", 2 to delete; nothing was sent")) << Shown(dry);

    const ProcessResult deleted = p.Send();
    EXPECT_EQ(deleted.exitCode, 0) << Shown(deleted);
    EXPECT_TRUE(deleted.out.contains("Summary: 2 uploaded, 0 failed, 2 unchanged, 2 deleted"))
        << Shown(deleted);
    // The deletions come after every upload, the page's too.
    EXPECT_GT(deleted.out.indexOf("Delete file: "), deleted.out.lastIndexOf("Copy file: "));
    EXPECT_FALSE(QFileInfo::exists(p.ServerFile("old"))) << Shown(deleted);
    EXPECT_TRUE(QFileInfo::exists(p.ServerFile("sub/page.html")));
    EXPECT_EQ(ReadFile(p.ServerFile("new.html")), QByteArray("<html>new</html>\n"));
    EXPECT_EQ(p.StoreRows("SELECT count(*) FROM page WHERE file LIKE '%/old/%'")[0], "0");

    // Nothing is left to delete.
    const ProcessResult again = p.Send();
    EXPECT_EQ(again.exitCode, 0) << Shown(again);
    EXPECT_FALSE(again.out.contains("Delete file: ")) << Shown(again);
    EXPECT_TRUE(again.out.contains("Summary: 0 uploaded, 0 failed, 3 unchanged\n")) << Shown(again);
}

} // namespace

TEST(SiteChanges, DeletesWhatWasRemovedOnlyAfterASuccessfulRunOnPyftpdlib)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    DeletesWhatWasRemovedOnlyAfterASuccessfulRun(f, Pyftpdlib(f));
}

TEST(SiteChanges, DeletesWhatWasRemovedOnlyAfterASuccessfulRunOnVsftpd)
{
    SendFixture f;
    VsftpdServer::Options plain;
    plain.tls = false;
    VsftpdServer v(plain);
    VSFTPD_REQUIRED(v);
    DeletesWhatWasRemovedOnlyAfterASuccessfulRun(f, Vsftpd(v));
}

TEST(SiteChanges, AnUnreadableOrMissingSiteDeletesNothing)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    Publisher p{f, Pyftpdlib(f), "DeleteRemoved=yes\n"};
    ASSERT_EQ(p.Send().exitCode, 0);

    // The site's folder is gone (an unmounted disk looks the same): every recorded file is
    // "gone", and not one of them is deleted.
    QTemporaryDir aside;
    ASSERT_TRUE(QDir().rename(f.Site(), aside.filePath("site")));
    const ProcessResult dry = p.Send({"--dry-run"});
    EXPECT_EQ(dry.exitCode, 1) << Shown(dry);
    EXPECT_TRUE(LinesAfter(dry.out, "Would delete: ").isEmpty()) << Shown(dry);
    EXPECT_TRUE(dry.err.contains("Cannot read directory ")) << Shown(dry);
    const ProcessResult run = p.Send();
    EXPECT_EQ(run.exitCode, 1) << Shown(run);
    EXPECT_FALSE(run.out.contains("Delete file: ")) << Shown(run);
    EXPECT_TRUE(QFileInfo::exists(p.ServerFile("sub/page.html")));
    EXPECT_EQ(p.StoreRows("SELECT count(*) FROM page")[0], "2");
}

// --- --catch-up ---

TEST(SiteChanges, CatchUpRecordsTheSiteAndTheNextRunSendsNothing)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    Publisher p{f, Pyftpdlib(f), "Compare=content\n"};
    const QByteArray page = ReadFile(f.Template());

    const ProcessResult dry = p.Send({"--catch-up", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << Shown(dry);
    EXPECT_EQ(LinesAfter(dry.out, "Would record as published: "),
              (QStringList{f.Site() + "/index.html", f.Site() + "/sub/page.html"}))
        << Shown(dry);
    EXPECT_FALSE(QFileInfo::exists(p.StorePath())) << "a dry run makes no store";

    const ProcessResult caughtUp = p.Send({"--catch-up"});
    EXPECT_EQ(caughtUp.exitCode, 0) << Shown(caughtUp);
    EXPECT_TRUE(caughtUp.out.endsWith(
        "Summary: 0 uploaded, 0 failed, 0 unchanged, 2 recorded as published\n"))
        << Shown(caughtUp);
    // --quiet keeps the summary.
    const ProcessResult quiet = p.Send({"--catch-up", "--quiet"});
    EXPECT_EQ(quiet.out, "Summary: 0 uploaded, 0 failed, 0 unchanged, 2 recorded as published\n")
        << Shown(quiet);
    EXPECT_EQ(f.Sessions(), 0) << "--catch-up logs in nowhere";
    EXPECT_EQ(ReadFile(f.Template()), page);
    EXPECT_EQ(p.StoreRows("SELECT count(*) FROM content")[0], "2");

    // The run after it logs in (fixed pacing always does) and sends nothing at all.
    const ProcessResult run = p.Send();
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    EXPECT_EQ(run.out.count("Copy file: "), 0) << Shown(run);
    EXPECT_TRUE(run.out.contains("Summary: 0 uploaded, 0 failed, 2 unchanged")) << Shown(run);
    EXPECT_TRUE(f.ServerCommands("STOR").isEmpty()) << f.server->Log().toStdString();
    EXPECT_EQ(ReadFile(f.Template()), page);

    // A touched file after the catch-up is still the same content.
    Touch(f.Site() + "/index.html", 3000);
    const ProcessResult touched = p.Send();
    EXPECT_EQ(touched.out.count("Copy file: "), 0) << Shown(touched);
}

// --- Replace=safe ---

namespace {

// resume: the next run goes on in the killed upload's temporary (REST on the real server);
// without it (Resume=no) it deletes the temporary and sends the file whole.
void KilledUploadLeavesTheOldFile(SendFixture& f, const Target& target, bool resume)
{
    const QByteArray oldBytes = RandomBytes(20 * 1024, 1);
    const QByteArray newBytes = RandomBytes(1024 * 1024, 2);
    WriteFile(f.Site() + "/big.bin", oldBytes);
    Publisher p{f, target,
                resume ? "Pacing=confirmed\nReplace=safe\n"
                       : "Pacing=confirmed\nReplace=safe\nResume=no\n"};
    const ProcessResult first = p.Send();
    ASSERT_EQ(first.exitCode, 0) << Shown(first);
    ASSERT_EQ(ReadFile(p.ServerFile("big.bin")), oldBytes);
    EXPECT_TRUE(TemporariesBelow(target.root).isEmpty());

    // The new version goes up slowly; the program is killed once part of it is on the server.
    WriteFile(f.Site() + "/big.bin", newBytes);
    Touch(f.Site() + "/big.bin", 3000);
    p.WriteSettings();
    const std::unique_ptr<QProcess> run = f.Launch({"--send"});
    QStringList partial;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && run->state() != QProcess::NotRunning) {
        partial = TemporariesBelow(target.root);
        if (!partial.isEmpty() && QFileInfo(partial[0]).size() >= 64 * 1024)
            break;
        run->waitForFinished(20);
    }
    ASSERT_EQ(partial.size(), 1) << "no temporary upload was seen";
    ASSERT_EQ(run->state(), QProcess::Running) << "the upload ended before it could be cut off";
    ::kill(pid_t(run->processId()), SIGKILL);
    run->waitForFinished(10000);
    EXPECT_TRUE(QFileInfo(partial[0]).fileName().startsWith(".big.bin.tolvane-"))
        << partial[0].toStdString();

    // What a visitor sees is still the old file, byte for byte.
    EXPECT_EQ(ReadFile(p.ServerFile("big.bin")), oldBytes);

    const qint64 held = QFileInfo(partial[0]).size();
    const ProcessResult next = p.Send();
    EXPECT_EQ(next.exitCode, 0) << Shown(next);
    if (resume) {
        // The next run sends only what the killed one had not, into the same temporary.
        EXPECT_FALSE(next.out.contains("Delete file left by an interrupted upload: "))
            << Shown(next);
        const QRegularExpression wentOn(
            "Go on with the upload of \\S+/big\\.bin at byte (\\d+) of 1048576");
        const QRegularExpressionMatch m = wentOn.match(next.out);
        ASSERT_TRUE(m.hasMatch()) << Shown(next);
        EXPECT_GE(m.captured(1).toLongLong(), held);
        EXPECT_LT(m.captured(1).toLongLong(), newBytes.size());
    } else {
        // The next run deletes what the killed one left and replaces the file whole.
        EXPECT_TRUE(next.out.contains("Delete file left by an interrupted upload: "))
            << Shown(next);
    }
    EXPECT_EQ(ReadFile(p.ServerFile("big.bin")), newBytes);
    EXPECT_TRUE(TemporariesBelow(target.root).isEmpty())
        << TemporariesBelow(target.root).join(' ').toStdString();
}

// Slow enough that the kill lands while big.bin is still on its way.
PyFtpServer::Options SlowPyftpdlib()
{
    PyFtpServer::Options slow;
    slow.receiveBytesPerSecond = 256 * 1024;
    return slow;
}

VsftpdServer::Options SlowClearTextVsftpd()
{
    VsftpdServer::Options slow;
    slow.tls = false;
    slow.maxBytesPerSecond = 256 * 1024;
    return slow;
}

} // namespace

TEST(SiteChanges, KilledUploadUnderReplaceSafeLeavesTheOldFileOnPyftpdlib)
{
    SendFixture f(SlowPyftpdlib());
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    KilledUploadLeavesTheOldFile(f, Pyftpdlib(f), false);
}

TEST(SiteChanges, KilledUploadUnderReplaceSafeGoesOnAtTheNextRunOnPyftpdlib)
{
    SendFixture f(SlowPyftpdlib());
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    KilledUploadLeavesTheOldFile(f, Pyftpdlib(f), true);
}

TEST(SiteChanges, KilledUploadUnderReplaceSafeLeavesTheOldFileOnVsftpd)
{
    SendFixture f;
    VsftpdServer v(SlowClearTextVsftpd());
    VSFTPD_REQUIRED(v);
    KilledUploadLeavesTheOldFile(f, Vsftpd(v), false);
}

TEST(SiteChanges, KilledUploadUnderReplaceSafeGoesOnAtTheNextRunOnVsftpd)
{
    SendFixture f;
    VsftpdServer v(SlowClearTextVsftpd());
    VSFTPD_REQUIRED(v);
    KilledUploadLeavesTheOldFile(f, Vsftpd(v), true);
}

TEST(SiteChanges, ReplaceSafeSendsPagesAfterTheirFilesAndDeletesLast)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.Site() + "/a.html", "<html><img src=z.png></html>\n");
    WriteFile(f.Site() + "/z.png", "png");
    WriteFile(f.Site() + "/gone.css", "p {}\n");
    Publisher p{f, Pyftpdlib(f), "Pacing=confirmed\nReplace=safe\nDeleteRemoved=yes\n"};
    ASSERT_EQ(p.Send().exitCode, 0);
    ASSERT_TRUE(QFile::remove(f.Site() + "/gone.css"));
    for (const char* rel : {"a.html", "index.html", "sub/page.html", "z.png"})
        Touch(f.Site() + "/" + QString(rel), 3000);

    const ProcessResult dry = p.Send({"--dry-run"});
    EXPECT_TRUE(dry.out.contains("Would upload each file to a temporary name")) << Shown(dry);
    const ProcessResult run = p.Send();
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    QStringList order;
    for (const QString& line : run.out.split('\n'))
        if (line.startsWith("Copy file: ") || line.startsWith("Delete file: "))
            order << line.section(' ', 0, 1) + " " + line.section('/', -1);
    EXPECT_EQ(order, (QStringList{"Copy file: z.png", "Copy file: a.html", "Copy file: index.html",
                                  "Copy file: page.html", "Copy file: whatsnew.html",
                                  "Delete file: gone.css"}))
        << Shown(run);
    // Each went up under a temporary name and was renamed into place.
    EXPECT_EQ(f.server->Log().count("] RNTO "), 11) << f.server->Log().toStdString();
    EXPECT_TRUE(TemporariesBelow(f.server->Root()).isEmpty());
    EXPECT_EQ(ReadFile(p.ServerFile("z.png")), QByteArray("png"));
    EXPECT_FALSE(QFileInfo::exists(p.ServerFile("gone.css")));
}

TEST(SiteChanges, AServerRefusingToRenameOverAFileGetsDeleteThenRename)
{
    PyFtpServer::Options strict;
    strict.refuseRenameOver = true;
    SendFixture f(strict);
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    Publisher p{f, Pyftpdlib(f), "Pacing=confirmed\nReplace=safe\n"};
    const ProcessResult first = p.Send();
    ASSERT_EQ(first.exitCode, 0) << Shown(first);
    EXPECT_FALSE(first.out.contains("refused to rename")) << "nothing stood in the way yet";

    WriteFile(f.Site() + "/index.html", "<html>home, replaced</html>\n");
    Touch(f.Site() + "/index.html", 3000);
    const ProcessResult second = p.Send();
    EXPECT_EQ(second.exitCode, 0) << Shown(second);
    // The file and the page: each is refused once, deleted, then renamed into place.
    EXPECT_EQ(second.out.count("The server refused to rename over "), 2) << Shown(second);
    EXPECT_EQ(ReadFile(p.ServerFile("index.html")), QByteArray("<html>home, replaced</html>\n"));
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.Template()));
    EXPECT_TRUE(TemporariesBelow(f.server->Root()).isEmpty());
}

TEST(SiteChanges, StoreRowsOutsideTheSiteAreNeverDeleted)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    Publisher p{f, Pyftpdlib(f), "DeleteRemoved=yes\nRemoteRoot=/www/site\n"};
    ASSERT_EQ(p.Send().exitCode, 0);
    ASSERT_TRUE(QFileInfo::exists(f.server->Path("www/site/sub/page.html")));

    // Rows no run of this site wrote: another site's file, and paths that climb out of the
    // site. Each names a file that the server has, so a wrong DELE would succeed.
    const QStringList foreign{"/elsewhere/x.html", f.Site() + "/../outside.html",
                              f.Site() + "/sub/../../climb.html"};
    const QStringList kept{"www/elsewhere/x.html", "www/outside.html", "www/climb.html",
                           "outside.html", "climb.html"};
    for (const QString& rel : kept)
        WriteFile(f.server->Path(rel), "keep");
    {
        Sql store(p.StorePath());
        for (const QString& path : foreign)
            store.Insert(path, "1/1/2000");
    }
    // And one real removal, which does go.
    ASSERT_TRUE(QFile::remove(f.Site() + "/sub/page.html"));

    const ProcessResult run = p.Send();
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    EXPECT_EQ(LinesAfter(run.out, "Delete file: "), QStringList{"/www/site/sub/page.html"})
        << Shown(run);
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/site/sub/page.html")));
    for (const QString& rel : kept)
        EXPECT_EQ(ReadFile(f.server->Path(rel)), QByteArray("keep")) << rel.toStdString();
}

// --- --verify ---

namespace {

// The site is published, then changed on the server by hand: one file deleted, one cut short,
// one directory taken away. A hidden file stays as it is, though a plain LIST leaves it out.
void VerifyFindsWhatWasChangedByHand(SendFixture& f, const Target& target,
                                     bool listsMissingDirectories, const QString& listing,
                                     const QByteArray& moreSettings = {})
{
    const QByteArray big = RandomBytes(300 * 1024, 4);
    WriteFile(f.Site() + "/big.bin", big);
    WriteFile(f.Site() + "/.htaccess", "Options -Indexes\n");
    WriteFile(f.Site() + "/deep/x.css", "x {}\n");
    Publisher p{f, target, "Pacing=confirmed\n" + moreSettings};
    const ProcessResult first = p.Send();
    ASSERT_EQ(first.exitCode, 0) << Shown(first);
    ASSERT_EQ(ReadFile(p.ServerFile("big.bin")), big);

    const QString remote = f.Site().mid(1) + "/";
    ASSERT_TRUE(QFile::remove(p.ServerFile("sub/page.html")));
    ASSERT_TRUE(QFile::resize(p.ServerFile("big.bin"), 1000));
    ASSERT_TRUE(QDir(p.ServerFile("deep")).removeRecursively());
    const qsizetype storsBefore = f.server->Log().count("] STOR ");

    const ProcessResult verify = p.Send({"--verify"});
    EXPECT_EQ(verify.exitCode, 1) << Shown(verify);
    EXPECT_TRUE(verify.out.contains("Not on the server: " + remote + "sub/page.html\n"))
        << Shown(verify);
    EXPECT_TRUE(verify.out.contains("Other size on the server: " + remote +
                                    "big.bin (1000 bytes, the store's upload had 307200)\n"))
        << Shown(verify);
    if (listsMissingDirectories)
        EXPECT_TRUE(verify.out.contains("Not on the server: " + remote + "deep/x.css\n"))
            << Shown(verify);
    else
        EXPECT_TRUE(
            verify.out.contains("Cannot list the directory on the server: " + remote + "deep ("))
            << Shown(verify);
    EXPECT_FALSE(verify.out.contains(".htaccess")) << Shown(verify);
    EXPECT_FALSE(verify.out.contains("index.html")) << Shown(verify);
    EXPECT_TRUE(verify.out.contains("Verified: 5 files, 3 differ\n")) << Shown(verify);
    EXPECT_EQ(f.server->Log().count("] STOR "), storsBefore); // nothing went up

    // The store forgot exactly those three: a second check finds the rest in order, and the next
    // run sends the three again.
    const ProcessResult again = p.Send({"--verify", "--quiet"});
    EXPECT_EQ(again.exitCode, 0) << Shown(again);
    EXPECT_EQ(again.out, "Verified: 2 files, 0 differ\n") << Shown(again);
    const ProcessResult run = p.Send();
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    EXPECT_EQ(run.out.count("Copy file: "), 4) << Shown(run); // and the page, which gained them
    EXPECT_EQ(ReadFile(p.ServerFile("big.bin")), big);
    EXPECT_EQ(ReadFile(p.ServerFile("deep/x.css")), QByteArray("x {}\n"));

    // The listing command the server's features call for, as the trace shows it.
    p.WriteSettings();
    QProcess traced;
    QProcessEnvironment env = f.Environment();
    env.insert("QT_LOGGING_RULES", "tolvane.ftp.debug=true");
    traced.setProcessEnvironment(env);
    traced.start(f.Bin(), {"--send", "--verify"});
    ASSERT_TRUE(traced.waitForFinished(120000));
    const QString trace = QString::fromLocal8Bit(traced.readAllStandardError());
    EXPECT_EQ(traced.exitCode(), 0) << trace.toStdString();
    EXPECT_TRUE(trace.contains("> " + listing + " " + remote.chopped(1))) << trace.toStdString();
}

} // namespace

TEST(SiteChanges, VerifyFindsWhatWasChangedByHandOnPyftpdlibWithMlsd)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    VerifyFindsWhatWasChangedByHand(f, Pyftpdlib(f), false, "MLSD");
}

TEST(SiteChanges, VerifyFindsWhatWasChangedByHandOnVsftpdWithList)
{
    SendFixture f;
    VsftpdServer::Options plain;
    plain.tls = false;
    VsftpdServer v(plain);
    VSFTPD_REQUIRED(v);
    // vsftpd answers LIST of a directory that is not there with an empty listing.
    VerifyFindsWhatWasChangedByHand(f, Vsftpd(v), true, "LIST");
}

TEST(SiteChanges, VerifyWorksOverFtpsBySize)
{
    SendFixture f;
    VsftpdServer v;
    VSFTPD_REQUIRED(v);
    // Each file's size is asked over the protected control connection.
    VerifyFindsWhatWasChangedByHand(
        f, Vsftpd(v), true, "SIZE",
        "[connection]\nSecurity=tls\nMode=passive\nTrustedCertificate=sha256:" +
            v.Fingerprint().toUtf8() + "\n");
}

TEST(SiteChanges, VerifyGoesWithSendAlone)
{
    SendFixture f;
    for (const QStringList& arguments :
         {QStringList{"--verify"}, QStringList{"--send", "--verify", "--dry-run"},
          QStringList{"--send", "--verify", "--catch-up"}}) {
        const ProcessResult r = f.Run(arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments.join(' ').toStdString() << Shown(r);
        EXPECT_TRUE(r.err.contains("--verify goes with")) << Shown(r);
    }
    EXPECT_TRUE(f.Run({"--help"}).out.contains("  --verify     with --send:"));
}
