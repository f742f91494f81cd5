// SPDX-License-Identifier: GPL-3.0-or-later
// The window closed in the middle of a run, in a process of its own that really ends: what
// the next run finds of the store, the server and the settings.
#include "SqlFile.h"
#include "WindowFixture.h"
#include "app/ProgramEnd.h"
#include "settings/Profile.h"
#include "run/StoreLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

constexpr int kPages = 60;
constexpr int kCloseAtCopy = 20; // the close comes while the run is a third of the way through

// The site and the server, in the test's own process.
struct SiteBeingSent : AppFixture {
    PyFtpServer server;

    SiteBeingSent()
    {
        for (int i = 0; i < kPages; ++i)
            WriteFile(Page(i), QByteArray(3000 + i, char('a' + i % 26)));
        WriteFile(Path("template.html"), "<html><body>\n<!--changes-->\n</body></html>\n");
        QDir(server.Root()).mkpath("pub");
        WriteSettings(SettingsText()
                          .Server(server.Host(), server.User(), server.Password())
                          .Site(Path("site"))
                          .Template(Path("template.html"))
                          .Run("RemoteRoot", "/pub")
                          .Run("Pacing", "confirmed"));
    }
    QString Page(int i) const
    {
        return Path(QString("site/page%1.html").arg(i, 2, 10, QChar('0')));
    }
};

const char* const kChildRoot = "TOLVANE_TEST_EXIT_ROOT";

} // namespace

// The process that ends, started by the test below as a copy of this program: the real window
// and the real end over the test's directories, the site sent, and the close button pressed,
// as the user would, at the next event after the kCloseAtCopy-th upload begins.
TEST(ExitMidRun, DISABLED_SendAndCloseMidway)
{
    const QString root = qEnvironmentVariable(kChildRoot);
    ASSERT_FALSE(root.isEmpty());
    ProgramPaths paths;
    paths.baseName = "tolvane";
    paths.programDir = root + "/bin";
    paths.settingsDir = root + "/config";
    paths.tempDir = root + "/tmp";
    ScriptedDialogs dialogs;
    AppContext app(paths, {});
    PauseClock clock;
    ProgramEnd end;
    Controller controller(app, dialogs, clock, end);
    MainWindow form(controller);
    form.Load();
    form.show();
    form.Press(0);
    form.Press(1);
    ASSERT_TRUE(controller.IsConnected());
    int copies = 0;
    QObject::connect(form.activityList->model(), &QAbstractItemModel::rowsInserted, &form,
                     [&](const QModelIndex&, int first, int) {
                         if (form.activityList->item(first)->text().startsWith("Copy file: ") &&
                             ++copies == kCloseAtCopy)
                             QTimer::singleShot(0, &form, [&] { form.close(); });
                     });
    form.Press(2);
    ADD_FAILURE() << "the run came to its end: the close never ended the program";
}

TEST(ExitMidRun, TheStoreIsLeftFreeAndTrueAndNoQuitIsSent)
{
    SiteBeingSent s;
    ASSERT_TRUE(s.server.IsRunning()) << s.server.StartError().toStdString();
    const QString store = s.app->paths.StorePath();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildRoot, s.root.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ExitMidRun.DISABLED_SendAndCloseMidway",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // Ended by Exit's status, before the test could say that it passed.
    const QByteArray said = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains("[       OK ]")) << said.toStdString();

    // Free for the next run at once.
    EXPECT_TRUE(StoreLock::Take(store).Ok());
    // The database was closed, not only left: no write-ahead log is left beside it, and the
    // store file alone is whole.
    EXPECT_FALSE(QFile::exists(store + "-wal"));
    Sql sql(store);
    EXPECT_EQ(sql.Rows("PRAGMA integrity_check"), std::vector<QByteArray>{"ok"});

    // Every page the store claims is on the server as it is here; the confirmations of the
    // run so far were kept, and the pages after the close were never claimed.
    int claimed = 0;
    for (int i = 0; i < kPages; ++i) {
        const QString page = s.Page(i);
        const std::vector<QByteArray> rows =
            sql.Rows(("SELECT date FROM page WHERE file = '" + page + "'").toUtf8().constData());
        if (rows.empty())
            continue;
        ++claimed;
        EXPECT_EQ(ReadFile(s.server.Path("pub/" + page.mid(s.Path("site/").size()))),
                  ReadFile(page))
            << page.toStdString();
    }
    EXPECT_GE(claimed, kCloseAtCopy - 2);
    EXPECT_LT(claimed, kPages);

    // The settings were saved as Exit saves them, DataPad in the form the run was working with.
    EXPECT_EQ(Profile::GetValue(s.ReadSettings(), "options", "DataPad"), s.Path("site") + "/");

    // The connection was dropped, not ended with QUIT.
    ASSERT_TRUE(s.server.WaitForSessionsClosed(1));
    EXPECT_FALSE(s.server.Log().contains("QUIT")) << s.server.Log().toStdString();
}
