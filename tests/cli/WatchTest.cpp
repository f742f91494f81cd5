// SPDX-License-Identifier: GPL-3.0-or-later
// `tolvane --send --watch` as a process, against a real FTP server on 127.0.0.1.
#include "SendFixture.h"
#include "SqlFile.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// A watching program, its standard output read as it comes.
struct Watching {
    std::unique_ptr<QProcess> process;
    QString out;

    int Summaries() const { return int(out.count("Summary: ")); }
    bool WaitForSummaries(int count, int timeoutMs = 30000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (Summaries() < count && !deadline.hasExpired() &&
               process->state() == QProcess::Running) {
            process->waitForReadyRead(100);
            out += QString::fromLocal8Bit(process->readAllStandardOutput());
        }
        out += QString::fromLocal8Bit(process->readAllStandardError());
        return Summaries() >= count;
    }
    // Lets whatever the program would still do within ms happen, and reads it.
    void Settle(int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            process->waitForReadyRead(50);
            out += QString::fromLocal8Bit(process->readAllStandardOutput());
        }
    }
    int Terminate()
    {
        ::kill(pid_t(process->processId()), SIGTERM);
        EXPECT_TRUE(process->waitForFinished(30000));
        out += QString::fromLocal8Bit(process->readAllStandardOutput());
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
};

struct WatchSite : SendFixture {
    explicit WatchSite(PyFtpServer::Options options = {}) : SendFixture(options) {}
    void Configure(const QByteArray& more = {})
    {
        WriteFile(SettingsFile(), SettingsText(server->Host(), server->Password()) +
                                      "[run]\nRemoteRoot=/www\nPacing=confirmed\nWatchQuiet=0.5\n" +
                                      more);
    }
    Watching Watch()
    {
        Watching w;
        w.process = Launch({"--send", "--watch"});
        EXPECT_TRUE(w.process->waitForStarted());
        return w;
    }
    QString OnServer(const QString& rel) const { return server->Path("www/" + rel); }
};

} // namespace

TEST(Watch, PublishesEachChangeOnceTheTreeIsQuiet)
{
    WatchSite f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Configure();
    Watching w = f.Watch();
    ASSERT_TRUE(w.WaitForSummaries(1)) << w.out.toStdString();
    EXPECT_TRUE(QFileInfo(f.OnServer("sub/page.html")).isFile());
    const int sessionsAfterFirst = f.Sessions();

    // A new file goes up within seconds of its save.
    WriteFile(f.Site() + "/new.html", "new\n");
    ASSERT_TRUE(w.WaitForSummaries(2, 15000)) << w.out.toStdString();
    EXPECT_EQ(ReadFile(f.OnServer("new.html")), QByteArray("new\n"));
    EXPECT_EQ(f.Sessions(), sessionsAfterFirst + 1); // each run logs in anew

    // A burst of saves, each sooner than the quiet after the one before, is one run.
    for (int i = 0; i < 5; ++i) {
        WriteFile(f.Site() + QString("/burst%1.html").arg(i), "b\n");
        QThread::msleep(100);
    }
    ASSERT_TRUE(w.WaitForSummaries(3, 15000)) << w.out.toStdString();
    w.Settle(2000);
    EXPECT_EQ(w.Summaries(), 3) << w.out.toStdString();
    EXPECT_TRUE(w.out.contains("Summary: 6 uploaded, 0 failed")) << w.out.toStdString();

    // A directory made while watching is watched itself.
    ASSERT_TRUE(QDir().mkpath(f.Site() + "/later"));
    ASSERT_TRUE(w.WaitForSummaries(4, 15000)) << w.out.toStdString();
    WriteFile(f.Site() + "/later/deep.html", "deep\n");
    ASSERT_TRUE(w.WaitForSummaries(5, 15000)) << w.out.toStdString();
    EXPECT_EQ(ReadFile(f.OnServer("later/deep.html")), QByteArray("deep\n"));

    // Between runs no session is held, and TERM ends the program at once.
    ASSERT_TRUE(f.server->WaitForSessionsClosed(f.Sessions()));
    EXPECT_EQ(w.Terminate(), 0) << w.out.toStdString();
    // What the store holds is what the server has: a plain run finds nothing to do.
    EXPECT_EQ(Sql(f.root.filePath("bin/tolvane.mdb")).Count(), 9);
    const ProcessResult after = f.Run({"--send"});
    EXPECT_EQ(after.exitCode, 0) << after.out.toStdString() << after.err.toStdString();
    EXPECT_TRUE(after.out.contains("Nothing changed")) << after.out.toStdString();
}

TEST(Watch, TermDuringAnUploadEndsAfterThatFileIsConfirmed)
{
    PyFtpServer::Options slow;
    slow.receiveBytesPerSecond = 100 * 1024;
    WatchSite f(slow);
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Configure();
    Watching w = f.Watch();
    ASSERT_TRUE(w.WaitForSummaries(1)) << w.out.toStdString();

    // Two files of some seconds each; TERM comes while the first goes up.
    const QByteArray big(512 * 1024, 'x');
    WriteFile(f.Site() + "/big1.bin", big);
    WriteFile(f.Site() + "/big2.bin", big);
    const QDeadlineTimer deadline(20000);
    while (!w.out.contains("Copy file: ") || w.out.count("Copy file: ") < 4) {
        ASSERT_FALSE(deadline.hasExpired()) << w.out.toStdString();
        w.process->waitForReadyRead(50);
        w.out += QString::fromLocal8Bit(w.process->readAllStandardOutput());
    }
    QElapsedTimer sinceTerm;
    sinceTerm.start();
    EXPECT_EQ(w.Terminate(), 0) << w.out.toStdString();
    // The signal waited for the server's confirmation instead of cutting the upload off.
    EXPECT_TRUE(w.out.contains("FTP cancelled!")) << w.out.toStdString();
    EXPECT_GT(sinceTerm.elapsed(), 1000);
    // The file under way is whole on the server and in the store; the other was not begun.
    EXPECT_EQ(ReadFile(f.OnServer("big1.bin")), big);
    EXPECT_FALSE(QFileInfo::exists(f.OnServer("big2.bin")));
    ASSERT_TRUE(f.server->WaitForSessionsClosed(f.Sessions()));
    const ProcessResult after = f.Run({"--send"});
    EXPECT_EQ(after.exitCode, 0) << after.out.toStdString() << after.err.toStdString();
    EXPECT_TRUE(after.out.contains("Copy file: " + f.Site() + "/big2.bin"))
        << after.out.toStdString();
    EXPECT_FALSE(after.out.contains("big1.bin")) << after.out.toStdString();
    // The stopped run's entry is not lost: the page the next run publishes holds it.
    EXPECT_TRUE(ReadFile(f.server->Path("www/news/whatsnew.html")).contains("/big1.bin"));
}

TEST(Watch, AServerGoneFailsThatRunAndTheNextChangeTriesAgain)
{
    WatchSite f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    // A second server on the same files, to take away while the program watches.
    PyFtpServer::Options same;
    same.root = f.server->Root();
    auto going = std::make_unique<PyFtpServer>(same);
    ASSERT_TRUE(going->IsRunning()) << going->StartError().toStdString();
    WriteFile(f.SettingsFile(), f.SettingsText(going->Host(), going->Password()) +
                                    "[run]\nRemoteRoot=/www\nPacing=confirmed\nWatchQuiet=0.5\n");
    Watching w = f.Watch();
    ASSERT_TRUE(w.WaitForSummaries(1)) << w.out.toStdString();
    going.reset();

    const auto waitFor = [&w](const QString& text, int count) {
        const QDeadlineTimer deadline(15000);
        while (w.out.count(text) < count && !deadline.hasExpired()) {
            w.process->waitForReadyRead(100);
            w.out += QString::fromLocal8Bit(w.process->readAllStandardOutput());
            w.out += QString::fromLocal8Bit(w.process->readAllStandardError());
        }
        return w.out.count(text) >= count;
    };
    WriteFile(f.Site() + "/one.html", "1\n");
    ASSERT_TRUE(waitFor("cannot log in", 1)) << w.out.toStdString();
    // The failed run leaves nothing behind that would turn the next one away.
    WriteFile(f.Site() + "/two.html", "2\n");
    ASSERT_TRUE(waitFor("cannot log in", 2)) << w.out.toStdString();
    EXPECT_FALSE(w.out.contains("Another Tolvane run")) << w.out.toStdString();
    // The last run failed, and the status says so.
    EXPECT_EQ(w.Terminate(), 1) << w.out.toStdString();
}

// Run in a user namespace of its own, whose inotify limit can be set low without touching
// the machine's.
TEST(Watch, TooFewInotifyWatchesFallBackToARescan)
{
    if (QProcess::execute("unshare", {"-U", "-r", "true"}) != 0)
        GTEST_SKIP() << "user namespaces are not available here";
    WatchSite f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.SettingsFile(), f.SettingsText(f.server->Host(), f.server->Password()) +
                                    "[run]\nRemoteRoot=/www\nPacing=confirmed\nWatchQuiet=0.2\n");
    ASSERT_TRUE(QDir().mkpath(f.Site() + "/a/b/c"));
    Watching w;
    w.process = std::make_unique<QProcess>();
    w.process->setProcessEnvironment(f.Environment());
    w.process->start("unshare",
                     {"-U", "-r", "sh", "-c",
                      "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" --send --watch",
                      f.Bin()});
    ASSERT_TRUE(w.process->waitForStarted());
    ASSERT_TRUE(w.WaitForSummaries(1)) << w.out.toStdString();
    w.Settle(300);
    w.out += QString::fromLocal8Bit(w.process->readAllStandardError());
    EXPECT_TRUE(
        w.out.contains("Tolvane: the limit of inotify watches (fs.inotify.max_user_watches) "
                       "is reached at "))
        << w.out.toStdString();
    EXPECT_TRUE(w.out.contains("scanned every 6 seconds")) << w.out.toStdString();

    // Three watches cannot reach a/b/c: the rescan finds the new file there.
    WriteFile(f.Site() + "/a/b/c/deep.html", "deep\n");
    ASSERT_TRUE(w.WaitForSummaries(2, 20000)) << w.out.toStdString();
    EXPECT_EQ(ReadFile(f.OnServer("a/b/c/deep.html")), QByteArray("deep\n"));
    EXPECT_EQ(w.Terminate(), 0) << w.out.toStdString();
}

TEST(Watch, WhatTheIgnoreFileKeepsBackStartsNoRun)
{
    WatchSite f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Configure();
    WriteFile(f.Site() + "/.tolvaneignore", "*.swp\ndrafts/\n");
    ASSERT_TRUE(QDir().mkpath(f.Site() + "/drafts"));
    Watching w = f.Watch();
    ASSERT_TRUE(w.WaitForSummaries(1)) << w.out.toStdString();

    // Saves the ignore file keeps off the server, in a file or in an ignored directory.
    WriteFile(f.Site() + "/index.html.swp", "swap\n");
    WriteFile(f.Site() + "/drafts/next.html", "draft\n");
    w.Settle(2500);
    EXPECT_EQ(w.Summaries(), 1) << w.out.toStdString();

    // A save of a file it lets through is a change as before.
    WriteFile(f.Site() + "/kept.html", "kept\n");
    ASSERT_TRUE(w.WaitForSummaries(2, 15000)) << w.out.toStdString();
    EXPECT_EQ(ReadFile(f.OnServer("kept.html")), QByteArray("kept\n"));
    EXPECT_FALSE(QFileInfo::exists(f.OnServer("index.html.swp")));
    EXPECT_FALSE(QFileInfo::exists(f.OnServer("drafts/next.html")));
    EXPECT_EQ(w.Terminate(), 0) << w.out.toStdString();
}
