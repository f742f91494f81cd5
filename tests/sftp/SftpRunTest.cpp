// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "RecordingView.h"
#include "SftpServerFixture.h"
#include "app/Controller.h"
#include "app/VerifyCommand.h"
#include "base/EventWait.h"
#include "run/ChangeStore.h"
#include "settings/AppContext.h"
#include "SettingsText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

// The whole run over SFTP, as the five commands drive it: the same store, plan, page and
// reports as over FTP, against the real loopback sshd.
namespace {

// A face that answers the host key question as told and counts how often it was asked.
struct AnsweringFace : CommandFace {
    bool trust = false;
    int asked = 0;
    QString fingerprint;
    void SetButtons(const QString&) override {}
    void ShowConnected(bool) override {}
    bool TrustHostKey(const QString&, const QString&, const QString& offered) override
    {
        ++asked;
        fingerprint = offered;
        return trust;
    }
};

constexpr char kTemplate[] = "<html><body>\r\n<!--changes-->\r\n</body></html>\r\n";

struct SftpRun : SftpServerTest {
    AppFixture fixture;
    RecordingView view;
    std::unique_ptr<Controller> controller;
    QByteArray savedHome;

    QString Site() const { return fixture.Path("site"); }

    void TearDown() override { qputenv("HOME", savedHome); }

    // A site published below RemoteRoot "public_html", relative to the login directory, with
    // its what's-new page in the site's own news/.
    void WriteSettings(const QByteArray& connection, const QByteArray& run = {})
    {
        savedHome = qgetenv("HOME");
        // known_hosts is looked up in the test's own home, empty unless a test writes it.
        qputenv("HOME", QFile::encodeName(scratch.path()));
        WriteFile(fixture.Path("template.html"), kTemplate);
        fixture.WriteSettings(SettingsText()
                                  .Server(server.Address() + ":" + QString::number(server.Port()),
                                          server.User(), server.Password())
                                  .Site(Site() + "/", "", "public_html/news")
                                  .Template(fixture.Path("template.html"))
                                  .Extra("[connection]\nProtocol=sftp\n" + connection +
                                         "[run]\nRemoteRoot=public_html\nPacing=confirmed\n" +
                                         run));
    }

    // CheckSource, Connect and, when logged in, SendFiles; false when Connect did not log in.
    bool Publish(CommandFace* face = nullptr)
    {
        controller =
            std::make_unique<Controller>(*fixture.app, fixture.dialogs, fixture.clock, fixture.end);
        controller->SetFace(face);
        fixture.app->SetView(&view);
        controller->Start();
        controller->Press(Controller::CheckSource);
        controller->Press(Controller::ConnectOrDisconnect);
        if (!controller->IsConnected())
            return false;
        controller->Press(Controller::SendFiles);
        controller->Press(Controller::ConnectOrDisconnect);
        return true;
    }
};

} // namespace

TEST_F(SftpRun, ASitePublishedOverSftpArrivesWithItsPageAndIsThenUnchanged)
{
    SSHD_REQUIRED(server);
    WriteSettings("HostKey=" + server.HostKeyFingerprint().toUtf8() + "\n");
    const QByteArray picture = RandomBytes(700 * 1024, 5);
    WriteFile(Site() + "/index.html", "<html>home</html>\n");
    WriteFile(Site() + "/news/today.html", "<html>today</html>\n");
    WriteFile(Site() + "/img/deep/photo.jpg", picture);

    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    const UpdateRunResult& run = controller->lastRun;
    EXPECT_TRUE(run.AllConfirmed()) << view.lines.join("\n").toStdString();
    EXPECT_EQ(run.UploadCount(), 4); // three files and the page
    EXPECT_EQ(ServerFile("public_html/index.html"), QByteArray("<html>home</html>\n"));
    EXPECT_EQ(ServerFile("public_html/news/today.html"), QByteArray("<html>today</html>\n"));
    EXPECT_EQ(ServerFile("public_html/img/deep/photo.jpg"), picture);
    const QByteArray page = ServerFile("public_html/news/whatsnew.html");
    EXPECT_TRUE(page.contains("news/today.html")) << page.toStdString();
    EXPECT_TRUE(view.lines.contains("FTP connected: " + server.Address() + ":" +
                                    QString::number(server.Port())));
    // The password never reaches the list.
    EXPECT_FALSE(view.lines.join("\n").contains(server.Password()));

    // The second run finds nothing to send.
    controller.reset();
    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    EXPECT_TRUE(controller->lastRun.files.empty());
    EXPECT_EQ(controller->lastRun.unchanged, 3);
    EXPECT_EQ(controller->lastRun.page, UpdateRunResult::Page::NotDue);
}

TEST_F(SftpRun, AnUnknownHostKeyEndsTheLoginWithItsFingerprintAndHowToPinIt)
{
    SSHD_REQUIRED(server);
    WriteSettings(""); // no pin, and an empty known_hosts
    WriteFile(Site() + "/index.html", "<html>home</html>\n");

    EXPECT_FALSE(Publish());
    const QStringList failed = view.lines.filter("FTP login failed: ");
    ASSERT_EQ(failed.size(), 1) << view.lines.join("\n").toStdString();
    EXPECT_TRUE(failed[0].contains(server.HostKeyFingerprint())) << failed[0].toStdString();
    EXPECT_TRUE(failed[0].contains("HostKey=SHA256:")) << failed[0].toStdString();
    EXPECT_FALSE(QFile::exists(server.Path("public_html/index.html")));
    EXPECT_EQ(controller->LoginFailure(), failed[0].mid(QString("FTP login failed: ").size()));
}

TEST_F(SftpRun, AServerKilledHalfWayFailsTheRestAndNamesEveryFile)
{
    SSHD_REQUIRED(server);
    WriteSettings("HostKey=" + server.HostKeyFingerprint().toUtf8() + "\n");
    for (int i = 0; i < 6; ++i)
        WriteFile(Site() + QString("/f%1.html").arg(i), RandomBytes(64 * 1024, quint32(i)));
    fixture.clock.scale = 0.01; // the waits before each new login
    // The server goes away once the first file is on it.
    bool killed = false;
    view.onLine = [&](const QString& line) {
        if (!killed && line.startsWith("Copy file: ") && line.contains("f1.html")) {
            server.Kill();
            killed = true;
        }
    };

    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    const UpdateRunResult& run = controller->lastRun;
    EXPECT_TRUE(killed);
    EXPECT_FALSE(run.AllConfirmed());
    EXPECT_EQ(run.Uploaded(), QStringList{"public_html/f0.html"});
    EXPECT_EQ(run.Failed().size(), 5) << view.lines.join("\n").toStdString();
    EXPECT_EQ(view.lines.filter("FTP connection lost: logging in again").size(), 3)
        << view.lines.join("\n").toStdString();
    // Only the confirmed file is recorded.
    const Outcome<ChangeCheck> f0 = controller->store->HasChanged(Site() + "/f0.html");
    const Outcome<ChangeCheck> f1 = controller->store->HasChanged(Site() + "/f1.html");
    ASSERT_TRUE(f0.Ok() && f1.Ok());
    EXPECT_EQ(f0->result, ChangeCheck::Unchanged);
    EXPECT_EQ(f1->result, ChangeCheck::Changed);
}

TEST_F(SftpRun, AHostKeyTheUserTrustsIsPinnedAndTheLoginGoesOn)
{
    SSHD_REQUIRED(server);
    WriteSettings(""); // no pin, and an empty known_hosts
    WriteFile(Site() + "/index.html", "<html>home</html>\n");
    AnsweringFace face;
    face.trust = true;

    ASSERT_TRUE(Publish(&face)) << view.lines.join("\n").toStdString();
    EXPECT_EQ(face.asked, 1);
    EXPECT_EQ(face.fingerprint, server.HostKeyFingerprint());
    EXPECT_TRUE(fixture.ReadSettings().contains("HostKey=" + server.HostKeyFingerprint().toUtf8()))
        << fixture.ReadSettings().toStdString();
    EXPECT_EQ(ServerFile("public_html/index.html"), QByteArray("<html>home</html>\n"));
    // The settings file keeps its other lines.
    EXPECT_TRUE(fixture.ReadSettings().contains("Protocol=sftp"));
}

TEST_F(SftpRun, AChangedHostKeyIsNeverOfferedToTrust)
{
    SSHD_REQUIRED(server);
    WriteSettings("");
    // known_hosts holds another key for this host and port.
    QTemporaryDir other;
    QString error;
    ASSERT_TRUE(SshdServer::MakeKey(other.filePath("key"), QString(), &error))
        << error.toStdString();
    WriteKnownHosts(server.KnownHostsLine(other.filePath("key.pub")));
    QDir().mkpath(scratch.filePath(".ssh"));
    QFile::copy(KnownHostsPath(), scratch.filePath(".ssh/known_hosts"));
    AnsweringFace face;
    face.trust = true;

    EXPECT_FALSE(Publish(&face));
    EXPECT_EQ(face.asked, 0);
    EXPECT_TRUE(controller->LoginFailure().contains("WARNING"))
        << controller->LoginFailure().toStdString();
    EXPECT_FALSE(fixture.ReadSettings().contains("HostKey="));
}

TEST_F(SftpRun, SafeReplacementAndDeletionOfRemovedFilesWorkOverSftpToo)
{
    SSHD_REQUIRED(server);
    WriteSettings("HostKey=" + server.HostKeyFingerprint().toUtf8() + "\n",
                  "Replace=safe\nDeleteRemoved=yes\n");
    WriteFile(Site() + "/index.html", "<html>home</html>\n");
    WriteFile(Site() + "/old/gone.html", "<html>old</html>\n");
    WriteFile(Site() + "/news/today.html", "<html>today</html>\n"); // the page's directory
    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    ASSERT_TRUE(controller->lastRun.AllConfirmed()) << view.lines.join("\n").toStdString();
    ASSERT_EQ(ServerFile("public_html/old/gone.html"), QByteArray("<html>old</html>\n"));

    ASSERT_TRUE(QDir(Site() + "/old").removeRecursively());
    WriteFile(Site() + "/index.html", "<html>home, again</html>\n");
    const time_t earlier = time(nullptr) - 600;
    const timespec stamps[2] = {{earlier, 0}, {earlier, 0}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(Site() + "/index.html").constData(), stamps, 0), 0);
    controller.reset();
    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    const UpdateRunResult& run = controller->lastRun;
    EXPECT_TRUE(run.AllConfirmed()) << view.lines.join("\n").toStdString();
    EXPECT_EQ(run.DeletedCount(), 1);
    EXPECT_EQ(run.removedDirectories, QStringList{"public_html/old"});
    EXPECT_EQ(ServerFile("public_html/index.html"), QByteArray("<html>home, again</html>\n"));
    EXPECT_FALSE(QFileInfo::exists(server.Path("public_html/old")));
    // No temporary name is left beside the files.
    const QStringList left =
        QDir(server.Path("public_html")).entryList({"*.tolvane-*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// Connections=N holds over SFTP as over FTP: N SSH sessions log in, the files go out on
// several of them, and every byte arrives; with Replace=safe each goes through its temporary
// name on whichever session took it.
TEST_F(SftpRun, ConnectionsLogInThatManySessionsAndEveryFileArrivesWhole)
{
    SSHD_REQUIRED(server);
    WriteSettings("HostKey=" + server.HostKeyFingerprint().toUtf8() + "\n",
                  "Connections=4\nReplace=safe\n");
    QStringList rels;
    for (int i = 0; i < 24; ++i) {
        const QString rel = QStringLiteral("d%1/f%2.html").arg(i % 3).arg(i);
        WriteFile(Site() + "/" + rel,
                  RandomBytes(i % 5 == 0 ? 200 * 1024 : 100 + i * 31, quint32(i + 1)));
        rels << rel;
    }
    WriteFile(Site() + "/news/today.html", "<html>today</html>\n");
    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    const UpdateRunResult& run = controller->lastRun;
    EXPECT_TRUE(run.AllConfirmed()) << view.lines.join("\n").toStdString();
    EXPECT_EQ(run.Uploaded().size(), 25);
    for (const QString& rel : rels)
        EXPECT_EQ(ServerFile("public_html/" + rel), ReadFile(Site() + "/" + rel))
            << rel.toStdString();
    for (const char* dir : {"public_html/d0", "public_html/d1", "public_html/d2"})
        EXPECT_EQ(QDir(server.Path(dir)).entryList(QDir::Files | QDir::Hidden).size(), 8) << dir;
    QString log;
    // sshd tells what each session received once it has ended.
    EXPECT_TRUE(WaitUntil([&] { return (log = server.Log()).count("Transferred: ") >= 4; }, 5000))
        << log.toStdString();
    EXPECT_EQ(log.count("Accepted password for "), 4) << log.toStdString();
    // A session that took a file received more than its login: at least two did, as each
    // large file went on the session that was free.
    int carried = 0;
    static const QRegularExpression received(
        QStringLiteral("Transferred: sent \\d+, received (\\d+) bytes"));
    for (auto match = received.globalMatch(log); match.hasNext();)
        carried += match.next().captured(1).toLongLong() > 100 * 1024 ? 1 : 0;
    EXPECT_GE(carried, 2) << log.toStdString();
}

// The README's SFTP site, with this server's name, key and folders put in: relative paths
// start at the login directory as over FTP, so WWWDir and RemoteRoot both "public_html" put
// the site into ~/public_html, not one level deeper, and the page's links lead to the files.
TEST_F(SftpRun, VerifyOverSftpNamesWhatWasChangedByHandAndForgetsIt)
{
    SSHD_REQUIRED(server);
    WriteSettings("HostKey=" + server.HostKeyFingerprint().toUtf8() + "\n");
    const QByteArray picture = RandomBytes(200 * 1024, 6);
    WriteFile(Site() + "/index.html", "<html>home</html>\n");
    WriteFile(Site() + "/news/today.html", "<html>today</html>\n");
    WriteFile(Site() + "/img/photo.jpg", picture);
    WriteFile(Site() + "/gone/x.css", "x {}\n");
    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    ASSERT_TRUE(controller->lastRun.AllConfirmed()) << view.lines.join("\n").toStdString();

    ASSERT_TRUE(QFile::remove(server.Path("public_html/news/today.html")));
    ASSERT_TRUE(QFile::resize(server.Path("public_html/img/photo.jpg"), 5000));
    ASSERT_TRUE(QDir(server.Path("public_html/gone")).removeRecursively());

    const auto verify = [this](QStringList& said) {
        controller =
            std::make_unique<Controller>(*fixture.app, fixture.dialogs, fixture.clock, fixture.end);
        fixture.app->SetView(&view);
        controller->Start();
        controller->Press(Controller::CheckSource);
        controller->Press(Controller::ConnectOrDisconnect);
        EXPECT_TRUE(controller->IsConnected()) << view.lines.join("\n").toStdString();
        const Outcome<VerifyResult> result =
            VerifyTheServer(fixture.app->settings, fixture.app->extensions.run, *controller,
                            [&said](const QString& line) { said << line; });
        controller->Press(Controller::ConnectOrDisconnect);
        return result;
    };
    QStringList said;
    const Outcome<VerifyResult> first = verify(said);
    ASSERT_TRUE(first.Ok()) << first.Reason().toStdString();
    EXPECT_EQ(first->files, 4);
    EXPECT_EQ(first->differ, 3);
    EXPECT_TRUE(said.contains("Not on the server: public_html/news/today.html"))
        << said.join("\n").toStdString();
    EXPECT_TRUE(said.contains("Other size on the server: public_html/img/photo.jpg (5000 bytes, "
                              "the store's upload had 204800)"))
        << said.join("\n").toStdString();
    EXPECT_TRUE(said.filter("Cannot list the directory on the server: public_html/gone (").size() ==
                1)
        << said.join("\n").toStdString();
    EXPECT_EQ(said.last(), "Verified: 4 files, 3 differ");

    // Forgotten: the next run sends those three (and the page), and then all is in order.
    controller.reset();
    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    EXPECT_EQ(controller->lastRun.UploadCount(), 4) << view.lines.join("\n").toStdString();
    EXPECT_EQ(ServerFile("public_html/img/photo.jpg"), picture);
    said.clear();
    const Outcome<VerifyResult> second = verify(said);
    ASSERT_TRUE(second.Ok()) << second.Reason().toStdString();
    EXPECT_TRUE(second->Clean()) << said.join("\n").toStdString();
    EXPECT_EQ(said.last(), "Verified: 4 files, 0 differ");
}

// The README's SFTP site, with this server's name, key and folders put in: relative paths
// start at the login directory as over FTP, so WWWDir and RemoteRoot both "public_html" put
// the site into ~/public_html, not one level deeper, and the page's links lead to the files.
TEST_F(SftpRun, TheReadmeSftpSiteLandsInPublicHtmlOfTheLoginDirectory)
{
    SSHD_REQUIRED(server);
    savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(scratch.path()));
    WriteFile(fixture.Path("template.html"), kTemplate);
    WriteFile(Site() + "/index.html", "<html>home</html>\n");
    WriteFile(Site() + "/news/a.html", "<html>a</html>\n");
    fixture.WriteSettings("[options]\n"
                          "FTPHost=" +
                          server.Address().toUtf8() + ":" + QByteArray::number(server.Port()) +
                          "\n"
                          "UserName=" +
                          server.User().toUtf8() +
                          "\n"
                          "DataPad=" +
                          Site().toUtf8() +
                          "/\n"
                          "WWWDir=public_html\n"
                          "DirUp=CDUP\n"
                          "WhatsNew=/news/\n"
                          "localwhatsnew=" +
                          fixture.Path("template.html").toUtf8() +
                          "\n"
                          "\n[connection]\n"
                          "Protocol=sftp\n"
                          "HostKey=" +
                          server.HostKeyFingerprint().toUtf8() +
                          "\n"
                          "KeyFile=" +
                          server.ClientKeyPath().toUtf8() +
                          "\n"
                          "\n[run]\n"
                          "RemoteRoot=public_html\n"
                          "Pacing=confirmed\n");

    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    EXPECT_TRUE(controller->lastRun.AllConfirmed()) << view.lines.join("\n").toStdString();
    EXPECT_EQ(ServerFile("public_html/index.html"), QByteArray("<html>home</html>\n"));
    EXPECT_EQ(ServerFile("public_html/news/a.html"), QByteArray("<html>a</html>\n"));
    EXPECT_FALSE(QFileInfo::exists(server.Path("public_html/public_html")));
    const QByteArray page = ServerFile("public_html/news/whatsnew.html");
    EXPECT_TRUE(page.contains("href=\"/news/a.html\"")) << page.toStdString();
}

TEST_F(SftpRun, MaxRateHoldsSftpWritesToItsRate)
{
    SSHD_REQUIRED(server);
    // 3 MiB at 1 MiB/s, a second's worth at once: at least 2 s (a lower bound only).
    WriteSettings("HostKey=" + server.HostKeyFingerprint().toUtf8() + "\n", "MaxRate=1M\n");
    const QByteArray big = RandomBytes(3 * 1024 * 1024, 7);
    WriteFile(Site() + "/big.bin", big);
    WriteFile(Site() + "/news/today.html", "<html>today</html>\n"); // where the page goes
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(Publish()) << view.lines.join("\n").toStdString();
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_TRUE(controller->lastRun.AllConfirmed()) << view.lines.join("\n").toStdString();
    EXPECT_EQ(ServerFile("public_html/big.bin"), big);
}
