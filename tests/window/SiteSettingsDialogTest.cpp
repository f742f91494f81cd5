// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"
#include "settings/PasswordProtection.h"
#include "settings/Profile.h"
#include "window/SiteSettingsDialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A settings file as a user keeps it: comments, a section of another program, keys that are
// not the program's, blanks around values, and the plain password written by hand.
struct SettingsFile : WindowFixture {
    QByteArray original;

    SettingsFile()
    {
        WriteFile(Path("site/index.html"), "<html>home</html>\n");
        WriteFile(Path("other/index.html"), "<html>other</html>\n");
        WriteFile(Path("template.html"), "<html><body>\n<!--changes-->\n</body></html>\n");
        WriteFile(Path("template2.html"), "<html>\r\n<!--changes-->\r\n</html>\r\n");
        original = "; kept by hand\r\n[options]\r\nFTPHost=old.example.org\r\nUserName = ann\r\n"
                   "PassWord=plainpw\r\nDataPad=" +
                   Path("site").toUtf8() +
                   "\r\nWWWDir=/www\r\nDirUp = CDUP \r\nWhatsNew=/news/\r\nlocalwhatsnew=" +
                   Path("template.html").toUtf8() +
                   "\r\nExtra=kept\r\n[files]\r\nforget=secret.html\r\n[connection]\r\n"
                   "Comment=foreign\r\nMode=active\r\n[run]\r\nOther=1\r\n";
        WriteSettings(original);
        Show();
    }
    std::unique_ptr<SiteSettingsDialog> Open()
    {
        return std::make_unique<SiteSettingsDialog>(*app, dialogs, form.get());
    }
    std::optional<QString> Value(const char* section, const char* key) const
    {
        return Profile::GetValue(ReadSettings(), section, key);
    }
};

void Choose(QComboBox* box, const QString& value)
{
    box->setCurrentIndex(box->findData(value));
}

} // namespace

TEST(SiteSettingsDialog, ShowsWhatTheFileHolds)
{
    SettingsFile f;
    auto d = f.Open();
    EXPECT_EQ(d->host->text(), QString("old.example.org"));
    EXPECT_EQ(d->user->text(), QString("ann"));
    EXPECT_EQ(d->password->text(), QString("plainpw"));
    EXPECT_EQ(d->password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d->dirUp->text(), QString("CDUP"));
    EXPECT_EQ(d->mode->currentData().toString(), QString("active"));
    EXPECT_EQ(d->protocol->currentIndex(), int(SiteSettingsDialog::Ftp));
    EXPECT_EQ(d->serverFolder->text(), QString()); // RemoteRoot unset, WWWDir /www: apart
    EXPECT_EQ(d->remoteRoot->text(), QString());
    EXPECT_TRUE(d->CanSave());
}

// Every key through the dialog: each lands in its section, the password sealed, and every
// line that is not one of them stays as it was.
TEST(SiteSettingsDialog, SavesEveryKeyAndKeepsEveryForeignLine)
{
    SettingsFile f;
    auto d = f.Open();
    d->host->setText("ftp.example.org:2121");
    d->user->setText("bob");
    d->password->setText("n3w-secret");
    d->dataPad->setText(f.Path("other"));
    d->wwwDir->setText("public_html");
    d->dirUp->setText("CWD ..");
    d->whatsNew->setText("/");
    d->localWhatsNew->setText(f.Path("template2.html"));
    Choose(d->mode, "passive");
    d->protocol->setCurrentIndex(SiteSettingsDialog::FtpOverTls);
    const QString pin = "sha256:" + QString("0A:").repeated(31) + "0A";
    d->trustedCertificate->setText(pin);
    d->remoteRoot->setText("public_html");
    Choose(d->pacing, "confirmed");
    Choose(d->compare, "content");
    Choose(d->deleteRemoved, "yes");
    Choose(d->replace, "safe");
    ASSERT_TRUE(d->CanSave()) << d->ProblemOf(SiteField::Host).toStdString();
    ASSERT_TRUE(d->Save());

    EXPECT_EQ(f.Value("options", "FTPHost"), QString("ftp.example.org:2121"));
    EXPECT_EQ(f.Value("options", "UserName"), QString("bob"));
    EXPECT_EQ(f.Value("options", "DataPad"), f.Path("other"));
    EXPECT_EQ(f.Value("options", "WWWDir"), QString("public_html"));
    EXPECT_EQ(f.Value("options", "DirUp"), QString("CWD .."));
    EXPECT_EQ(f.Value("options", "WhatsNew"), QString("/"));
    EXPECT_EQ(f.Value("options", "localwhatsnew"), f.Path("template2.html"));
    EXPECT_EQ(f.Value("connection", "Mode"), QString("passive"));
    EXPECT_EQ(f.Value("connection", "Security"), QString("tls"));
    EXPECT_EQ(f.Value("connection", "Protocol"), QString("ftp"));
    EXPECT_EQ(f.Value("connection", "TrustedCertificate"), pin);
    EXPECT_EQ(f.Value("run", "RemoteRoot"), QString("public_html"));
    EXPECT_EQ(f.Value("run", "Pacing"), QString("confirmed"));
    EXPECT_EQ(f.Value("run", "Compare"), QString("content"));
    EXPECT_EQ(f.Value("run", "DeleteRemoved"), QString("yes"));
    EXPECT_EQ(f.Value("run", "Replace"), QString("safe"));
    const QString sealed = f.Value("options", "PassWord").value_or("");
    EXPECT_TRUE(PasswordProtection::IsProtected(sealed)) << sealed.toStdString();
    EXPECT_EQ(PasswordProtection::Unprotect(sealed, f.app->paths.KeyFilePath()).text,
              QString("n3w-secret"));
    const QByteArray text = f.ReadSettings();
    for (const char* line :
         {"; kept by hand\r\n", "\r\nExtra=kept\r\n", "[files]\r\nforget=secret.html\r\n",
          "\r\nComment=foreign\r\n", "\r\nOther=1\r\n"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("n3w-secret"));

    // The program goes on with what was saved.
    EXPECT_EQ(f.app->settings.FTPHost, QString("ftp.example.org:2121"));
    EXPECT_EQ(f.app->settings.PassWord, QString("n3w-secret"));
    EXPECT_EQ(f.app->StartDir, f.Path("other"));
    EXPECT_EQ(f.app->extensions.connection.mode, ConnectionSettings::Mode::Passive);
    EXPECT_EQ(f.app->extensions.connection.security, ConnectionSettings::Security::Tls);
    EXPECT_EQ(f.app->extensions.connection.trustedCertificate, QString("0A").repeated(32));
    EXPECT_EQ(f.app->extensions.run.remoteRoot, QString("public_html"));
    EXPECT_EQ(f.app->extensions.run.pacing, RunSettings::Pacing::Confirmed);
    EXPECT_TRUE(f.app->extensions.run.compareContent);
    EXPECT_TRUE(f.app->extensions.run.deleteRemoved);
    EXPECT_TRUE(f.app->extensions.run.replaceSafe);
    EXPECT_TRUE(f.app->extensions.problems.isEmpty());

    // A key set back to "not set" leaves the file.
    auto again = f.Open();
    Choose(again->mode, "");
    again->trustedCertificate->clear();
    ASSERT_TRUE(again->Save());
    EXPECT_EQ(f.Value("connection", "Mode"), std::nullopt);
    EXPECT_EQ(f.Value("connection", "TrustedCertificate"), std::nullopt);
    EXPECT_EQ(f.Value("connection", "Comment"), QString("foreign"));
}

// Only a changed field is written: the hand-written plain password, the blanks around
// "CDUP" and every other byte stay as they were.
TEST(SiteSettingsDialog, RewritesNoValueTheUserDidNotTouch)
{
    SettingsFile f;
    auto d = f.Open();
    d->host->setText("new.example.org");
    ASSERT_TRUE(d->Save());
    EXPECT_EQ(f.ReadSettings(),
              QByteArray(f.original).replace("FTPHost=old.example.org", "FTPHost=new.example.org"));

    auto unchanged = f.Open();
    const QByteArray before = f.ReadSettings();
    ASSERT_TRUE(unchanged->Save());
    EXPECT_EQ(f.ReadSettings(), before);
}

TEST(SiteSettingsDialog, ChecksEachFieldAsItIsTyped)
{
    SettingsFile f;
    auto d = f.Open();
    ASSERT_TRUE(d->CanSave());
    QTest::keyClicks(d->host, ":99999");
    EXPECT_FALSE(d->ProblemOf(SiteField::Host).isEmpty());
    EXPECT_FALSE(d->CanSave());
    d->dataPad->setText(f.Path("no-such-folder"));
    EXPECT_FALSE(d->ProblemOf(SiteField::DataPad).isEmpty());
    d->accept(); // refused: nothing is written
    EXPECT_EQ(f.ReadSettings(), f.original);

    d->host->setText("old.example.org:2121");
    d->dataPad->setText(f.Path("site"));
    EXPECT_TRUE(d->ProblemOf(SiteField::Host).isEmpty());
    EXPECT_TRUE(d->CanSave());
    d->localWhatsNew->setText(f.Path("site/index.html")); // no <!--changes--> line
    EXPECT_FALSE(d->ProblemOf(SiteField::LocalWhatsNew).isEmpty());
    EXPECT_FALSE(d->CanSave());
}

// The preview follows the fields: without RemoteRoot the whole local path goes to the server
// and the link is cut wrongly; with it, the file goes below public_html and its link leads there.
TEST(SiteSettingsDialog, PreviewsWhereAFileGoesAndWarnsOfABrokenLink)
{
    SettingsFile f;
    auto d = f.Open();
    d->wwwDir->setText("/");
    d->remoteRoot->clear();
    const QString whole = f.Path("site/index.html").mid(1);
    EXPECT_TRUE(d->PreviewText().contains(whole)) << d->PreviewText().toStdString();
    EXPECT_FALSE(d->WarningText().isEmpty());

    d->remoteRoot->setText("public_html");
    d->wwwDir->setText("public_html");
    d->whatsNew->setText("/");
    EXPECT_TRUE(d->PreviewText().contains("as public_html/index.html"))
        << d->PreviewText().toStdString();
    EXPECT_TRUE(d->PreviewText().contains("reads /index.html")) << d->PreviewText().toStdString();
    EXPECT_TRUE(d->WarningText().isEmpty()) << d->WarningText().toStdString();
}

TEST(SiteSettingsDialog, ReachedFromTheMenuAndItsShortcutWhileNoLoginUsesTheSettings)
{
    SettingsFile f;
    ASSERT_NE(f.form->siteSettingsAction, nullptr);
    EXPECT_EQ(f.form->siteSettingsAction->text(), QString("Se&ttings..."));
    EXPECT_EQ(f.form->siteSettingsAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    f.form->activateWindow();
    QTest::keyClick(f.form->buttons[0], Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(f.form->siteSettingsDialog, nullptr);
    EXPECT_TRUE(f.form->siteSettingsDialog->isVisible());
    f.form->siteSettingsDialog->reject();

    for (const QString mask : {"01100", "01000"}) {
        f.form->SetButtons(mask);
        EXPECT_FALSE(f.form->siteSettingsAction->isEnabled()) << mask.toStdString();
    }
    for (const QString mask : {"10001", "01011", "10011"}) {
        f.form->SetButtons(mask);
        EXPECT_TRUE(f.form->siteSettingsAction->isEnabled()) << mask.toStdString();
    }
}

// The Browse buttons put what is chosen in their fields, and the checks follow.
TEST(SiteSettingsDialog, BrowseButtonsFillTheSiteFolderAndTheTemplate)
{
    SettingsFile f;
    auto d = f.Open();
    QString choose;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        if (auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // A folder is chosen by going into it; a file by its whole path.
            if (files->fileMode() == QFileDialog::Directory) {
                files->setDirectory(choose);
                files->selectFile(QString());
            } else if (auto* name = files->findChild<QLineEdit*>("fileNameEdit")) {
                // Typed as a user types it: the dialog's list may still be loading.
                files->setDirectory(QFileInfo(choose).path());
                name->setText(QFileInfo(choose).fileName());
            }
            QMetaObject::invokeMethod(files, "accept");
        }
    });
    answer.start(20);

    choose = f.Path("other");
    d->browseDataPad->click();
    EXPECT_EQ(d->dataPad->text(), f.Path("other"));
    choose = f.Path("template2.html");
    d->browseTemplate->click();
    EXPECT_EQ(d->localWhatsNew->text(), f.Path("template2.html"));
    EXPECT_TRUE(d->ProblemOf(SiteField::LocalWhatsNew).isEmpty());
    EXPECT_TRUE(d->PreviewText().contains(f.Path("other/index.html")))
        << d->PreviewText().toStdString();
}

// The dialog fits a 1024x768 screen at 150 % (ctest runs this once more under
// QT_SCALE_FACTOR=1.5), Save and Cancel included, with room for a title bar and a panel.
TEST(SiteSettingsDialogLayout, FitsA1024By768ScreenAtTheScaleItRunsAt)
{
    SettingsFile f;
    auto d = f.Open();
    d->show();
    QApplication::processEvents();
    const double scale = d->devicePixelRatioF();
    constexpr int kTitleBarAndPanelPx = 80; // device pixels the desktop takes
    const QSize hint = d->sizeHint();
    EXPECT_LE(hint.height() * scale + kTitleBarAndPanelPx, 768.0)
        << "height " << hint.height() << " at scale " << scale;
    EXPECT_LE(hint.width() * scale, 1024.0) << "width " << hint.width() << " at scale " << scale;
    d->resize(hint);
    QApplication::processEvents();
    const QRect save =
        d->buttons->button(QDialogButtonBox::Save)->geometry().translated(d->buttons->pos());
    EXPECT_TRUE(d->rect().contains(save)) << save.y() << " of " << d->height();
}

// Typing a wrong value marks its field and names the problem in a line of its own: no row
// moves, so the next field stays where the user's eye and mouse are.
TEST(SiteSettingsDialogLayout, RowsKeepTheirPlaceWhileTyping)
{
    SettingsFile f;
    auto d = f.Open();
    d->show();
    QApplication::processEvents();
    const auto places = [&] {
        std::vector<QPoint> at;
        for (QWidget* w :
             std::initializer_list<QWidget*>{d->host, d->user, d->password, d->mode, d->dataPad,
                                             d->whatsNew, d->remoteRoot, d->dirUp, d->buttons})
            at.push_back(w->mapTo(d.get(), QPoint(0, 0)));
        return at;
    };
    const std::vector<QPoint> before = places();
    QTest::keyClicks(d->host, ":99999");
    d->dataPad->setText(f.Path("no-such-folder"));
    QApplication::processEvents();
    ASSERT_FALSE(d->ProblemOf(SiteField::Host).isEmpty());
    EXPECT_FALSE(d->problemLine->text().isEmpty());
    EXPECT_EQ(d->host->toolTip(), d->ProblemOf(SiteField::Host));
    EXPECT_EQ(places(), before);
}

// Tab goes through each tab's fields in the order they are shown, top to bottom.
TEST(SiteSettingsDialogLayout, TabFollowsTheVisualOrder)
{
    SettingsFile f;
    auto d = f.Open();
    d->protocol->setCurrentIndex(SiteSettingsDialog::Sftp); // every field of the tab open
    d->show();
    for (int tab = 0; tab < d->tabs->count(); ++tab) {
        SCOPED_TRACE(tab);
        d->tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        QWidget* page = d->tabs->currentWidget();
        std::vector<QWidget*> chain;
        QWidget* first = nullptr;
        for (QWidget* w = d->tabs->nextInFocusChain(); w && w != d->tabs;
             w = w->nextInFocusChain()) {
            if (w == first)
                break;
            if (!page->isAncestorOf(w) || !w->isVisible() || !w->isEnabled() ||
                !(w->focusPolicy() & Qt::TabFocus))
                continue;
            if (!first)
                first = w;
            chain.push_back(w);
        }
        ASSERT_GE(chain.size(), 3u);
        for (size_t i = 1; i < chain.size(); ++i) {
            const QPoint a = chain[i - 1]->mapTo(page, QPoint(0, 0));
            const QPoint b = chain[i]->mapTo(page, QPoint(0, 0));
            EXPECT_TRUE(a.y() < b.y() || (a.y() == b.y() && a.x() < b.x()))
                << chain[i - 1]->metaObject()->className() << " at " << a.y() << " before "
                << chain[i]->metaObject()->className() << " at " << b.y();
        }
    }
}

// An existing file keeps the behaviour of its keys: saving another field writes no Mode,
// Pacing or Connections it did not have. An emptied command for up is saved as CDUP, never as
// an empty key that every start would report.
TEST(SiteSettingsDialog, OnlyANewSiteGetsTheNewDefaultsAndDirUpIsNeverEmpty)
{
    SettingsFile f;
    auto d = f.Open();
    EXPECT_EQ(d->connections->value(), 0);
    EXPECT_EQ(d->pacing->currentData().toString(), QString());
    d->dirUp->clear();
    d->host->setText("other.example.org");
    ASSERT_TRUE(d->Save());
    EXPECT_EQ(f.Value("options", "DirUp"), QString("CDUP"));
    EXPECT_EQ(f.Value("run", "Pacing"), std::nullopt);
    EXPECT_EQ(f.Value("run", "Connections"), std::nullopt);
    EXPECT_EQ(f.Value("connection", "Mode"), QString("active"));
    EXPECT_EQ(f.Value("connection", "Protocol"), std::nullopt);

    // The choices say in plain words what leaving a key out does.
    EXPECT_EQ(d->pacing->itemText(0), QString("default (fixed)"));
    EXPECT_EQ(d->connections->specialValueText(), QString("default (1)"));
}
