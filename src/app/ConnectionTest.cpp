// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConnectionTest.h"

#include "ftp/AuthTlsProbe.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpCommandText.h"
#include "settings/ExtensionSettings.h"
#include "settings/FtpHost.h"
#include "sftp/SftpSession.h"

#include <QCoreApplication>

namespace {

// Tries a login with the given values and turns what it finds into lines for the user. The
// protocol flag picks the FTP or the SFTP path; each builds a client of its own, logs in, looks
// for the login directory and the folder, and fills one report. What could not be learned stays
// empty in the report, and the lines then say nothing about it.
constexpr int kLoginTimeoutSeconds = 15;

ConnectionTestReport TestFtp(const ConnectionTestValues& v)
{
    ConnectionTestReport report;
    // The split host and port serve the probe alone; BeginLogin gets the host text unsplit.
    const FtpHost target = SplitFtpHost(v.host);
    // Asked on a connection of its own, before the login, so that a plain FTP site learns
    // that its server could do better.
    if (const Outcome<bool> offered = ServerOffersTls(target.host, target.port); offered)
        report.tlsOffered = *offered;

    // The dialog's values, not the program's: they reach the program only once saved.
    FtpSessionOptions options;
    options.mode = v.passive ? ConnectionSettings::Mode::Passive : ConnectionSettings::Mode::Active;
    options.security =
        v.tls ? ConnectionSettings::Security::Tls : ConnectionSettings::Security::None;
    options.trustedCertificate = NormalizeFingerprint(v.trustedCertificate);
    FtpClient ftp(options);
    // A refusal ends the wait at once: the test shows the server's words, not a time-out.
    ftp.BeginLogin(v.host, v.user, v.password, kLoginTimeoutSeconds);
    if (!ftp.AwaitLogin()) {
        // The client lives only in this function, so whatever the trust dialogs need is copied
        // into the report before the return.
        report.failure = ftp.LoginFailure();
        report.untrustedCertificate = ftp.UntrustedCertificate();
        report.certificateProblems = ftp.TlsErrors();
        ftp.CloseSession();
        return report;
    }
    report.loggedIn = true;
    // A PWD without a usable answer does not undo the login: loginDirectory stays empty and its
    // line is left out.
    if (const Outcome<QString> pwd = ftp.AskServer("PWD", 2); pwd)
        report.loginDirectory = DirectoryOf257(*pwd);
    // The folder is pasted into the command text, so one that does not fit a single line is never
    // asked about.
    if (!v.folder.isEmpty() && FitsInOneCommandLine(v.folder)) {
        // A failed CWD on a connection that is still open counts as a missing folder. If the
        // connection is gone too, nothing was learned and folderExists stays unset.
        const Outcome<QString> cwd = ftp.AskServer("CWD " + v.folder, 2);
        if (cwd || ftp.ControlConnectionOpen())
            report.folderExists = cwd.Ok();
    }
    ftp.Quit();
    return report;
}

ConnectionTestReport TestSftp(const ConnectionTestValues& v)
{
    ConnectionTestReport report;
    // The question of AUTH TLS belongs to FTP; with no value here ConnectionTestLines leaves out
    // its TLS lines.
    report.tlsOffered.reset();
    SftpClient::Login login =
        SftpLoginFor(v.host, v.user, v.password, v.keyFile, NormalizeHostKey(v.hostKey));
    SftpClient client;
    SftpClient::Timeouts timeouts;
    timeouts.connectSeconds = kLoginTimeoutSeconds;
    client.SetTimeouts(timeouts);
    const Outcome<> connected = client.Connect(login);
    if (!connected) {
        report.failure = connected.Reason();
        // Only this kind of failure hands over a fingerprint; after any other, unknownHostKey
        // stays empty and there is no key to offer for trust.
        if (connected.Kind() == FailureKind::HostKeyUnknown)
            report.unknownHostKey = client.ServerFingerprint();
        return report;
    }
    report.loggedIn = true;
    if (const Outcome<QString> home = client.RealPath("."); home)
        report.loginDirectory = *home;
    // An error from IsDirectory leaves folderExists unset, so it is not reported as a missing
    // folder.
    if (!v.folder.isEmpty())
        if (const Outcome<bool> there = client.IsDirectory(v.folder); there)
            report.folderExists = *there;
    client.Disconnect();
    return report;
}

} // namespace

// Copies what follows the first quote until a quote that is not doubled. The reply 257 "/a""b"
// gives /a"b; a name whose closing quote is missing gives an empty string, not the part read so
// far.
QString DirectoryOf257(const QString& reply)
{
    const qsizetype open = reply.indexOf('"');
    if (open < 0)
        return {};
    QString name;
    for (qsizetype i = open + 1; i < reply.size(); ++i) {
        if (reply[i] != '"') {
            name += reply[i];
            continue;
        }
        // Stepping over the second quote of a pair matters: seen again on the next turn, it would
        // be taken for the closing one and cut the name short.
        if (i + 1 < reply.size() && reply[i + 1] == '"') {
            name += '"';
            ++i;
            continue;
        }
        return name;
    }
    return {};
}

ConnectionTestReport TestConnection(const ConnectionTestValues& values)
{
    return values.sftp ? TestSftp(values) : TestFtp(values);
}

QStringList ConnectionTestLines(const ConnectionTestValues& v, const ConnectionTestReport& r)
{
    QStringList lines;
    // Told before the login result, so a failed login still shows what the probe learned. A probe
    // that got no answer adds no line.
    if (r.tlsOffered) {
        if (*r.tlsOffered && !v.tls)
            lines << QCoreApplication::translate(
                "ConnectionTest",
                "The server offers TLS: choose FTP over TLS, so that the password and "
                "the files travel encrypted.");
        else if (*r.tlsOffered)
            lines << QCoreApplication::translate("ConnectionTest", "The server offers TLS.");
        else
            lines << QCoreApplication::translate(
                "ConnectionTest",
                "The server does not offer TLS: the password travels unencrypted.");
    }
    // The directory and the folder are looked up only after a login, so a failure ends the list
    // with its reason.
    if (!r.loggedIn) {
        lines
            << QCoreApplication::translate("ConnectionTest", "The login failed: %1").arg(r.failure);
        return lines;
    }
    lines << QCoreApplication::translate("ConnectionTest", "Logged in as %1.").arg(v.user);
    if (!r.loginDirectory.isEmpty())
        lines << QCoreApplication::translate(
                     "ConnectionTest", "The login directory is %1; relative folders start there.")
                     .arg(r.loginDirectory);
    if (r.folderExists)
        lines << (*r.folderExists
                      ? QCoreApplication::translate("ConnectionTest",
                                                    "The folder on the server %1 exists.")
                            .arg(v.folder)
                      : QCoreApplication::translate("ConnectionTest",
                                                    "There is no folder %1 on the server yet.")
                            .arg(v.folder));
    return lines;
}
