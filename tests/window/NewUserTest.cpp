// SPDX-License-Identifier: GPL-3.0-or-later
#include "SshdServer.h"
#include "VsftpdServer.h"
#include "WindowFixture.h"
#include "settings/Profile.h"
#include "window/SiteSettingsDialog.h"
#include "window/TrustCertificateDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

constexpr char kTemplate[] = "<html><body>\n<!--changes-->\n</body></html>\n";

// A first start: the window opens the settings dialog by itself, and the user fills it in.
struct FirstStart : WindowFixture {
    SiteSettingsDialog* dialog = nullptr;
    int certificatesOffered = 0;
    int hostKeysOffered = 0;

    FirstStart()
    {
        clock.scale = 0.01;
        WriteFile(Path("site/index.html"), "<html>home</html>\n");
        WriteFile(Path("site/about/team.html"), "<html>team</html>\n");
        WriteFile(Path("site/img/photo.jpg"), RandomBytes(300 * 1024, 7));
        WriteFile(Path("site/news/index.html"), "<html>news</html>\n");
        WriteFile(Path("whatsnew.html"), kTemplate);
        Show();
        dialog = form->siteSettingsDialog;
        if (!dialog)
            return;
        // The trust questions answered yes, as a user who checked the fingerprint would.
        dialog->trustCertificate = [this](const CertificateDescription&, const QString&) {
            ++certificatesOffered;
            return true;
        };
        dialog->trustHostKey = [this](const QString&, const QString&, const QString&) {
            ++hostKeysOffered;
            return true;
        };
    }
    void FillSite(const QString& host, const QString& user, const QString& password)
    {
        dialog->host->setText(host);
        dialog->user->setText(user);
        dialog->password->setText(password);
        dialog->dataPad->setText(Path("site"));
        QTest::keyClicks(dialog->serverFolder, "public_html");
        dialog->whatsNew->setText("/news/");
        dialog->localWhatsNew->setText(Path("whatsnew.html"));
    }
    std::optional<QString> Value(const char* section, const char* key) const
    {
        return Profile::GetValue(ReadSettings(), section, key);
    }
    // CheckSource, Connect, SendFiles with the window's buttons; false when Connect failed.
    bool Publish()
    {
        form->Press(0);
        form->Press(1);
        if (Mask() != "01100")
            return false;
        form->Press(2);
        form->Press(1);
        return true;
    }
    void ExpectTheSiteIn(const QString& serverDir)
    {
        const UpdateRunResult& run = controller->lastRun;
        QStringList lines;
        for (int i = 0; i < form->activityList->count(); ++i)
            lines << form->activityList->item(i)->text();
        EXPECT_TRUE(run.AllConfirmed()) << lines.join("\n").toStdString();
        EXPECT_EQ(ReadFile(serverDir + "/public_html/index.html"),
                  ReadFile(Path("site/index.html")));
        EXPECT_EQ(ReadFile(serverDir + "/public_html/about/team.html"),
                  ReadFile(Path("site/about/team.html")));
        EXPECT_TRUE(ReadFile(serverDir + "/public_html/img/photo.jpg") ==
                    ReadFile(Path("site/img/photo.jpg")));
        EXPECT_FALSE(QFileInfo::exists(serverDir + "/public_html/public_html"));
        const QByteArray page = ReadFile(serverDir + "/public_html/news/whatsnew.html");
        EXPECT_TRUE(page.contains("href=\"/about/team.html\"")) << page.toStdString();
    }
};

} // namespace

// From no settings file at all to a site published over FTPS into public_html, with the window
// alone: the dialog it opens, Test connection (which offers TLS and the certificate), Save,
// CheckSource, Connect and SendFiles.
TEST(NewUser, PublishesASiteOverTlsUsingOnlyTheWindow)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    FirstStart w;
    ASSERT_TRUE(w.dialogs.messages.isEmpty()) << w.dialogs.messages.join(", ").toStdString();
    ASSERT_NE(w.dialog, nullptr);
    w.FillSite(server.NamedHost(), server.User(), server.Password());
    EXPECT_EQ(w.dialog->remoteRoot->text(), QString("public_html"));
    EXPECT_EQ(w.dialog->wwwDir->text(), QString("public_html"));
    EXPECT_TRUE(w.dialog->PreviewText().contains("as public_html/index.html"))
        << w.dialog->PreviewText().toStdString();
    EXPECT_TRUE(w.dialog->WarningText().isEmpty()) << w.dialog->WarningText().toStdString();

    // Plain FTP chosen: the test says the server offers TLS, and the login is refused in the
    // server's words (this vsftpd wants TLS before a password).
    w.dialog->TestConnection();
    EXPECT_TRUE(w.dialog->TestText().contains("The server offers TLS: choose FTP over TLS"))
        << w.dialog->TestText().toStdString();
    EXPECT_TRUE(w.dialog->TestText().contains("The login failed: 530"))
        << w.dialog->TestText().toStdString();

    w.dialog->protocol->setCurrentIndex(SiteSettingsDialog::FtpOverTls);
    // Made here as root: the server's user must be able to write into it.
    ASSERT_TRUE(QDir(server.Root()).mkpath("public_html"));
    QFile::setPermissions(server.Path("public_html"), QFileDevice::Permissions(0x7777));
    w.dialog->TestConnection();
    EXPECT_EQ(w.certificatesOffered, 1);
    EXPECT_EQ(w.dialog->trustedCertificate->text(), "sha256:" + server.Fingerprint());
    EXPECT_TRUE(w.dialog->TestText().contains("Logged in as " + server.User()))
        << w.dialog->TestText().toStdString();
    EXPECT_TRUE(w.dialog->TestText().contains("The login directory is /"))
        << w.dialog->TestText().toStdString();
    EXPECT_TRUE(w.dialog->TestText().contains("The folder on the server public_html exists"))
        << w.dialog->TestText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(w.app->SettingsFilePath())); // a test saves nothing

    ASSERT_TRUE(w.dialog->CanSave()) << w.dialog->problemLine->text().toStdString();
    w.dialog->buttons->button(QDialogButtonBox::Save)->click();
    EXPECT_FALSE(w.dialog->isVisible());
    // A new site's good choices are written out, where the user can see and change them.
    const struct {
        const char* section;
        const char* key;
        QString value;
    } saved[] = {
        {"connection", "Protocol", "ftp"},    {"connection", "Security", "tls"},
        {"connection", "Mode", "passive"},    {"run", "Pacing", "confirmed"},
        {"run", "Connections", "4"},          {"run", "RemoteRoot", "public_html"},
        {"options", "WWWDir", "public_html"}, {"options", "DirUp", "CDUP"},
        {"options", "WhatsNew", "/news/"},
    };
    for (const auto& s : saved)
        EXPECT_EQ(w.Value(s.section, s.key), s.value) << s.key;

    ASSERT_TRUE(w.Publish()) << w.controller->LoginFailure().toStdString();
    w.ExpectTheSiteIn(server.Root());
    EXPECT_TRUE(w.form->summaryLabel->text().startsWith("Uploaded 5, failed 0"))
        << w.form->summaryLabel->text().toStdString();
}

// A new SFTP site set up in the dialog alone: the protocol, the host key trusted through Test
// connection and the folder on the server, relative to the login directory.
TEST(NewUser, PublishesASiteOverSftpUsingOnlyTheWindow)
{
    SshdServer server;
    SSHD_REQUIRED(server);
    // known_hosts is looked up in a home of the test's own, empty.
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    FirstStart w;
    ASSERT_NE(w.dialog, nullptr);
    w.dialog->protocol->setCurrentIndex(SiteSettingsDialog::Sftp);
    EXPECT_FALSE(w.dialog->mode->isEnabled());
    EXPECT_TRUE(w.dialog->hostKey->isEnabled());
    w.FillSite(QString("%1:%2").arg(server.Address()).arg(server.Port()), server.User(),
               server.Password());

    w.dialog->TestConnection();
    EXPECT_EQ(w.hostKeysOffered, 1);
    EXPECT_EQ(w.dialog->hostKey->text(), server.HostKeyFingerprint());
    EXPECT_TRUE(w.dialog->TestText().contains("The login directory is " +
                                              QFileInfo(server.Root()).canonicalFilePath()))
        << w.dialog->TestText().toStdString();
    EXPECT_TRUE(w.dialog->TestText().contains("There is no folder public_html on the server yet"))
        << w.dialog->TestText().toStdString();
    ASSERT_TRUE(w.dialog->CanSave()) << w.dialog->problemLine->text().toStdString();
    ASSERT_TRUE(w.dialog->Save());
    EXPECT_EQ(w.Value("connection", "Protocol"), QString("sftp"));
    EXPECT_EQ(w.Value("connection", "HostKey"), server.HostKeyFingerprint());

    const bool published = w.Publish();
    qputenv("HOME", savedHome);
    ASSERT_TRUE(published) << w.controller->LoginFailure().toStdString();
    EXPECT_EQ(w.hostKeysOffered, 1); // Connect had nothing more to ask
    w.ExpectTheSiteIn(server.Root());
}

// A refused login shows the server's reply; nothing is written.
TEST(NewUser, TestConnectionShowsTheServersRefusal)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    FirstStart w;
    ASSERT_NE(w.dialog, nullptr);
    w.dialog->protocol->setCurrentIndex(SiteSettingsDialog::FtpOverTls);
    w.dialog->trustedCertificate->setText("sha256:" + server.Fingerprint());
    w.FillSite(server.NamedHost(), server.User(), "wrong password");
    w.dialog->TestConnection();
    EXPECT_TRUE(w.dialog->TestText().contains("The login failed: 530"))
        << w.dialog->TestText().toStdString();
    EXPECT_EQ(w.certificatesOffered, 0);
    EXPECT_FALSE(QFileInfo::exists(w.app->SettingsFilePath()));
}
