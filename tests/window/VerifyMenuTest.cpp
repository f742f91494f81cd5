// SPDX-License-Identifier: GPL-3.0-or-later
// Site > Verify the server: the check of --verify, from the window, on the session logged in.
#include "WindowFixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

namespace {

QStringList ListedLines(const MainWindow& form)
{
    QStringList lines;
    for (int i = 0; i < form.activityList->count(); ++i)
        lines << form.activityList->item(i)->text();
    return lines;
}

// The site below /www on the server, with a template, sent file by file.
void WriteSiteSettings(WindowFixture& f, const PyFtpServer& server, const QString& site)
{
    WriteFile(f.Path("template.html"), "<html><body>\n<!--changes-->\n</body></html>\n");
    f.WriteSettings(QByteArray(SettingsFor(server))
                        .replace("DataPad=/nonexistent/site", "DataPad=" + site.toUtf8() + "/")
                        .replace("localwhatsnew=/nonexistent/t.html",
                                 "localwhatsnew=" + f.Path("template.html").toUtf8()) +
                    "[run]\r\nRemoteRoot=/www\r\nPacing=confirmed\r\n");
}

// Disconnect, CheckSource, Connect, then Site > Verify the server: the lines it listed.
QStringList VerifyAfterANewLogin(WindowFixture& f)
{
    f.form->Press(1);
    f.form->Press(0);
    f.form->Press(1);
    EXPECT_EQ(f.Mask(), "01100");
    f.form->verifyAction->trigger();
    return ListedLines(*f.form);
}

} // namespace

TEST(VerifyMenu, OpenWhileSendFilesIsAndNamesWhatTheServerLacks)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    QDir(server.Root()).mkpath("www/www/news"); // WWWDir joined to WhatsNew
    WindowFixture f;
    const QString site = f.Path("site");
    WriteFile(site + "/index.html", "<html>home</html>\n");
    WriteFile(site + "/about.html", "<html>about</html>\n");
    WriteSiteSettings(f, server, site);
    f.Show();
    ASSERT_NE(f.form->verifyAction, nullptr);
    EXPECT_EQ(f.form->verifyAction->text(), QString("&Verify the server"));
    EXPECT_FALSE(f.form->verifyAction->isEnabled()); // nothing logged in yet

    f.form->Press(0);
    f.form->Press(1);
    ASSERT_EQ(f.Mask(), "01100") << ListedLines(*f.form).join("\n").toStdString();
    EXPECT_TRUE(f.form->verifyAction->isEnabled());
    f.form->Press(2);
    ASSERT_TRUE(f.controller->lastRun.AllConfirmed())
        << ListedLines(*f.form).join("\n").toStdString();
    ASSERT_TRUE(QFile::remove(server.Path("www/about.html")));

    const QString maskAfterRun = f.Mask();
    EXPECT_EQ(maskAfterRun, "01000"); // SendFiles closes after a run: so does the check
    EXPECT_FALSE(f.form->verifyAction->isEnabled());
    // A new login opens both again.
    const QStringList lines = VerifyAfterANewLogin(f);
    EXPECT_TRUE(lines.contains("Not on the server: /www/about.html"))
        << lines.join("\n").toStdString();
    EXPECT_EQ(lines.last(), "Verified: 2 files, 1 differ");
    EXPECT_EQ(f.form->summaryLabel->text(), "Verified: 2 files, 1 differ");
    EXPECT_EQ(f.Mask(), "01100"); // the buttons as they were
    EXPECT_TRUE(f.dialogs.messages.isEmpty());

    // Forgotten in the store: the next run sends it again.
    f.form->Press(2);
    EXPECT_EQ(f.controller->lastRun.Uploaded().filter("about.html").size(), 1)
        << ListedLines(*f.form).join("\n").toStdString();
    EXPECT_EQ(ReadFile(server.Path("www/about.html")), QByteArray("<html>about</html>\n"));
}

// The check's lines name files as every other line does: a control character in a name is
// shown escaped, never raw.
TEST(VerifyMenu, NamesTheMissingFilesEscaped)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    QDir(server.Root()).mkpath("www/www/news");
    WindowFixture f;
    const QString site = f.Path("site");
    WriteFile(site + "/tab\there.html", "<html>tab</html>\n");
    WriteSiteSettings(f, server, site);
    f.Show();
    f.form->Press(0);
    f.form->Press(1);
    f.form->Press(2);
    ASSERT_TRUE(f.controller->lastRun.AllConfirmed())
        << ListedLines(*f.form).join("\n").toStdString();
    ASSERT_TRUE(QFile::remove(server.Path("www/tab\there.html")));
    const QStringList lines = VerifyAfterANewLogin(f);
    EXPECT_TRUE(lines.contains("Not on the server: /www/tab\\there.html"))
        << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter("\t").isEmpty()) << lines.join("\n").toStdString();
}
