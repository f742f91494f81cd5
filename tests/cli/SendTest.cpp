// `tolvane --send` as a process, against a real FTP server on 127.0.0.1.
#include "AppFixture.h"
#include "PyFtpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// A copy of the program in its own directory, so its store and log file stay in the test's folder.
struct SendFixture {
    QTemporaryDir root;
    std::unique_ptr<PyFtpServer> server;

    QString Bin() const { return root.filePath("bin/tolvane"); }
    QString Site() const { return root.filePath("site"); }
    QString Template() const { return root.filePath("template.html"); }
    QString ServerPathOf(const QString& rel) const { return server->Path((Site() + "/" + rel).mid(1)); }

    SendFixture(PyFtpServer::Options options = {})
    {
        QDir().mkpath(root.filePath("bin"));
        QDir().mkpath(root.filePath("config"));
        QDir().mkpath(root.filePath("tmp"));
        QFile::copy(TOLVANE_BINARY, Bin());
        WriteFile(Site() + "/index.html", "<html>home</html>\n");
        WriteFile(Site() + "/sub/page.html", "<html>page</html>\n");
        WriteFile(Template(), "<html><body>\n<!--changes-->\n</body></html>\n");
        server = std::make_unique<PyFtpServer>(options);
        QDir(server->Root()).mkpath("www/news");
    }

    void Settings(const QString& host, const QString& password)
    {
        WriteFile(root.filePath("config/tolvane.ini"),
                  "[options]\nFTPHost=" + host.toUtf8() + "\nUserName=" + server->User().toUtf8() +
                      "\nPassWord=" + password.toUtf8() + "\nDataPad=" + Site().toUtf8() +
                      "/\nWWWDir=/www\nDirUp=CDUP\nWhatsNew=/news/\nlocalwhatsnew=" +
                      Template().toUtf8() + "\n");
    }

    Outcome Run(const QStringList& arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("TEMP", root.filePath("tmp"));
        env.remove("QT_QPA_PLATFORM"); // --send must manage without a display of its own
        env.remove("DISPLAY");
        p.setProcessEnvironment(env);
        p.start(Bin(), arguments);
        EXPECT_TRUE(p.waitForFinished(240000));
        return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
};

} // namespace

TEST(SendOption, PublishesThenFindsNothingToDo)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());

    const Outcome first = f.Run({"--send", "/l"});
    EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("DataSource connected"));
    EXPECT_TRUE(first.out.contains("FTP connected: " + f.server->Host()));
    EXPECT_EQ(first.out.count("Copy file: "), 3) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("FTP disconnected"));
    EXPECT_FALSE(first.err.contains("Tolvane: ")) << first.err.toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf("sub/page.html")), QByteArray("<html>page</html>\n"));
    EXPECT_EQ(ReadFile(f.server->Path("www/news/whatsnew.html")), ReadFile(f.Template()));
    // Same store, same log file, same settings as the window uses.
    EXPECT_TRUE(QFileInfo(f.root.filePath("bin/tolvane.mdb")).isFile());
    EXPECT_TRUE(ReadFile(f.root.filePath("bin/tolvane.LOG")).contains("\tCopy file: "));
    EXPECT_FALSE(ReadFile(f.root.filePath("config/tolvane.ini")).contains(f.server->Password().toUtf8()));

    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    const Outcome second = f.Run({"--send"});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(second.out.count("Copy file: "), 0) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains("Time slipped away..."));
}

TEST(SendOption, FailuresGiveStatusOne)
{
    const struct {
        const char* name;
        bool wrongPassword;
        bool unreachable;
        QString expectInErr;
    } cases[] = {
        {"wrong-password", true, false, "cannot log in"},
        {"unreachable-host", false, true, "cannot log in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendFixture f;
        ASSERT_TRUE(f.server->IsRunning());
        // Port 1 on loopback: nothing listens there, so the connection is refused at once.
        f.Settings(c.unreachable ? "127.0.0.1:1" : f.server->Host(),
                   c.wrongPassword ? "not-the-password" : f.server->Password());
        const Outcome o = f.Run({"--send"});
        EXPECT_EQ(o.exitCode, 1) << c.name << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("Tolvane: " + c.expectInErr)) << c.name << o.err.toStdString();
        EXPECT_FALSE(o.out.contains("Copy file: ")) << c.name;
        EXPECT_FALSE((o.out + o.err).contains("not-the-password")) << c.name;
    }
}

TEST(SendOption, RefusedUploadIsNamedAndGivesStatusOne)
{
    SendFixture f;
    f.server.reset();
    PyFtpServer::Options options;
    options.readOnlyDir = (f.Site() + "/sub").mid(1);
    f.server = std::make_unique<PyFtpServer>(options);
    QDir(f.server->Root()).mkpath("www/news");
    ASSERT_TRUE(f.server->IsRunning());
    f.Settings(f.server->Host(), f.server->Password());

    const Outcome o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.err.contains("Tolvane: not uploaded: " + (f.Site() + "/sub/page.html").mid(1)))
        << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Upload failed: ")) << o.out.toStdString();
    EXPECT_EQ(ReadFile(f.ServerPathOf("index.html")), QByteArray("<html>home</html>\n"));
}

TEST(SendOption, StoreThatCannotBeOpenedGivesStatusOne)
{
    SendFixture f;
    f.Settings(f.server->Host(), f.server->Password());
    WriteFile(f.root.filePath("bin/tolvane.mdb"), "Standard Jet DB, not an SQLite file at all");
    const Outcome o = f.Run({"--send"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.err.contains("tolvane.mdb")) << o.err.toStdString();
    EXPECT_EQ(ReadFile(f.root.filePath("bin/tolvane.mdb")),
              QByteArray("Standard Jet DB, not an SQLite file at all"));
}

TEST(SendOption, HelpVersionAndUsageErrors)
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
        {"unknown-option", {"--bogus"}, 2, "", "--bogus"},
        {"conflicting-options", {"--send", "--version"}, 2, "", "Usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = f.Run(c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(o.out.contains(c.inOut)) << c.name << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(c.inErr)) << c.name << o.err.toStdString();
    }
}
