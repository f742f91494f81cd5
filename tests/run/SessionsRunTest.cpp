// SPDX-License-Identifier: GPL-3.0-or-later
// Confirmed pacing on real servers: several sessions at once, and the store's memory of the
// server's directories.
#include "AppFixture.h"
#include "PyFtpServer.h"
#include "RecordingView.h"
#include "SqlFile.h"
#include "VsftpdServer.h"
#include "app/Controller.h"
#include "base/EventWait.h"
#include "ftp/FtpClient.h"
#include "run/ChangeStore.h"
#include "run/Reconnection.h"
#include "run/RemoteDirectoryMemory.h"
#include "run/UpdateRun.h"
#include "SettingsText.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

namespace {

const QByteArray kTemplate = "<html><body>\r\n<!--changes-->\r\n</body></html>\r\n";

QStringList Matching(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            out << line;
    return out;
}

// Into the past: a time not older than the upload would have the next run check the file again.
void MoveModificationTime(const QString& path, int secondsAhead)
{
    const time_t when = time(nullptr) + secondsAhead;
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

// What the program needs to reach one server.
struct Target {
    QString host, user, password;
    QString root;          // the served tree on disk, where "/" of the session is
    QByteArray connection; // the [connection] section
};

Target TargetOf(const PyFtpServer& server)
{
    return {server.Host(), server.User(), server.Password(), server.Root(),
            "[connection]\r\nMode=passive\r\n"};
}

Target TargetOf(const VsftpdServer& server)
{
    QByteArray connection = "[connection]\r\nMode=passive\r\n";
    if (server.Tls())
        connection +=
            "Security=tls\r\nTrustedCertificate=sha256:" + server.Fingerprint().toUtf8() + "\r\n";
    return {server.Tls() ? server.NamedHost() : server.Host(), server.User(), server.Password(),
            server.Root(), connection};
}

// A site published to /www of the server with confirmed pacing, through the controller alone.
struct SessionsFixture : AppFixture {
    QTemporaryDir siteRoot;
    RecordingView view;
    std::unique_ptr<Controller> controller;
    Target target;

    QString Site() const { return siteRoot.path() + "/site"; }
    QString SitePath(const QString& rel) const { return Site() + "/" + rel; }
    QString ServerPath(const QString& rel) const { return target.root + "/www/" + rel; }

    void Configure(const Target& to, int connections, const QByteArray& moreRun = {})
    {
        target = to;
        QDir(target.root).mkpath("www/news");
        // Made as the test's user: the server's own user (vsftpd's) must be able to write there.
        const QFileInfo owner(target.root);
        for (const char* dir : {"www", "www/news"})
            EXPECT_EQ(::chown(QFile::encodeName(target.root + "/" + dir).constData(),
                              owner.ownerId(), owner.groupId()),
                      0);
        WriteFile(Path("template.html"), kTemplate);
        WriteSettings(SettingsText("\r\n")
                          .Server(target.host, target.user, target.password)
                          .Site(Site() + "/")
                          .Template(Path("template.html"))
                          .Unlisted("css")
                          .Run("Pacing", "confirmed")
                          .Run("RemoteRoot", "/www")
                          .Run("Connections", QString::number(connections))
                          .Extra(moreRun + target.connection));
        app->SetView(&view);
        controller = std::make_unique<Controller>(*app, dialogs, clock, end);
        controller->Start();
        controller->Press(Controller::CheckSource);
    }

    // Connect, SendFiles, Disconnect; the lines of the run.
    QStringList RunOnce()
    {
        const qsizetype before = view.lines.size();
        controller->Press(Controller::ConnectOrDisconnect);
        EXPECT_TRUE(controller->IsConnected()) << view.lines.join("\n").toStdString();
        controller->Press(Controller::SendFiles);
        if (controller->IsConnected())
            controller->Press(Controller::ConnectOrDisconnect);
        return view.lines.mid(before);
    }

    const UpdateRunResult& Last() const { return controller->lastRun; }

    // count files of assorted sizes (some empty, some of several blocks) in ten directories.
    QStringList MakeSite(int count)
    {
        QStringList rels;
        for (int i = 0; i < count; ++i) {
            const QString rel =
                QStringLiteral("d%1/f%2.html").arg(i % 10).arg(i, 3, 10, QChar('0'));
            const qsizetype size = i % 37 == 0 ? 0 : (i % 50 == 1 ? 150 * 1024 : 100 + i * 13);
            WriteFile(SitePath(rel), RandomBytes(size, quint32(i + 1)));
            MoveModificationTime(SitePath(rel), -300);
            rels << rel;
        }
        return rels;
    }

    bool Unchanged(const QString& rel) const
    {
        const Outcome<ChangeCheck> check = controller->store->HasChanged(SitePath(rel));
        return check && check->result == ChangeCheck::Unchanged;
    }
};

std::vector<QByteArray> DirectoryRows(const SessionsFixture& f)
{
    return Sql(f.app->paths.StorePath())
        .Rows("SELECT host || ' ' || path FROM remote_directories ORDER BY path");
}

} // namespace

TEST(RemoteDirectoryMemory, KeepsDirectoriesPerHost)
{
    AppFixture a;
    ChangeStore store(a.app->paths.StorePath());
    ASSERT_TRUE(store.CreateAndOpen(a.dialogs));
    RemoteDirectoryMemory memory(store.Database(), " FTP.Example.net:2121");
    const Outcome<QSet<QString>> none = memory.Known();
    ASSERT_TRUE(none.Ok()) << none.Reason().toStdString();
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(memory.Forget("www").Ok()); // forgetting what was never known is no failure

    ASSERT_TRUE(memory.Remember("www").Ok());
    ASSERT_TRUE(memory.Remember("www/news").Ok());
    ASSERT_TRUE(memory.Remember("www/news").Ok());
    EXPECT_EQ(*RemoteDirectoryMemory(store.Database(), "ftp.example.net:2121").Known(),
              (QSet<QString>{"www", "www/news"}));
    EXPECT_TRUE(RemoteDirectoryMemory(store.Database(), "other.example.net").Known()->isEmpty());
    ASSERT_TRUE(memory.Forget("www/news").Ok());
    EXPECT_EQ(*memory.Known(), QSet<QString>{"www"});
    // The page table is what it was.
    EXPECT_EQ(Sql(store.StorePath()).Rows("SELECT count(*) FROM page"),
              std::vector<QByteArray>{"0"});
}

TEST(RemoteDirectoryMemory, DirectoriesHoldingAFile)
{
    const struct {
        const char* name;
        QString file;
        QStringList dirs;
    } cases[] = {
        {"relative", "a/b/c.htm", {"a", "a/b"}},
        {"absolute", "/www/news/a.htm", {"/www", "/www/news"}},
        {"top-level-relative", "a.htm", {}},
        {"top-level-absolute", "/a.htm", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DirectoriesHolding(c.file), c.dirs);
    }
}

// The first run makes every directory; later runs send no MKD and no CD; a directory removed
// on the server by hand is made again by the run whose upload into it is refused.
TEST(SessionsRun, DirectoriesAreMadeOnceAndAgainWhenRemovedOnTheServer)
{
    for (const int connections : {1, 3}) {
        SCOPED_TRACE(connections);
        PyFtpServer server;
        ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
        SessionsFixture f;
        f.Configure(TargetOf(server), connections);
        WriteFile(f.SitePath("top.html"), "<html>top</html>\n");
        WriteFile(f.SitePath("d1/a.html"), "<html>a</html>\n");
        WriteFile(f.SitePath("d1/sub/b.html"), "<html>b</html>\n");
        WriteFile(f.SitePath("d2/c.html"), "<html>c</html>\n");
        for (const char* rel : {"top.html", "d1/a.html", "d1/sub/b.html", "d2/c.html"})
            MoveModificationTime(f.SitePath(rel), -300);

        const QStringList first = f.RunOnce();
        EXPECT_TRUE(f.Last().AllConfirmed()) << first.join("\n").toStdString();
        EXPECT_EQ(server.Log().count(" MKD "), 4) << server.Log().toStdString();
        EXPECT_EQ(server.Log().count(" CD "), 0);
        EXPECT_FALSE(first.join("\n").contains("change to "));
        // /www existed already (550): the uploads into it show that it is there.
        const QByteArray key = f.target.host.toUtf8();
        EXPECT_EQ(DirectoryRows(f),
                  (std::vector<QByteArray>{key + " /www", key + " /www/d1", key + " /www/d1/sub",
                                           key + " /www/d2"}));
        ASSERT_TRUE(server.WaitForSessionsClosed(connections));

        MoveModificationTime(f.SitePath("d1/sub/b.html"), -60);
        MoveModificationTime(f.SitePath("d2/c.html"), -60);
        const QStringList second = f.RunOnce();
        EXPECT_TRUE(f.Last().AllConfirmed()) << second.join("\n").toStdString();
        EXPECT_EQ(f.Last().Uploaded().size(), 2);
        EXPECT_EQ(server.Log().count(" MKD "), 4) << server.Log().toStdString();
        ASSERT_TRUE(server.WaitForSessionsClosed(2 * connections));

        ASSERT_TRUE(QDir(f.ServerPath("d1")).removeRecursively());
        WriteFile(f.SitePath("d1/sub/b.html"), "<html>b, again</html>\n");
        MoveModificationTime(f.SitePath("d1/sub/b.html"), -120);
        const QStringList third = f.RunOnce();
        EXPECT_TRUE(f.Last().AllConfirmed()) << third.join("\n").toStdString();
        EXPECT_EQ(Matching(third, "Upload refused: /www/d1/sub/b.html ").size(), 1)
            << third.join("\n").toStdString();
        EXPECT_TRUE(Matching(third, "Upload failed").isEmpty());
        EXPECT_EQ(ReadFile(f.ServerPath("d1/sub/b.html")), "<html>b, again</html>\n");
        EXPECT_TRUE(f.Unchanged("d1/sub/b.html"));
        // Every directory the file lies in that got no MKD is asked for again, outermost first,
        // as any of them may be gone: /www (550, there) and the two below it.
        EXPECT_EQ(server.Log().count(" MKD "), 7) << server.Log().toStdString();
        EXPECT_EQ(DirectoryRows(f).size(), 4u);
    }
}

namespace {

// N sessions upload a 300-file site; every byte arrives, every upload is recorded.
void ExpectSiteUploadedOnSessions(SessionsFixture& f, int connections,
                                  const std::function<int()>& logins)
{
    const QStringList rels = f.MakeSite(300);
    const QStringList run = f.RunOnce();
    const UpdateRunResult& r = f.Last();
    EXPECT_TRUE(r.AllConfirmed()) << run.join("\n").toStdString();
    EXPECT_EQ(r.Uploaded().size(), 300);
    EXPECT_EQ(r.page, UpdateRunResult::Page::Published);
    EXPECT_EQ(logins(), connections);
    qint64 total = 0;
    for (const QString& rel : rels) {
        EXPECT_EQ(ReadFile(f.ServerPath(rel)), ReadFile(f.SitePath(rel))) << rel.toStdString();
        EXPECT_TRUE(f.Unchanged(rel)) << rel.toStdString();
        total += QFileInfo(f.SitePath(rel)).size();
    }
    // The progress is that of the whole run.
    ASSERT_FALSE(f.view.progress.empty());
    EXPECT_EQ(f.view.progress.back().filesDone, 300);
    EXPECT_EQ(f.view.progress.back().bytesDone, total);
    for (size_t i = 1; i < f.view.progress.size(); ++i)
        EXPECT_GE(f.view.progress[i].bytesDone, f.view.progress[i - 1].bytesDone) << i;
}

} // namespace

TEST(SessionsRun, ManySessionsUploadASiteByteExactOnPyftpdlib)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    SessionsFixture f;
    f.Configure(TargetOf(server), 4);
    ExpectSiteUploadedOnSessions(f, 4, [&] { return int(server.Log().count(" USER ")); });
}

TEST(SessionsRun, ManySessionsUploadASiteByteExactOnVsftpdWithTls)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    SessionsFixture f;
    f.Configure(TargetOf(server), 8);
    ExpectSiteUploadedOnSessions(f, 8, [&] { return int(server.Log().count("OK LOGIN")); });
    // Every data connection resumed its own session's TLS session, or vsftpd had refused it.
    EXPECT_EQ(server.Log().count("522 "), 0);
}

TEST(SessionsRun, ManySessionsUploadASiteByteExactOnVsftpdInClearText)
{
    VsftpdServer::Options clear;
    clear.tls = false;
    VsftpdServer server(clear);
    VSFTPD_REQUIRED(server);
    SessionsFixture f;
    f.Configure(TargetOf(server), 4);
    ExpectSiteUploadedOnSessions(f, 4, [&] { return int(server.Log().count("OK LOGIN")); });
}

// The process of one session dies half-way: only the files that session carried fail (the one
// it was sending and, as vsftpd takes the next upload before the last one's 226, the one whose
// confirmation it awaited); the others go on. With Reconnect (the default) those files go once
// more at once, on a session that is there; with Reconnect=no the next run sends them.
TEST(SessionsRun, AKilledSessionCostsOnlyItsOwnFiles)
{
    for (const bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "Reconnect=no");
        VsftpdServer server;
        VSFTPD_REQUIRED(server);
        SessionsFixture f;
        f.Configure(TargetOf(server), 4, reconnect ? QByteArray() : "Reconnect=no\r\n");
        const QStringList rels = f.MakeSite(300);
        int copies = 0;
        bool killed = false;
        f.view.onLine = [&](const QString& line) {
            if (line.startsWith("Copy file: ") && ++copies == 100)
                QTimer::singleShot(0, [&] { killed = server.KillOneSession(); });
        };
        const QStringList run = f.RunOnce();
        f.view.onLine = nullptr;
        ASSERT_TRUE(killed);
        QStringList lost;
        for (const QString& line : Matching(run, "Upload failed: "))
            lost << line.section(' ', 2, 2);
        ASSERT_GE(lost.size(), 1) << run.join("\n").toStdString();
        ASSERT_LE(lost.size(), 2) << run.join("\n").toStdString();
        // The kill ends the control and the data connection at once; whichever the client
        // notices first names the failure: the control connection, or the data connection's
        // TLS handshake under way for the next file.
        for (const QString& path : lost) {
            const QString failure = "Upload failed: " + path + " ";
            const qsizetype named =
                Matching(run, failure + "The control connection closed").size() +
                Matching(run, failure + "TLS on the data connection failed: The remote host "
                                        "closed the connection")
                    .size();
            EXPECT_EQ(named, 1) << run.join("\n").toStdString();
        }
        const UpdateRunResult& r = f.Last();
        EXPECT_FALSE(r.cancelled);
        EXPECT_FALSE(r.connectionLost);
        EXPECT_EQ(r.files.size(), 300u); // a file sent twice counts once
        if (reconnect) {
            EXPECT_TRUE(r.AllConfirmed()) << run.join("\n").toStdString();
            for (const QString& path : lost)
                EXPECT_EQ(run.filter(" ==>> " + path).size(), 2) << path.toStdString();
        } else {
            QStringList failed = r.Failed();
            QStringList expected = lost;
            failed.sort();
            expected.sort();
            EXPECT_EQ(failed, expected);
        }
        for (const QString& rel : rels) {
            const bool failed = r.Failed().contains("/www/" + rel);
            EXPECT_EQ(f.Unchanged(rel), !failed) << rel.toStdString();
            if (!failed) {
                EXPECT_EQ(ReadFile(f.ServerPath(rel)), ReadFile(f.SitePath(rel)))
                    << rel.toStdString();
            }
        }
        if (reconnect)
            continue;
        const QStringList next = f.RunOnce();
        EXPECT_TRUE(f.Last().AllConfirmed()) << next.join("\n").toStdString();
        QStringList again = f.Last().Uploaded();
        again.sort();
        lost.sort();
        EXPECT_EQ(again, lost);
    }
}

// Disconnect in the middle of a run ends every session at once; nothing is handed out after it.
TEST(SessionsRun, DisconnectEndsAllSessions)
{
    // vsftpd runs each session as a process of its own, which ends with its connection.
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    SessionsFixture f;
    f.Configure(TargetOf(server), 4);
    const QStringList rels = f.MakeSite(300);
    int copies = 0;
    int sessionsBefore = 0;
    f.view.onLine = [&](const QString& line) {
        if (line.startsWith("Copy file: ") && ++copies == 30) {
            sessionsBefore = server.SessionCount();
            QTimer::singleShot(0, [&] { f.controller->Press(Controller::ConnectOrDisconnect); });
        }
    };
    const QStringList run = f.RunOnce();
    f.view.onLine = nullptr;
    EXPECT_FALSE(f.controller->IsConnected());
    EXPECT_TRUE(f.Last().cancelled);
    const qsizetype disconnected = run.indexOf("FTP disconnected");
    ASSERT_GE(disconnected, 0) << run.join("\n").toStdString();
    EXPECT_TRUE(Matching(run.mid(disconnected), "Copy file: ").isEmpty())
        << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains("FTP cancelled!"));
    EXPECT_LE(Matching(run, "Copy file: ").size(), 34);
    EXPECT_EQ(sessionsBefore, 4);
    // Every session's connection is gone: the server's session processes have ended.
    EXPECT_TRUE(WaitUntil([&] { return server.SessionCount() == 0; }, 5000))
        << server.SessionCount() << " sessions left";
    for (auto& session : f.controller->moreSessions)
        EXPECT_FALSE(session->ControlConnectionOpen());
    // Only confirmed uploads are in the store, and those arrived whole.
    const QStringList uploaded = f.Last().Uploaded();
    for (const QString& rel : rels) {
        const bool confirmed = uploaded.contains("/www/" + rel);
        EXPECT_EQ(f.Unchanged(rel), confirmed) << rel.toStdString();
        if (confirmed) {
            EXPECT_EQ(ReadFile(f.ServerPath(rel)), ReadFile(f.SitePath(rel))) << rel.toStdString();
        }
    }
}

// vsftpd with only 4 passive ports for 8 sessions kills a session whose EPSV finds none free
// ("500 OOPS"): each such session hands its file back at once, the file goes on another
// session, and the run ends in time in proportion to the losses rather than a stall per file.
// A file goes to at most 3 sessions: one that was unlucky three times is not recorded, and the
// next run sends it, so that after it every file is on the server.
TEST(SessionsRun, AFewPassivePortsForManySessionsCostTimeNotFiles)
{
    VsftpdServer::Options few;
    few.tls = false;
    few.passivePorts = 4;
    VsftpdServer server(few);
    VSFTPD_REQUIRED(server);
    SessionsFixture f;
    f.Configure(TargetOf(server), 8);
    const QStringList rels = f.MakeSite(200);
    QElapsedTimer clock;
    clock.start();
    const QStringList run = f.RunOnce();
    EXPECT_LT(clock.elapsed(), 40000) << run.join("\n").toStdString();
    // A session that died names the server's words on its file, and the file went again.
    for (const QString& line : Matching(run, "Upload failed: ")) {
        EXPECT_TRUE(line.contains(" 500 OOPS: ")) << line.toStdString();
        EXPECT_GE(run.filter(" ==>> " + line.section(' ', 2, 2)).size(), 2) << line.toStdString();
    }
    const QStringList failed = f.Last().Failed();
    EXPECT_EQ(f.Last().Uploaded().size() + failed.size(), 200);
    for (const QString& path : failed)
        EXPECT_EQ(Matching(run, "Upload failed: " + path + " 500 OOPS: ").size(), 3)
            << run.join("\n").toStdString();
    for (const QString& rel : rels)
        EXPECT_EQ(f.Unchanged(rel), !failed.contains("/www/" + rel)) << rel.toStdString();

    if (!failed.isEmpty()) {
        const QStringList again = f.RunOnce();
        EXPECT_TRUE(f.Last().AllConfirmed()) << again.join("\n").toStdString();
        EXPECT_EQ(f.Last().Uploaded().size(), failed.size());
    }
    for (const QString& rel : rels) {
        EXPECT_EQ(ReadFile(f.ServerPath(rel)), ReadFile(f.SitePath(rel))) << rel.toStdString();
        EXPECT_TRUE(f.Unchanged(rel)) << rel.toStdString();
    }
}

// Safe replacement and content comparison are steps around each upload, so they go on every
// session: the site arrives byte-exact through temporary names renamed on the session that
// sent each file, every file's content is recorded, and no temporary name is left.
TEST(SessionsRun, SafeReplacementAndContentComparisonGoOnEverySession)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    SessionsFixture f;
    f.Configure(TargetOf(server), 4, "Replace=safe\r\nCompare=content\r\n");
    const QStringList rels = f.MakeSite(60);
    const QStringList run = f.RunOnce();
    const UpdateRunResult& r = f.Last();
    EXPECT_TRUE(r.AllConfirmed()) << run.join("\n").toStdString();
    EXPECT_EQ(r.Uploaded().size(), 60);
    for (const QString& rel : rels) {
        EXPECT_EQ(ReadFile(f.ServerPath(rel)), ReadFile(f.SitePath(rel))) << rel.toStdString();
        EXPECT_TRUE(f.Unchanged(rel)) << rel.toStdString();
    }
    const QString log = server.Log();
    EXPECT_EQ(log.count(" USER "), 4);
    // Each RNTO names the session (its client port) that gave it: several sessions renamed.
    QSet<QString> renamers;
    static const QRegularExpression rnto(QStringLiteral("127\\.0\\.0\\.1:(\\d+)-\\S* RNTO "));
    for (auto match = rnto.globalMatch(log); match.hasNext();)
        renamers.insert(match.next().captured(1));
    EXPECT_GE(renamers.size(), 2) << log.toStdString();
    EXPECT_EQ(Sql(f.app->paths.StorePath()).Rows("SELECT file FROM content").size(), 60u);
    EXPECT_TRUE(Sql(f.app->paths.StorePath()).Rows("SELECT remote FROM temporaries").empty());
    QStringList leftOver;
    for (QDirIterator it(f.target.root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        if (const QString path = it.next(); path.contains(".tolvane-"))
            leftOver << path;
    EXPECT_TRUE(leftOver.isEmpty()) << leftOver.join(" ").toStdString();
}

// A server that takes two sessions of one address turns the others away with 421 at once:
// each is named with the server's words without a wait, and the run goes on the two it has.
TEST(SessionsRun, SessionsTurnedAwayWith421AreNamedAtOnceAndTheOthersGoOn)
{
    VsftpdServer::Options two;
    two.tls = false;
    two.maxPerAddress = 2;
    VsftpdServer server(two);
    VSFTPD_REQUIRED(server);
    SessionsFixture f;
    f.Configure(TargetOf(server), 4);
    const QStringList rels = f.MakeSite(20);
    QElapsedTimer clock;
    clock.start();
    const QStringList run = f.RunOnce();
    EXPECT_LT(clock.elapsed(), 10000) << run.join("\n").toStdString();
    const QString turnedAway = "421 There are too many connections from your internet address.";
    EXPECT_EQ(Matching(run, "FTP login failed for session ").size(), 2)
        << run.join("\n").toStdString();
    for (const char* which : {"3 of 4: ", "4 of 4: "})
        EXPECT_TRUE(run.contains("FTP login failed for session " + QString(which) + turnedAway))
            << run.join("\n").toStdString();
    EXPECT_TRUE(f.Last().AllConfirmed()) << run.join("\n").toStdString();
    for (const QString& rel : rels)
        EXPECT_EQ(ReadFile(f.ServerPath(rel)), ReadFile(f.SitePath(rel))) << rel.toStdString();
}

// Every session dies at its first EPSV (vsftpd finds its one passive port taken and ends the
// session with "500 OOPS"): the run logs in again within the reconnection bound, then ends
// with every file named as not uploaded, instead of waiting on sessions that are gone.
TEST(SessionsRun, WhenEverySessionDiesAtEpsvTheRunEndsWithinTheBoundAndNamesEveryFile)
{
    VsftpdServer::Options one;
    one.tls = false;
    one.passivePorts = 1;
    VsftpdServer server(one);
    VSFTPD_REQUIRED(server);
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, server.FirstPassivePort()));
    SessionsFixture f;
    f.Configure(TargetOf(server), 2);
    const QStringList rels = f.MakeSite(10);
    QElapsedTimer clock;
    clock.start();
    const QStringList run = f.RunOnce();
    // Three logins after waits of 2, 4 and 8 seconds, and nothing else to wait for.
    EXPECT_LT(clock.elapsed(), 25000) << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains(LoggingInAgainLine(Reconnection::kAttemptsInARow)))
        << run.join("\n").toStdString();
    EXPECT_TRUE(run.contains("FTP connection lost: the remaining files are not uploaded"))
        << run.join("\n").toStdString();
    const UpdateRunResult& r = f.Last();
    EXPECT_TRUE(r.connectionLost);
    EXPECT_FALSE(r.AllConfirmed());
    EXPECT_EQ(r.files.size(), 10u);
    EXPECT_TRUE(r.Uploaded().isEmpty());
    QStringList failed = r.Failed();
    QStringList expected;
    for (const QString& rel : rels)
        expected << "/www/" + rel;
    failed.sort();
    expected.sort();
    EXPECT_EQ(failed, expected);
}
