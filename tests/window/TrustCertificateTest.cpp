// SPDX-License-Identifier: GPL-3.0-or-later
#include "VsftpdServer.h"
#include "WindowFixture.h"
#include "ftp/CertificateText.h"
#include "settings/Profile.h"
#include "window/TrustCertificateDialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The window set up for vsftpd over TLS, its self-signed certificate not pinned.
struct FirstTlsConnection : WindowFixture {
    VsftpdServer server;

    FirstTlsConnection()
    {
        if (!server.IsRunning())
            return;
        WriteSettings(WindowSettings()
                          .Server(server.NamedHost(), server.User(), server.Password())
                          .Set("connection", "Security", "tls"));
        Show();
        form->Press(0);
    }
    std::optional<QString> Pin() const
    {
        return Profile::GetValue(ReadSettings(), "connection", "TrustedCertificate");
    }
};

// Answers the trust dialog once it is up, noting what it showed and what the server had
// been told by then. It looks for the dialog while it lives, and no longer.
struct TrustAnswer {
    bool shown = false;
    QString details;
    QString serverLogMeanwhile;
    QTimer poll;

    void Give(bool trust, const VsftpdServer& server)
    {
        QObject::connect(&poll, &QTimer::timeout, &poll, [this, trust, &server] {
            auto* dialog = qobject_cast<TrustCertificateDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll.stop();
            shown = true;
            details = dialog->details->text();
            serverLogMeanwhile = server.Log();
            (trust ? dialog->trustButton : dialog->cancelButton)->click();
        });
        poll.start(50);
    }
};

} // namespace

TEST(TrustCertificate, DescribesWhomACertificateNamesAndItsFingerprint)
{
    QTemporaryDir dir;
    TestCertificate made(dir.path(), "localhost");
    ASSERT_TRUE(made.IsValid()) << made.Error().toStdString();
    QFile file(made.CertificatePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(file.readAll(), QSsl::Pem);
    const CertificateDescription d = DescribeCertificate(certificate);
    EXPECT_TRUE(d.subject.contains("localhost")) << d.subject.toStdString();
    EXPECT_EQ(d.issuer, d.subject);
    EXPECT_TRUE(d.selfSigned);
    EXPECT_TRUE(d.validFrom.endsWith(" UTC")) << d.validFrom.toStdString();
    EXPECT_LT(d.validFrom, d.validUntil);
    EXPECT_EQ(d.sha256, made.Fingerprint());
    EXPECT_EQ(TrustedCertificateValue(certificate), "sha256:" + made.Fingerprint());
    EXPECT_TRUE(DescribeCertificate(QSslCertificate()).sha256.isEmpty());
}

// Declined: no user name went to the server, nothing is pinned, the state is as before.
TEST(TrustCertificate, NoLoginBeforeTheUserTrustsTheCertificate)
{
    FirstTlsConnection c;
    VSFTPD_REQUIRED(c.server);
    TrustAnswer answer;
    answer.Give(false, c.server);
    c.form->Press(1);

    ASSERT_TRUE(answer.shown);
    EXPECT_TRUE(answer.details.contains(c.server.Fingerprint())) << answer.details.toStdString();
    EXPECT_TRUE(answer.details.contains("self-signed")) << answer.details.toStdString();
    EXPECT_FALSE(answer.serverLogMeanwhile.contains("USER"))
        << answer.serverLogMeanwhile.toStdString();
    EXPECT_FALSE(c.server.Log().contains("USER")) << c.server.Log().toStdString();
    EXPECT_EQ(c.Pin(), std::nullopt);
    EXPECT_EQ(c.Mask(), QString("01011"));
    EXPECT_EQ(c.form->buttons[1]->text(), QString("&Connect"));
    EXPECT_TRUE(c.form->activityList->item(c.form->activityList->count() - 1)
                    ->text()
                    .startsWith("FTP login failed: "));
}

// Trusted: exactly this certificate is pinned in the settings file, and the login goes on
// with it; the next Connect asks no more.
TEST(TrustCertificate, TrustingPinsExactlyThisCertificateAndLogsIn)
{
    FirstTlsConnection c;
    VSFTPD_REQUIRED(c.server);
    TrustAnswer answer;
    answer.Give(true, c.server);
    c.form->Press(1);

    ASSERT_TRUE(answer.shown);
    EXPECT_FALSE(answer.serverLogMeanwhile.contains("USER"))
        << answer.serverLogMeanwhile.toStdString();
    EXPECT_EQ(c.Pin(), "sha256:" + c.server.Fingerprint());
    EXPECT_EQ(c.app->extensions.connection.trustedCertificate,
              QString(c.server.Fingerprint()).remove(':'));
    EXPECT_EQ(c.form->buttons[1]->text(), QString("&Disconnect"));
    EXPECT_EQ(c.Mask(), QString("01100"));
    EXPECT_TRUE(c.server.WaitForLog("230 Login successful.", 1)) << c.server.Log().toStdString();

    c.form->Press(1); // Disconnect
    c.form->Press(0);
    TrustAnswer none;
    none.Give(true, c.server);
    c.form->Press(1);
    EXPECT_FALSE(none.shown);
    EXPECT_EQ(c.Mask(), QString("01100"));
    QApplication::processEvents();
}
