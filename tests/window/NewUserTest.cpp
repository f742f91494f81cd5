// SPDX-License-Identifier: GPL-3.0-or-later
#include "VsftpdServer.h"
#include "WindowFixture.h"
#include "settings/Profile.h"
#include "window/SiteSettingsDialog.h"
#include "window/TrustCertificateDialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

// From no settings file at all to a site published over FTPS into public_html, with the window
// alone: the settings dialog, CheckSource, Connect (trusting the server's certificate) and
// SendFiles.
TEST(NewUser, PublishesASiteOverTlsUsingOnlyTheWindow)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    WindowFixture w;
    w.app->pauseScale = 0.01;
    WriteFile(w.Path("site/index.html"), "<html>home</html>\n");
    WriteFile(w.Path("site/about/team.html"), "<html>team</html>\n");
    WriteFile(w.Path("whatsnew.html"), "<html><body>\n<!--changes-->\n</body></html>\n");
    w.Show();
    ASSERT_EQ(w.dialogs.messages.size(), 8); // the settings file is missing

    SiteSettingsDialog d(*w.app, w.form.get());
    d.host->setText(server.NamedHost());
    d.user->setText(server.User());
    d.password->setText(server.Password());
    d.dataPad->setText(w.Path("site"));
    d.remoteRoot->setText("public_html");
    d.wwwDir->setText("public_html");
    d.dirUp->setText("CDUP");
    d.whatsNew->setText("/");
    d.localWhatsNew->setText(w.Path("whatsnew.html"));
    d.security->setCurrentIndex(d.security->findData("tls"));
    d.mode->setCurrentIndex(d.mode->findData("passive"));
    EXPECT_TRUE(d.WarningText().isEmpty()) << d.WarningText().toStdString();
    ASSERT_TRUE(d.CanSave());
    ASSERT_TRUE(d.Save());

    w.form->Press(0);
    ASSERT_EQ(w.Mask(), QString("01011"));
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [] {
        if (auto* trust = qobject_cast<TrustCertificateDialog*>(QApplication::activeModalWidget()))
            trust->trustButton->click();
    });
    answer.start(50);
    w.form->Press(1);
    ASSERT_EQ(w.Mask(), QString("01100")) << server.Log().toStdString();
    w.form->Press(2);

    const UpdateRunResult& run = w.controller->lastRun;
    EXPECT_TRUE(run.AllConfirmed()) << run.Failed().join(", ").toStdString();
    EXPECT_EQ(ReadFile(server.Path("public_html/index.html")), QByteArray("<html>home</html>\n"));
    EXPECT_EQ(ReadFile(server.Path("public_html/about/team.html")), QByteArray("<html>team</html>\n"));
    const QByteArray page = ReadFile(server.Path("public_html/whatsnew.html"));
    EXPECT_TRUE(page.contains("href=\"/about/team.html\"")) << page.toStdString();
    EXPECT_EQ(Profile::GetValue(w.ReadSettings(), "connection", "TrustedCertificate"),
              "sha256:" + server.Fingerprint());
    EXPECT_TRUE(w.form->summaryLabel->text().startsWith("Uploaded 3, failed 0"))
        << w.form->summaryLabel->text().toStdString();
}
