// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"
#include "PyFtpServer.h"
#include "SqlFile.h"
#include "settings/PasswordProtection.h"
#include "settings/Profile.h"
#include "window/MainWindow.h"
#include "window/SiteSettingsDialog.h"
#include "run/ChangeStore.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// A first start (no settings file at all) is no error: the site settings dialog greets the
// user instead of a message per missing key. A file that lacks keys still gets the messages.
TEST(MainWindow, AFirstStartOpensTheSiteSettingsDialogInsteadOfEightMessages)
{
    WindowFixture w;
    w.Show();
    EXPECT_TRUE(w.dialogs.messages.isEmpty()) << w.dialogs.messages.join(", ").toStdString();
    ASSERT_NE(w.form->siteSettingsDialog, nullptr);
    EXPECT_TRUE(w.form->siteSettingsDialog->isVisible());
    EXPECT_EQ(w.form->siteSettingsDialog->windowTitle(), QString("Site settings"));
    EXPECT_TRUE(w.form->siteSettingsDialog->welcome->isVisible());
    EXPECT_EQ(w.Mask(), QString("10001"));
    EXPECT_FALSE(QFileInfo::exists(w.app->SettingsFilePath())); // nothing written by opening it
    w.form->siteSettingsDialog->reject();

    WindowFixture lacking;
    lacking.WriteSettings("[options]\r\nFTPHost=ftp.example.org\r\n");
    lacking.Show();
    EXPECT_EQ(lacking.dialogs.messages.size(), 7);
    EXPECT_EQ(lacking.dialogs.messages.value(0), QString("UserName not found"));
    EXPECT_EQ(lacking.form->siteSettingsDialog, nullptr);
}

TEST(MainWindow, StartUpShowsTitleMessagesAndFirstMask)
{
    WindowFixture w;
    w.WriteSettings("; no keys yet\r\n");
    w.form->activityList->addItem("left over");
    w.Show();
    EXPECT_EQ(w.form->windowTitle(), QString("tolvane"));
    EXPECT_EQ(w.dialogs.messages.size(), 8);
    EXPECT_EQ(w.form->activityList->count(), 0);
    EXPECT_EQ(w.Mask(), QString("10001"));
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Connect"));
    EXPECT_EQ(w.app->IniFileName, QString("tolvane.ini"));
}

TEST(MainWindow, ABaseNameNamesTitleAndEveryFile)
{
    WindowFixture w("other");
    WriteFile(w.SettingsDir() + "/other.ini", kSettings);
    w.Show();
    EXPECT_EQ(w.form->windowTitle(), QString("other"));
    EXPECT_TRUE(w.dialogs.messages.isEmpty());
    EXPECT_EQ(w.app->StartDir, QString("/nonexistent/site"));
    EXPECT_EQ(w.app->paths.StorePath(), w.ProgramDir() + "/other.mdb");
    EXPECT_EQ(w.app->paths.LogFilePath(), w.ProgramDir() + "/other.LOG");
}

TEST(MainWindow, ButtonsCaptionsAndTabOrder)
{
    WindowFixture w;
    w.Show();
    const QStringList captions = {"&CheckSource", "&Connect", "&SendFiles", "&Options", "&Exit"};
    const int tops[] = {120, 600, 1080, 2160, 2640};
    for (int i = 0; i < 5; ++i) {
        QPushButton* b = w.form->buttons[i];
        EXPECT_EQ(b->text(), captions[i]);
        EXPECT_EQ(b->y(), tops[i] / 15);
        EXPECT_EQ(b->width(), 81);
        EXPECT_EQ(b->height(), 25);
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
    // The focus chain also holds the list's inner widgets; only the six controls count here.
    const QList<QWidget*> controls = {w.form->buttons[0], w.form->buttons[1],   w.form->buttons[2],
                                      w.form->buttons[3], w.form->activityList, w.form->buttons[4]};
    QList<QWidget*> order;
    QWidget* at = w.form->buttons[0];
    do {
        if (controls.contains(at))
            order << at;
        at = at->nextInFocusChain();
    } while (at != w.form->buttons[0]);
    EXPECT_EQ(order, controls);
}

TEST(MainWindow, SetButtonsAppliesEachMask)
{
    WindowFixture w;
    w.Show();
    for (const QString mask : {"10001", "01011", "01100", "10011", "01000"}) {
        w.form->SetButtons(mask);
        EXPECT_EQ(w.Mask(), mask);
    }
}

namespace {

// The layout rule in twips, on the outer size (frame and title bar included) that the
// platform gives the window: the list is the outer width less 250 and the button width (1215)
// wide and the outer height less 250 high; every button stands 50 to the right of the list.
// The menu bar and the status bar count as frame: the list and the buttons have the client
// area between them.
void ExpectLayoutOfOuterSize(const MainWindow& form)
{
    const QRect outer = form.frameGeometry();
    const int listWidth = qRound((outer.width() * 15 - 250 - 1215) / 15.0);
    const int listHeight = qRound(((outer.height() - form.BarsHeight()) * 15 - 250) / 15.0);
    EXPECT_EQ(form.activityList->pos(), QPoint(0, 0));
    EXPECT_EQ(form.activityList->width(), std::max(0, listWidth));
    EXPECT_EQ(form.activityList->height(), std::max(0, listHeight));
    const int tops[] = {120, 600, 1080, 2160, 2640};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(form.buttons[i]->x(), qRound((form.activityList->width() * 15 + 50) / 15.0)) << i;
        EXPECT_EQ(form.buttons[i]->y(), tops[i] / 15) << i;
        EXPECT_EQ(form.buttons[i]->size(), QSize(1215 / 15, 375 / 15)) << i;
    }
}

} // namespace

TEST(MainWindow, OpensAt4680By3180TwipsAndLaysOutByTheOuterSize)
{
    WindowFixture w;
    w.Show();
    EXPECT_EQ(w.form->clientArea->size(), QSize(4680 / 15, 3180 / 15));
    EXPECT_EQ(w.form->size(), QSize(4680 / 15, 3180 / 15 + w.form->BarsHeight()));
    // The platform's frame makes the outer size larger than the client area, so a rule
    // applied to the client area would give a narrower list.
    ASSERT_GT(w.form->frameGeometry().width(), w.form->width());
    ExpectLayoutOfOuterSize(*w.form);
}

TEST(MainWindow, ResizeMovesButtonsAndSizesTheList)
{
    WindowFixture w;
    w.Show();
    const int listWidth = w.form->activityList->width();
    const int listHeight = w.form->activityList->height();
    const int buttonLeft = w.form->buttons[0]->x();

    // 1500 twips are 100 pixels: 1500 wider makes the list 1500 wider and moves every button
    // 1500 to the right; 1500 taller makes the list 1500 taller and moves no button.
    w.form->resize(w.form->width() + 100, w.form->height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(w.form->activityList->width(), listWidth + 100);
    EXPECT_EQ(w.form->activityList->height(), listHeight + 100);
    for (QPushButton* b : w.form->buttons)
        EXPECT_EQ(b->x(), buttonLeft + 100);
    ExpectLayoutOfOuterSize(*w.form);

    // Too small for the list: it shrinks to nothing and the program goes on.
    w.form->resize(20, 10);
    QApplication::processEvents();
    EXPECT_EQ(w.form->activityList->size(), QSize(0, 0));
}

TEST(MainWindow, MinimizedWindowKeepsItsLayoutAndRestoreAppliesTheRule)
{
    WindowFixture w;
    w.Show();
    const QSize list = w.form->activityList->size();
    const int buttonLeft = w.form->buttons[0]->x();
    w.form->showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(w.form->isMinimized());

    // A size change while minimized changes no control.
    w.form->resize(w.form->width() + 100, w.form->height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(w.form->activityList->size(), list);
    EXPECT_EQ(w.form->buttons[0]->x(), buttonLeft);

    // Restoring changes the state, not the size: the rule runs again for the new size.
    w.form->showNormal();
    QApplication::processEvents();
    ASSERT_FALSE(w.form->isMinimized());
    EXPECT_EQ(w.form->activityList->size(), list + QSize(100, 100));
    EXPECT_EQ(w.form->buttons[0]->x(), buttonLeft + 100);
    ExpectLayoutOfOuterSize(*w.form);
}

TEST(MainWindow, CommandsFollowTheMasks)
{
    WindowFixture w;
    w.WriteSettings(kSettings);
    w.Show();
    w.dialogs.answers = {""};
    w.form->Press(3); // Options: Cancel at the first prompt
    EXPECT_EQ(w.dialogs.prompts.size(), 1u);
    EXPECT_EQ(w.Mask(), QString("10001"));
    EXPECT_EQ(w.form->activityList->count(), 0);
}

TEST(MainWindow, ExitTakesTheWWWDirPrefixOffWhatsNew)
{
    const struct {
        const char* name;
        std::optional<QString> wwwDir, whatsNew, saved;
    } cases[] = {
        {"prefix-removed", QString("/www"), QString("/www/news/"), QString("/news/")},
        {"case-counts", QString("/www"), QString("/WWW/news/"), QString("/WWW/news/")},
        {"whole-value", QString("/www"), QString("/www"), QString("")},
        {"empty-wwwdir", QString(""), QString("/news/"), QString("/news/")},
        {"unset-wwwdir", std::nullopt, QString("/news/"), QString("/news/")},
        {"unset-whatsnew", QString("/www"), std::nullopt, std::nullopt},
        {"shorter-whatsnew", QString("/www/long"), QString("/www"), QString("/www")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture w;
        w.Show();
        w.app->settings.WWWDir = c.wwwDir;
        w.app->settings.WhatsNew = c.whatsNew;
        w.form->Press(4);
        EXPECT_EQ(w.endCalls, 1) << c.name;
        EXPECT_EQ(Profile::GetValue(w.ReadSettings(), "options", "WhatsNew"), c.saved) << c.name;
    }
}

TEST(MainWindow, CloseButtonSavesAndEndsEvenInsideAWait)
{
    WindowFixture w;
    w.WriteSettings(kSettings);
    w.Show();
    w.app->settings.FTPHost = QString("changed.example.net");
    QTimer::singleShot(10, w.form.get(), [&] { w.form->close(); });
    w.clock.Pause(0.3);
    EXPECT_EQ(w.endCalls, 1);
    EXPECT_EQ(Profile::GetValue(w.ReadSettings(), "options", "FTPHost"),
              QString("changed.example.net"));
}

TEST(MainWindow, ExitLeavesEveryRowInTheStoreFileItself)
{
    WindowFixture w;
    w.WriteSettings(kSettings);
    w.Show();
    w.form->Press(0);
    ASSERT_TRUE(w.form->controller().store && w.form->controller().store->IsOpen());
    const QString file = w.Path("site/a.htm");
    WriteFile(file, "x");
    const Outcome<ChangeCheck> check = w.form->controller().store->HasChanged(file);
    ASSERT_TRUE(check.Ok()) << check.Reason().toStdString();
    ASSERT_TRUE(w.form->controller().store->RecordChange(file, check->timeText).Ok());

    w.form->Press(4);
    EXPECT_EQ(w.endCalls, 1);
    // The program has ended: whoever copies the store file alone gets the row.
    QTemporaryDir backup;
    const QString copy = backup.filePath("tolvane.mdb");
    ASSERT_TRUE(QFile::copy(w.app->paths.StorePath(), copy));
    EXPECT_EQ(Sql(copy).DateOf(file), check->timeText.toUtf8());
}

TEST(MainWindow, CheckSourceOpensTheStoreOrSaysWhyNot)
{
    WindowFixture w;
    w.WriteSettings(kSettings);
    w.Show();
    WriteFile(w.app->paths.StorePath(), "not a database");
    w.form->Press(0);
    ASSERT_EQ(w.dialogs.messages.size(), 1);
    EXPECT_TRUE(w.dialogs.messages[0].contains(w.app->paths.StorePath()));
    EXPECT_EQ(w.Mask(), QString("10001"));
    EXPECT_EQ(w.form->activityList->count(), 0);
    EXPECT_EQ(ReadFile(w.app->paths.StorePath()), QByteArray("not a database"));

    // Once the file is out of the way, CheckSource can be given again.
    QFile::remove(w.app->paths.StorePath());
    w.form->Press(0);
    EXPECT_EQ(w.Mask(), QString("01011"));
    ASSERT_EQ(w.form->activityList->count(), 1);
    EXPECT_EQ(w.form->activityList->item(0)->text(), QString("DataSource connected"));
}

TEST(MainWindow, FailedLoginChangesNoStateAndSaysWhy)
{
    WindowFixture w("tolvane", {"/L"});
    // Port 1 on loopback: the connection is refused at once.
    w.WriteSettings(WindowSettings().Set("options", "FTPHost", "127.0.0.1:1"));
    w.Show();
    w.form->Press(0);
    const int lines = w.form->activityList->count();
    w.form->Press(1);
    EXPECT_EQ(w.Mask(), QString("01011"));
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Connect"));
    ASSERT_EQ(w.form->activityList->count(), lines + 1);
    EXPECT_EQ(w.form->activityList->item(lines)->text(),
              QString("FTP login failed: Connection refused"));
    EXPECT_TRUE(w.dialogs.messages.isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const QByteArray log = ReadFile(w.app->paths.LogFilePath());
    EXPECT_EQ(log.count("\tFTP login failed: Connection refused\r\n"), 1) << log.toStdString();

    w.form->Press(1); // and Connect can be pressed again at once
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Connect"));
    EXPECT_EQ(w.form->activityList->count(), lines + 2);
}

TEST(MainWindow, RefusedLoginShowsTheServersReplyButNoPassword)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    WindowFixture w("tolvane", {"/L"});
    w.WriteSettings(WindowSettings().Server(server.Host(), server.User(), "not-the-password"));
    w.Show();
    w.form->Press(0);
    w.form->Press(1);
    EXPECT_EQ(w.Mask(), QString("01011"));
    EXPECT_EQ(w.form->activityList->item(w.form->activityList->count() - 1)->text(),
              QString("FTP login failed: 530 Authentication failed."));
    EXPECT_FALSE(ReadFile(w.app->paths.LogFilePath()).contains("not-the-password"));
}

TEST(MainWindow, ConnectAndDisconnectThroughTheButtons)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    WindowFixture w;
    w.WriteSettings(SettingsFor(server));
    w.Show();
    w.form->Press(0);
    w.form->Press(1);
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Disconnect"));
    EXPECT_EQ(w.Mask(), QString("01100"));
    EXPECT_EQ(w.form->activityList->item(w.form->activityList->count() - 1)->text(),
              "FTP connected: " + server.Host());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    w.form->Press(1);
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Connect"));
    EXPECT_EQ(w.Mask(), QString("10011"));
    EXPECT_EQ(w.form->activityList->item(w.form->activityList->count() - 1)->text(),
              QString("FTP disconnected"));
    EXPECT_TRUE(w.form->controller().CancelRequested);
    EXPECT_TRUE(server.WaitForSessionsClosed(1));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, ExtensionSettingsAreReadAtStartUp)
{
    WindowFixture w;
    w.WriteSettings(kSettings + "[run]\r\nPacing=confirmed\r\nRemoteRoot=public_html\r\n");
    w.Show();
    EXPECT_EQ(w.app->extensions.run.pacing, RunSettings::Pacing::Confirmed);
    EXPECT_EQ(w.app->extensions.run.remoteRoot, QString("public_html"));
    EXPECT_TRUE(w.app->extensions.problems.isEmpty());
}

TEST(MainWindow, ASettingNotUnderstoodKeepsConnectFromConnecting)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    WindowFixture w;
    w.WriteSettings(SettingsFor(server) + "[run]\r\nPacing=fast\r\n");
    w.Show();
    EXPECT_TRUE(w.dialogs.messages.isEmpty());
    w.form->Press(0);
    const int lines = w.form->activityList->count();
    w.form->Press(1);
    ASSERT_EQ(w.dialogs.messages.size(), 1);
    EXPECT_TRUE(w.dialogs.messages[0].contains("Pacing=fast"))
        << w.dialogs.messages[0].toStdString();
    EXPECT_TRUE(w.dialogs.messages[0].contains(w.app->SettingsFilePath()));
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Connect"));
    EXPECT_EQ(w.Mask(), QString("01011"));
    EXPECT_EQ(w.form->activityList->count(), lines);
    EXPECT_FALSE(server.Log().contains("session opened")) << server.Log().toStdString();
}

TEST(MainWindow, EveryListEntryShowsItsWholeTextAsATooltip)
{
    WindowFixture w;
    w.Show();
    const QString longLine = "Copy file: /home/ann/site/" + QString("deep/").repeated(20) +
                             "page.html ==>> home/ann/site/deep/page.html";
    w.app->LogLine(longLine);
    w.app->LogLine("short");
    ASSERT_EQ(w.form->activityList->count(), 2);
    EXPECT_EQ(w.form->activityList->item(0)->toolTip(), longLine);
    EXPECT_EQ(w.form->activityList->item(1)->toolTip(), QString("short"));
    // Lines trimmed away take their tooltips with them; the kept ones keep theirs.
    for (int i = 0; i < 150; ++i)
        w.app->LogLine(QString("line %1").arg(i));
    EXPECT_EQ(w.form->activityList->item(0)->toolTip(), w.form->activityList->item(0)->text());
}

TEST(MainWindow, ConnectWithAPasswordThatCannotBeOpenedTriesNoLogin)
{
    QTcpServer listener; // a login would have to connect here first
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    WindowFixture w;
    // Sealed under another user's key; this account has a key of its own.
    const QString sealed = PasswordProtection::Protect("pw", w.Path("other.key")).text.value_or("");
    ASSERT_TRUE(PasswordProtection::Protect("own", w.app->paths.KeyFilePath()).text);
    w.WriteSettings(QByteArray(kSettings)
                        .replace("FTPHost=127.0.0.1",
                                 "FTPHost=127.0.0.1:" + QByteArray::number(listener.serverPort()))
                        .replace("PassWord=pw", "PassWord=" + sealed.toUtf8()));
    w.Show();
    w.form->Press(0);
    EXPECT_TRUE(w.dialogs.messages.isEmpty()); // said once, when a login needs the password
    const int lines = w.form->activityList->count();

    w.form->Press(1);
    ASSERT_EQ(w.dialogs.messages.size(), 1);
    const QString& message = w.dialogs.messages[0];
    EXPECT_TRUE(message.startsWith("Not logging in: the saved password in " +
                                   w.app->SettingsFilePath() +
                                   " cannot be read: it was protected with another key"))
        << message.toStdString();
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Connect"));
    EXPECT_EQ(w.Mask(), QString("01011"));
    EXPECT_EQ(w.form->activityList->count(), lines);
    EXPECT_FALSE(listener.waitForNewConnection(200));
    EXPECT_FALSE(listener.hasPendingConnections());
}

// Tab as the user presses it visits the six controls and nothing else: no stop where nothing
// shows (the empty summary of the status bar), before or after Exit.
TEST(MainWindow, TabVisitsOnlyTheControlsThatShow)
{
    WindowFixture w;
    w.WriteSettings(kSettings);
    w.Show();
    w.form->activateWindow();
    w.form->SetButtons("11111");
    w.form->buttons[0]->setFocus();
    QList<QWidget*> visited;
    for (int i = 0; i < 7; ++i) {
        visited << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QList<QWidget*> expected = {w.form->buttons[0], w.form->buttons[1],   w.form->buttons[2],
                                      w.form->buttons[3], w.form->activityList, w.form->buttons[4],
                                      w.form->buttons[0]};
    EXPECT_EQ(visited, expected);
}

// Every failure line is red: a refused login's as much as a refused upload's.
TEST(MainWindow, ALoginFailureLineIsAFailureLine)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    WindowFixture w;
    w.WriteSettings(QByteArray(SettingsFor(server))
                        .replace("PassWord=" + server.Password().toUtf8(), "PassWord=wrong"));
    w.Show();
    w.form->Press(0);
    w.form->Press(1);
    const QList<QListWidgetItem*> failed =
        w.form->activityList->findItems("FTP login failed: ", Qt::MatchStartsWith);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]->foreground().color(), QColor(0xd0, 0x30, 0x30));
    const QList<QListWidgetItem*> plain =
        w.form->activityList->findItems("DataSource connected", Qt::MatchExactly);
    ASSERT_EQ(plain.size(), 1);
    EXPECT_NE(plain[0]->foreground().color(), QColor(0xd0, 0x30, 0x30));
}
