// SPDX-License-Identifier: GPL-3.0-or-later
// Explicit FTPS against a real TLS server: vsftpd with its certificate made for the test,
// requiring TLS for the login and for every data connection, and session reuse on them.
#include "FtpFixture.h"
#include "TestCertificate.h"
#include "TraceCapture.h"
#include "VsftpdServer.h"
#include "ftp/DataTlsConfiguration.h"
#include "ftp/FtpSession.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QDir>
#include <csignal>
#include <map>
#include <unistd.h>

using State = TransferRecord::State;
using namespace fake;

namespace {

QString Pin(const QString& fingerprint)
{
    return NormalizeFingerprint("sha256:" + fingerprint);
}

// The system's authorities, and for the time of a test also the server's own certificate, so
// that the usual check (an authority vouches for it, and it names the host) can pass.
struct TrustedAuthority {
    QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    explicit TrustedAuthority(const QString& certificatePath)
    {
        QSslConfiguration trusting = before;
        trusting.addCaCertificates(QSslCertificate::fromPath(certificatePath));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedAuthority() { QSslConfiguration::setDefaultConfiguration(before); }
};

struct TlsSession : FtpFixture {
    explicit TlsSession(ConnectionSettings::Mode mode, const QString& pin = QString())
    {
        app->extensions.connection.mode = mode;
        app->extensions.connection.security = ConnectionSettings::Security::Tls;
        app->extensions.connection.trustedCertificate = pin;
    }
};

constexpr auto kPassive = ConnectionSettings::Mode::Passive;
constexpr auto kActive = ConnectionSettings::Mode::Active;

} // namespace

TEST(Ftps, UploadsArriveByteForByteInBothModesOverResumedSessions)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    const struct {
        const char* name;
        ConnectionSettings::Mode mode;
        const char* dataCommand;
    } modes[] = {{"passive", kPassive, "> EPSV"}, {"active", kActive, "> PORT 127,0,0,1,"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        TraceCapture trace("tolvane.ftp.debug=true");
        TlsSession s(m.mode, Pin(server.Fingerprint()));
        ASSERT_TRUE(s.LogIn(server.Host(), server.User(), server.Password(), 10))
            << s.ftp.LoginFailure().toStdString() << "\n"
            << server.Log().toStdString();
        const QByteArray big = RandomBytes(6 * 1024 * 1024 + 3, 51);
        const QByteArray odd = LineEndBytes();
        const QString bigName = QString(m.name) + "-big.bin";
        const QString oddName = QString(m.name) + "-odd.bin";
        TransferRecord record = s.Upload(bigName, big);
        EXPECT_EQ(record.state, State::Stored) << record.detail.toStdString() << "\n"
                                               << server.Log().toStdString();
        EXPECT_TRUE(ReadFile(server.Path(bigName)) == big);
        record = s.Upload(oddName, odd);
        EXPECT_EQ(record.state, State::Stored) << record.detail.toStdString();
        EXPECT_TRUE(ReadFile(server.Path(oddName)) == odd);

        // The dialogue: TLS before the user name, the data connections protected.
        const QStringList commands = trace.lines.filter(" > ");
        ASSERT_GE(commands.size(), 5) << trace.lines.join('\n').toStdString();
        EXPECT_TRUE(commands[0].endsWith("> AUTH TLS"));
        EXPECT_TRUE(commands[1].endsWith("> USER " + server.User()));
        EXPECT_TRUE(commands[2].endsWith("> PASS ****"));
        EXPECT_TRUE(commands[3].endsWith("> PBSZ 0"));
        EXPECT_TRUE(commands[4].endsWith("> PROT P"));
        EXPECT_EQ(trace.lines.filter(m.dataCommand).size(), 2);
        EXPECT_EQ(trace.lines.filter("TLS handshake done: ").size(), 1)
            << trace.lines.join('\n').toStdString();
        EXPECT_EQ(trace.lines.filter("data connection TLS: ").size(), 2)
            << trace.lines.join('\n').toStdString();
        // vsftpd refuses a data connection that does not resume the session with a 522 reply
        // (its log quotes each reply; a bare "522" may be part of a port number).
        EXPECT_FALSE(server.Log().contains(", \"522 ")) << server.Log().toStdString();
        (void)s.ftp.FtpCommand("QUIT", true);
        s.ftp.CloseSession();
    }
}

namespace {

// Ends every session of the vsftpd this test process started, as a server restart or a crash
// would: the processes below the listening one, which is a child of this process.
void EndVsftpdSessions()
{
    std::map<pid_t, pid_t> parentOf;
    std::map<pid_t, QByteArray> nameOf;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        nameOf[pid] = text.mid(open + 1, close - open - 1);
        parentOf[pid] = text.mid(close + 2).split(' ').value(1).toInt();
    }
    const auto below = [&](pid_t pid, pid_t ancestor) {
        for (pid_t p = parentOf[pid]; p > 1; p = parentOf[p])
            if (p == ancestor)
                return true;
        return false;
    };
    for (const auto& [pid, parent] : parentOf) {
        if (nameOf[pid] != "vsftpd" || parent == ::getpid() || !below(pid, ::getpid()))
            continue;
        ::kill(pid, SIGKILL);
    }
}

} // namespace

// After a loss the client logs in again: a new control connection with a new TLS session,
// which the data connections of the new session resume as vsftpd demands.
TEST(Ftps, LoggingInAgainMakesANewSessionThatTheDataConnectionsResume)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    TraceCapture trace("tolvane.ftp.debug=true");
    TlsSession s(kPassive, Pin(server.Fingerprint()));
    ASSERT_TRUE(s.LogIn(server.Host(), server.User(), server.Password(), 10))
        << s.ftp.LoginFailure().toStdString();
    EXPECT_EQ(s.Upload("before.bin", "before the loss").state, State::Stored);

    EndVsftpdSessions();
    ASSERT_TRUE(WaitUntil([&] { return !s.ftp.ControlConnectionOpen(); }, 10000));
    ASSERT_TRUE(s.ftp.LogInAgain(10)) << s.ftp.LoginFailure().toStdString() << "\n"
                                      << server.Log().toStdString();
    const TransferRecord after = s.Upload("after.bin", "after the loss");
    EXPECT_EQ(after.state, State::Stored) << after.detail.toStdString() << "\n"
                                          << server.Log().toStdString();
    EXPECT_EQ(ReadFile(server.Path("before.bin")), QByteArray("before the loss"));
    EXPECT_EQ(ReadFile(server.Path("after.bin")), QByteArray("after the loss"));

    // The trace shows the second session: its connection, its own handshake, the login again.
    EXPECT_EQ(trace.lines.filter("logging in again to " + server.Host()).size(), 1)
        << trace.lines.join('\n').toStdString();
    EXPECT_EQ(trace.lines.filter("control connection to ").size(), 2);
    EXPECT_EQ(trace.lines.filter("TLS handshake done: ").size(), 2);
    EXPECT_EQ(trace.lines.filter("> PROT P").size(), 2);
    EXPECT_EQ(trace.lines.filter("data connection TLS: ").size(), 2);
    EXPECT_FALSE(server.Log().contains(", \"522 ")) << server.Log().toStdString();
    (void)s.ftp.FtpCommand("QUIT", true);
    s.ftp.CloseSession();
}

TEST(Ftps, TheSystemsAuthoritiesAndTheHostNameDecideWithoutAPin)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    TrustedAuthority trust(server.CertificatePath());
    TlsSession s(kPassive);
    ASSERT_TRUE(s.LogIn(server.NamedHost(), server.User(), server.Password(), 10))
        << s.ftp.LoginFailure().toStdString();
    const QByteArray bytes = RandomBytes(200000, 52);
    EXPECT_EQ(s.Upload("ca.bin", bytes).state, State::Stored);
    EXPECT_TRUE(ReadFile(server.Path("ca.bin")) == bytes);
}

// Each failure ends the login with its reason and the certificate's fingerprint, and the
// password never goes out: neither the client's trace nor the server's log shows a PASS.
TEST(Ftps, ACertificateThatIsNotAcceptedEndsTheLoginBeforeThePassword)
{
    const struct {
        const char* name;
        QString certificateHost;
        bool trustAuthority;
        bool wrongPin;
        QString reason;
    } cases[] = {
        {"wrong-host-name", "elsewhere.invalid", true, false,
         "The host name did not match any of the valid hosts for this certificate"},
        {"unknown-certificate", "localhost", false, false, "self-signed"},
        {"another-pin", "localhost", true, true,
         "the server's certificate has changed since it was trusted: trusted sha256:" +
             QString("AA:").repeated(31) + "AA, offered now sha256:"},
        // The usual case: a self-signed certificate replaced by another one.
        {"self-signed-another-pin", "localhost", false, true,
         "has changed since it was trusted: trusted sha256:AA:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VsftpdServer::Options options;
        options.certificateHost = c.certificateHost;
        VsftpdServer server(options);
        VSFTPD_REQUIRED(server);
        std::optional<TrustedAuthority> trust;
        if (c.trustAuthority)
            trust.emplace(server.CertificatePath());
        TraceCapture trace("tolvane.ftp.debug=true");
        TlsSession s(kPassive, c.wrongPin ? QString(64, 'A') : QString());
        EXPECT_FALSE(s.LogIn(server.NamedHost(), server.User(), server.Password(), 10));
        const QString failure = s.ftp.LoginFailure();
        EXPECT_TRUE(failure.startsWith("The TLS handshake with the server failed: "))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(c.reason)) << failure.toStdString();
        if (c.wrongPin) {
            EXPECT_TRUE(failure.contains("clear Trusted certificate in Site settings"));
            EXPECT_FALSE(failure.contains("self-signed")) << failure.toStdString();
        }
        EXPECT_TRUE(failure.endsWith("the server's certificate has the fingerprint sha256:" +
                                     server.Fingerprint()))
            << failure.toStdString();
        EXPECT_TRUE(trace.lines.filter("> USER").isEmpty()) << trace.lines.join('\n').toStdString();
        EXPECT_TRUE(trace.lines.filter("> PASS").isEmpty());
        EXPECT_FALSE(server.Log().contains("PASS <password>")) << server.Log().toStdString();
        EXPECT_FALSE(s.ftp.ControlConnectionOpen());
    }
}

TEST(Ftps, APinnedCertificateIsAcceptedWhateverItsNameAndIssuer)
{
    VsftpdServer::Options options;
    options.certificateHost = "elsewhere.invalid";
    VsftpdServer server(options);
    VSFTPD_REQUIRED(server);
    // The fingerprint as openssl prints it, with "sha256:" and in lower case, as a user may copy
    // it.
    TlsSession s(kActive, NormalizeFingerprint("sha256:" + server.Fingerprint().toLower()));
    ASSERT_TRUE(s.LogIn(server.NamedHost(), server.User(), server.Password(), 10))
        << s.ftp.LoginFailure().toStdString();
    EXPECT_EQ(s.Upload("pinned.bin", "pinned").state, State::Stored);
    EXPECT_EQ(ReadFile(server.Path("pinned.bin")), QByteArray("pinned"));
}

TEST(Ftps, AServerWithoutTlsGetsNoPasswordAndTheLoginSaysWhy)
{
    VsftpdServer::Options options;
    options.tls = false;
    VsftpdServer server(options);
    VSFTPD_REQUIRED(server);
    TraceCapture trace("tolvane.ftp.debug=true");
    TlsSession s(kPassive);
    EXPECT_FALSE(s.LogIn(server.Host(), server.User(), server.Password(), 10));
    EXPECT_TRUE(s.ftp.LoginFailure().startsWith(
        "The server does not offer TLS: it answered AUTH TLS with \"5"))
        << s.ftp.LoginFailure().toStdString();
    EXPECT_TRUE(trace.lines.filter("> USER").isEmpty()) << trace.lines.join('\n').toStdString();
    EXPECT_TRUE(trace.lines.filter("> PASS").isEmpty());
    EXPECT_FALSE(server.Log().contains("PASS <password>")) << server.Log().toStdString();
}

// The exact refusal, and nothing after it: not even USER.
TEST(Ftps, AServerThatAnswersAuthTlsWithoutTlsGetsNothingMore)
{
    const struct {
        const char* name;
        QByteArray reply;
        QString failure;
    } cases[] = {
        {"refused", "500 AUTH not understood",
         "The server does not offer TLS: it answered AUTH TLS with \"500 AUTH not understood\""},
        {"logged-in-without-tls", "230 Welcome",
         "The server let the login pass without TLS: it answered AUTH with \"230 Welcome\""},
        {"password-asked", "331 Password please", "No login within 1 second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server(
            {Reply("220 hi"), Expect("AUTH TLS"), Reply(c.reply), Pause(300), ExpectNoCommand()});
        TlsSession s(kPassive);
        EXPECT_FALSE(s.LogIn(server.Host(), "ann", "pw", 1));
        EXPECT_FALSE(s.ftp.LoggedIn());
        EXPECT_EQ(s.ftp.LoginFailure(), c.failure);
        ASSERT_TRUE(server.WaitDone());
        EXPECT_EQ(server.Commands(), QStringList{"AUTH TLS"});
    }
}

// A refusal no real server here gives: PROT P refused after the login over TLS.
TEST(Ftps, ARefusedProtPEndsTheLoginWithTheCertificatesFingerprint)
{
    QTemporaryDir dir;
    const TestCertificate certificate(dir.path(), "localhost");
    ASSERT_TRUE(certificate.IsValid()) << certificate.Error().toStdString();
    FakeFtpServer server({Reply("220 hi"), Expect("AUTH TLS"), Reply("234 go ahead"), StartTls(),
                          Expect("USER ann"), Reply("331 password"), Expect("PASS pw"),
                          Reply("230 in"), Expect("PBSZ 0"), Reply("200 ok"), Expect("PROT P"),
                          Reply("534 PROT P not allowed"), AwaitClientClose()});
    server.SetCertificate(certificate.CertificatePath(), certificate.KeyPath());
    TlsSession s(kPassive, NormalizeFingerprint(certificate.Fingerprint()));
    EXPECT_FALSE(s.LogIn(server.Host(), "ann", "pw", 5));
    EXPECT_FALSE(s.ftp.LoggedIn());
    EXPECT_EQ(s.ftp.LoginFailure(),
              "The server refused to protect the data connections: it answered PROT with \"534 "
              "PROT P not allowed\"; the server's certificate has the fingerprint sha256:" +
                  certificate.Fingerprint());
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Failures().isEmpty()) << server.Failures().join("; ").toStdString();
}

// Under TLS the sizes are asked over the control connection, in both modes: vsftpd holds a
// protected listing open until the client closes its TLS side.
TEST(Ftps, SizesComeOverTheProtectedSessionInPlaceOfListings)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    for (const auto mode : {kPassive, kActive}) {
        SCOPED_TRACE(mode == kPassive ? "passive" : "active");
        TlsSession s(mode, Pin(server.Fingerprint()));
        s.SetStallMs(5000);
        ASSERT_TRUE(s.LogIn(server.Host(), server.User(), server.Password(), 10))
            << s.ftp.LoginFailure().toStdString();
        WriteFile(server.Path("list/a.html"), "12345");
        const Outcome<DirectoryListing> listing = s.ftp.ListFiles("list");
        ASSERT_TRUE(listing) << listing.Reason().toStdString();
        EXPECT_TRUE(listing->sizesByFile);
        EXPECT_EQ(s.ftp.FileSize("list/a.html").Value(), 5);
        EXPECT_EQ(s.ftp.FileSize("list/none.html").Value(), -1);
        EXPECT_TRUE(s.ftp.ControlConnectionOpen());
    }
}

// Under confirmed pacing the next upload's EPSV goes out behind the last one's data, which
// vsftpd answers once that upload is confirmed; each data connection resumes the session and
// offers the group the control connection settled on (vsftpd takes P-256 alone), and each file
// is decided by its own 226. After the last file nothing but QUIT follows.
TEST(Ftps, ConfirmedUploadsQueueTheNextDataConnectionAndEachWaitsForItsOwnConfirmation)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    TraceCapture trace("tolvane.ftp.debug=true");
    TlsSession s(kPassive, Pin(server.Fingerprint()));
    s.app->extensions.run.pacing = RunSettings::Pacing::Confirmed;
    ASSERT_TRUE(s.LogIn(server.Host(), server.User(), server.Password(), 10))
        << s.ftp.LoginFailure().toStdString();
    const std::optional<QSslEllipticCurve> settled =
        SettledCurve(s.ftp.ControlSocket().TlsConfiguration());
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->shortName(), "prime256v1");

    const std::vector<QByteArray> files = {RandomBytes(300 * 1024 + 1, 61), "small\r\n",
                                           QByteArray(), RandomBytes(70000, 62), "last"};
    FtpSession session(s.ftp, false);
    std::vector<int> uploads;
    bool overlapped = false;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!uploads.empty()) {
            ASSERT_TRUE(WaitUntil(
                [&] { return session.CanBeginAnother() || session.UploadSettled(uploads.back()); },
                10000));
            overlapped = overlapped || session.CanBeginAnother();
        }
        const QString name = QStringLiteral("q%1.bin").arg(i);
        const Outcome<int> begun = session.BeginUpload(s.MakeFile(name, files[i]), name);
        ASSERT_TRUE(begun) << begun.Reason().toStdString();
        uploads.push_back(*begun);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const Outcome<> stored = session.UploadOutcome(uploads[i]);
        EXPECT_TRUE(stored.Ok()) << i << ": " << stored.Reason().toStdString() << "\n"
                                 << server.Log().toStdString();
        EXPECT_TRUE(ReadFile(server.Path(QStringLiteral("q%1.bin").arg(i))) == files[i]) << i;
    }
    EXPECT_TRUE(overlapped) << trace.lines.join('\n').toStdString();
    s.ftp.Quit();

    EXPECT_EQ(trace.lines.filter("data connection TLS: ").size(), int(files.size()))
        << trace.lines.join('\n').toStdString();
    EXPECT_EQ(trace.lines.filter(" < 226 ").size(), int(files.size()));
    EXPECT_FALSE(server.Log().contains(", \"522 ")) << server.Log().toStdString();
    const QStringList commands = trace.lines.filter(" > ");
    ASSERT_GE(commands.size(), 2);
    EXPECT_TRUE(commands.last().endsWith("> QUIT"));
    EXPECT_TRUE(commands[commands.size() - 2].endsWith("> STOR q4.bin"))
        << commands.join('\n').toStdString();
}
