// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeFtpServer.h"
#include "WindowFixture.h"
#include "base/EventWait.h"
#include "ftp/FtpClient.h"

#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

int LinesReading(const QListWidget& list, const QString& text)
{
    int count = 0;
    for (int i = 0; i < list.count(); ++i)
        count += list.item(i)->text() == text ? 1 : 0;
    return count;
}

} // namespace

// The second click of a double click arrives while the first one's login waits: Connect is
// closed by then, so the server sees one login, not two.
TEST(DoubleAction, ADoubleClickOnConnectLogsInOnce)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    WindowFixture w;
    w.WriteSettings(SettingsFor(server));
    w.Show();
    w.form->Press(0);
    ASSERT_EQ(w.Mask(), QString("01011"));

    QString maskWhileLoggingIn;
    QTimer::singleShot(0, w.form.get(), [&] {
        maskWhileLoggingIn = w.Mask();
        w.form->buttons[1]->click();
    });
    w.form->buttons[1]->click();

    EXPECT_EQ(maskWhileLoggingIn, QString("00011"));
    EXPECT_EQ(w.form->buttons[1]->text(), QString("&Disconnect"));
    EXPECT_EQ(w.Mask(), QString("01100"));
    EXPECT_EQ(LinesReading(*w.form->activityList, "FTP connected: " + server.Host()), 1);
    ASSERT_TRUE(server.WaitForLog("logged in", 1));
    QTest::qWait(300); // a second login, if one had been started, would be through by now
    EXPECT_EQ(server.Log().count("logged in"), 1) << server.Log().toStdString();
}

// Disconnect while an upload waits for the server's 226: QUIT goes out and the control
// connection closes on the click, not when (or whether) the 226 comes; the upload counts as
// failed, and another click on the button does nothing.
TEST(DoubleAction, DisconnectDuringAWaitForTheFinalReplyClosesAtOnce)
{
    using namespace fake;
    // The server takes the file in and never confirms it; it waits for QUIT instead.
    FakeFtpServer server(
        {Reply("220 Fake server ready"), Expect("USER ann"), Reply("331 Password required"),
         Expect("PASS pw"), Reply("230 Logged in"), Expect("CD /www"), Reply("250 Okay"),
         Expect("TYPE I"), Reply("200 Switching to Binary mode."), ExpectPort(),
         Reply("200 PORT command successful"), ExpectPrefix("STOR "), ConnectData(),
         Reply("150 Ok to send data"), ReceiveData(), Expect("QUIT"), AwaitClientClose()});
    WindowFixture w("tolvane", {"/L"});
    w.clock.scale = 0.01;
    WriteFile(w.Path("site/a.html"), RandomBytes(4000, 5));
    w.WriteSettings(WindowSettings()
                        .Set("options", "FTPHost", server.Host())
                        .Set("options", "DataPad", w.Path("site"))
                        .Run("RemoteRoot", "/"));
    w.Show();
    w.form->Press(0);
    w.form->Press(1);
    ASSERT_EQ(w.Mask(), QString("01100"));
    // Long enough that a Disconnect waiting for the 226 would still be waiting.
    FtpSessionOptions options = w.controller->ftp->Options();
    options.stallTimeoutMs = 4000;
    w.controller->ftp->SetOptions(options);

    bool clicked = false;
    bool controlOpenAfterClick = true;
    QString maskAfterClick, captionAfterClick;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, w.form.get(), [&] {
        // The server has the whole file; the client waits for the reply to its STOR.
        const auto data = server.DataReceived();
        if (clicked || data.size() != 1 || data[0].size() != 4000 || server.DataConnected())
            return;
        clicked = true;
        QTest::qWait(100); // the upload now waits for its final reply
        w.form->buttons[1]->click();
        controlOpenAfterClick = w.controller->ftp->ControlConnectionOpen();
        maskAfterClick = w.Mask();
        captionAfterClick = w.form->buttons[1]->text();
        w.form->buttons[1]->click(); // closed now: nothing happens
    });
    poll.start(10);
    w.form->Press(2);
    poll.stop();

    ASSERT_TRUE(clicked);
    EXPECT_FALSE(controlOpenAfterClick);
    EXPECT_EQ(maskAfterClick, QString("10011"));
    EXPECT_EQ(captionAfterClick, QString("&Connect"));
    EXPECT_TRUE(server.WaitDone(3000));
    EXPECT_EQ(server.Failures(), QStringList());
    EXPECT_EQ(LinesReading(*w.form->activityList, "FTP disconnected"), 1);
    // The upload that was waiting failed, so the next run offers its file again.
    EXPECT_EQ(w.controller->lastRun.Failed(), QStringList{"/a.html"});
    EXPECT_EQ(w.controller->lastRun.FailureCount(), 1);
    EXPECT_EQ(w.Mask(), QString("10011"));
    const QByteArray log = ReadFile(w.app->paths.LogFilePath());
    EXPECT_FALSE(log.contains("SendData Error")) << log.toStdString();
    EXPECT_EQ(log.count("\tFTP disconnected\r\n"), 1) << log.toStdString();
}
