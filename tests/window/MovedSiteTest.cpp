// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"
#include "settings/Profile.h"
#include "window/QtDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// A site of three pages published with pyftpdlib under RemoteRoot, from the window.
struct PublishedSite : WindowFixture {
    PyFtpServer server;
    int sessions = 0;

    PublishedSite()
    {
        clock.scale = 0.01;
        for (const char* name : {"index.html", "about.html", "sub/page.html"})
            WriteFile(Path(QString("site/") + name), QByteArray("<html>") + name + "</html>\n");
        WriteFile(Path("template.html"), "<html><body>\n<!--changes-->\n</body></html>\n");
        QDir(server.Root()).mkpath("www/news");
        WriteSettings(SettingsText()
                          .Server(server.Host(), server.User(), server.Password())
                          .Site(Path("site"))
                          .Template(Path("template.html"))
                          .Run("RemoteRoot", "/a")
                          .Run("Pacing", "confirmed"));
        Show();
    }
    // CheckSource, Connect, SendFiles, Disconnect; the answer is given to a question, if one
    // comes, and the question is returned.
    std::optional<QString> Publish(bool sendEverything)
    {
        const qsizetype asked = dialogs.questions.size();
        dialogs.askAnswers = {sendEverything};
        form->Press(0);
        form->Press(1);
        EXPECT_EQ(Mask(), QString("01100"));
        form->Press(2);
        form->Press(1);
        server.WaitForSessionsClosed(++sessions);
        if (dialogs.questions.size() == asked)
            return std::nullopt;
        return dialogs.questions.last();
    }
    void MoveTo(const QString& remoteRoot)
    {
        WriteSettings(Profile::SetValue(ReadSettings(), "run", "RemoteRoot", remoteRoot));
        app->extensions = LoadExtensionSettings(app->SettingsFilePath());
    }
    bool OnServer(const QString& path) const { return QFileInfo::exists(server.Path(path)); }
};

} // namespace

TEST(MovedSite, ANewRemoteRootIsOfferedEveryFileOnce)
{
    PublishedSite s;
    ASSERT_TRUE(s.server.IsRunning()) << s.server.StartError().toStdString();
    EXPECT_EQ(s.Publish(true), std::nullopt); // the first run: nothing to compare
    ASSERT_TRUE(s.OnServer("a/sub/page.html"));

    s.MoveTo("/b");
    const std::optional<QString> asked = s.Publish(true);
    ASSERT_TRUE(asked.has_value());
    EXPECT_TRUE(asked->contains(" /a and now goes to ")) << asked->toStdString();
    EXPECT_TRUE(asked->contains(" /b.")) << asked->toStdString();
    for (const char* name : {"b/index.html", "b/about.html", "b/sub/page.html"})
        EXPECT_TRUE(s.OnServer(name)) << name;
    // The same place again, this once only: nothing to ask, nothing changed to send.
    EXPECT_EQ(s.Publish(true), std::nullopt);
    EXPECT_EQ(s.controller->lastRun.Uploaded(), QStringList());
}

TEST(MovedSite, DecliningSendsTheChangedFilesOnlyAndAsksNoMore)
{
    PublishedSite s;
    ASSERT_TRUE(s.server.IsRunning()) << s.server.StartError().toStdString();
    s.Publish(false);
    s.MoveTo("/b");
    WriteFile(s.Path("site/about.html"), "<html>about, changed</html>\n");
    {
        // A minute on, so that the store sees the change whatever its clock's grain.
        QFile changed(s.Path("site/about.html"));
        ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
        ASSERT_TRUE(changed.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                        QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(s.Publish(false).has_value());
    EXPECT_TRUE(s.OnServer("b/about.html"));
    EXPECT_FALSE(s.OnServer("b/index.html"));
    EXPECT_EQ(s.Publish(false), std::nullopt);
}

// A run that nobody asked about (as --send runs, without --all) sends the changed files only:
// the store keeps the old destination, so that the window still offers every file.
TEST(MovedSite, ARunWithoutTheQuestionLeavesItForTheWindow)
{
    PublishedSite s;
    ASSERT_TRUE(s.server.IsRunning()) << s.server.StartError().toStdString();
    s.Publish(true);
    s.MoveTo("/b");
    s.form->Press(0);
    s.form->Press(1);
    s.controller->Press(Controller::SendFiles);
    EXPECT_FALSE(s.OnServer("b/index.html"));
    EXPECT_FALSE(s.controller->MovedFrom().isEmpty());
    s.form->Press(1);
    s.server.WaitForSessionsClosed(++s.sessions);
    EXPECT_TRUE(s.Publish(true).has_value());
    EXPECT_TRUE(s.OnServer("b/index.html"));
    EXPECT_TRUE(s.controller->MovedFrom().isEmpty());
}

// The question as the window shows it: its paragraphs are line breaks, not a literal "\n".
TEST(MovedSite, TheQuestionShowsItsLineBreaks)
{
    QtDialogs dialogs;
    QString shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(20);
    EXPECT_FALSE(dialogs.Ask("Tolvane",
                             "The site was last published to a.\n\nSend every file of "
                             "\x01x.html again?",
                             "Yes", "No"));
    EXPECT_EQ(shown, QString("The site was last published to a.\n\nSend every file of \\x01x.html "
                             "again?"));
}

// A run in which every upload failed put nothing at its place: a later move asks nothing about
// it, as there is nothing there to follow.
TEST(MovedSite, APlaceWhereEveryUploadFailedIsNotAskedAbout)
{
    PublishedSite s;
    ASSERT_TRUE(s.server.IsRunning()) << s.server.StartError().toStdString();
    // A file where the site's folder should be: every upload to /a fails.
    WriteFile(s.server.Path("a"), "in the way\n");
    EXPECT_EQ(s.Publish(true), std::nullopt);
    ASSERT_TRUE(s.controller->lastRun.Uploaded().isEmpty());
    ASSERT_FALSE(s.controller->lastRun.Failed().isEmpty());

    s.MoveTo("/b");
    EXPECT_EQ(s.Publish(true), std::nullopt);
    EXPECT_TRUE(s.OnServer("b/index.html"));
}
