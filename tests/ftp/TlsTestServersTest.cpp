// SPDX-License-Identifier: GPL-3.0-or-later
// The TLS servers the FTPS tests run against, checked with clients that are known to work:
// curl, and Python's ftplib where curl cannot (active mode with TLS).
#include "AppFixture.h"
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "RunTool.h"
#include "Unprivileged.h"
#include "VsftpdServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <qplatformdefs.h>

namespace {

const QString kCurl = QStringLiteral("/usr/bin/curl");
const QString kClient = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/support/ftps-client.py");

// curl's exit codes the tests expect.
constexpr int kCurlLoginDenied = 67;
constexpr int kCurlPeerCertificate = 60;
constexpr int kCurlTlsRequiredFailed = 64;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A local file to upload, in a directory of its own.
struct Upload {
    QTemporaryDir dir;
    QByteArray bytes = RandomBytes(700 * 1024, 14);
    QString path = dir.filePath("upload.bin");
    Upload()
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
};

// curl on loopback only: no proxy from the environment, a bound on the time. At most TLS 1.2:
// with TLS 1.3, Debian 12's curl ends its data connections so that vsftpd now and then loses
// the tail of an upload ("426 Failure reading network stream"; 4 of 10 uploads of 700 KiB
// here, none with TLS 1.2). Python's client covers TLS 1.3.
ToolRun Curl(QStringList arguments)
{
    arguments = QStringList{"--silent",   "--show-error", "--noproxy", "*",
                            "--max-time", "30",           "--tls-max", "1.2"} +
                arguments;
    return RunTool(kCurl, arguments);
}

ToolRun Client(const QString& host, quint16 port, const QString& user, const QString& password,
               const QStringList& options)
{
    return RunTool(QStringLiteral("/usr/bin/python3"),
                   QStringList{kClient, host, QString::number(port), user, password} + options);
}

QString Login(const QString& user, const QString& password)
{
    return user + ":" + password;
}

// The fingerprint the fixture reports is the certificate's own, in openssl's notation.
QString QtFingerprint(const QString& certificatePath)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(certificatePath);
    return certs.isEmpty()
               ? QString()
               : QString::fromLatin1(certs[0].digest(QCryptographicHash::Sha256).toHex(':'))
                     .toUpper();
}

} // namespace

// The processes that run as uid; zombies run nothing and are left to whoever reaps them.
QList<int> ProcessesOf(uid_t uid)
{
    QList<int> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QT_STATBUF info;
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number || QT_STAT(QFile::encodeName("/proc/" + entry).constData(), &info) != 0 ||
            info.st_uid != uid)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype state = text.lastIndexOf(')') + 2;
        if (state > 1 && state < text.size() && text[state] != 'Z')
            out << pid;
    }
    return out;
}

TEST(VsftpdServer, CurlUploadsOverExplicitTlsAndTheFixtureCleansUp)
{
    Upload upload;
    QString user;
    uid_t uid = 0;
    QProcess lingering;
    {
        VsftpdServer server;
        VSFTPD_REQUIRED(server);
        user = server.User();
        const passwd* account = ::getpwnam(user.toUtf8().constData());
        ASSERT_NE(account, nullptr);
        uid = account->pw_uid;
        EXPECT_EQ(server.Fingerprint(), QtFingerprint(server.CertificatePath()));
        EXPECT_EQ(server.Fingerprint().size(), 32 * 3 - 1) << server.Fingerprint().toStdString();

        const ToolRun run = Curl({"--ssl-reqd", "--cacert", server.CertificatePath(), "--user",
                                  Login(server.User(), server.Password()), "--upload-file",
                                  upload.path, "ftp://" + server.NamedHost() + "/"});
        ASSERT_TRUE(run.ok) << run.Describe("curl").toStdString() << server.Log().toStdString();
        EXPECT_EQ(ReadAll(server.Path("upload.bin")), upload.bytes);
        // TLS came first, the data connection resumed the session, and it was private.
        const QString log = server.Log();
        EXPECT_LT(log.indexOf("234 Proceed with negotiation."), log.indexOf("PASS <password>"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("200 PROT now Private.")) << log.toStdString();
        EXPECT_TRUE(log.contains(", reused, no cert")) << log.toStdString();
        EXPECT_TRUE(log.contains("OK UPLOAD")) << log.toStdString();

        // A session still open when the fixture ends.
        lingering.start(QStringLiteral("/usr/bin/python3"),
                        {kClient, "localhost", QString::number(server.Port()), server.User(),
                         server.Password(), "--tls", server.CertificatePath(), "--linger", "60"});
        ASSERT_TRUE(server.WaitForLog("230 Login successful.", 2)) << server.Log().toStdString();
        ASSERT_FALSE(ProcessesOf(uid).isEmpty());
    }
    // The fixture's user goes with it, and nothing runs as that user any more.
    EXPECT_EQ(::getpwnam(user.toUtf8().constData()), nullptr) << user.toStdString();
    EXPECT_EQ(ProcessesOf(uid), QList<int>{});
    lingering.kill();
    lingering.waitForFinished();
}

// Both modes upload byte-exact when the data connection resumes the control connection's TLS
// session, and vsftpd refuses one that does not: a client must resume it to work here.
TEST(VsftpdServer, DataConnectionsMustResumeTheSession)
{
    VsftpdServer server;
    VSFTPD_REQUIRED(server);
    Upload upload;
    const struct {
        const char* name;
        QStringList options;
        bool stored;
    } cases[] = {
        {"passive", {}, true},
        {"active", {"--active"}, true},
        {"passive-without-resumption", {"--no-reuse"}, false},
        {"active-without-resumption", {"--no-reuse", "--active"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString remote = QString(c.name) + ".bin";
        const ToolRun run =
            Client("localhost", server.Port(), server.User(), server.Password(),
                   QStringList{"--tls", server.CertificatePath(), "--stor", upload.path, remote} +
                       c.options);
        if (c.stored) {
            EXPECT_TRUE(run.ok) << run.Describe("client").toStdString();
            EXPECT_EQ(ReadAll(server.Path(remote)), upload.bytes);
        } else {
            EXPECT_FALSE(run.ok) << run.output.toStdString();
            EXPECT_NE(ReadAll(server.Path(remote)), upload.bytes);
        }
    }
    const QString log = server.Log();
    EXPECT_EQ(log.count("522 SSL connection failed: session reuse required"), 2)
        << log.toStdString();
    EXPECT_EQ(log.count("\"PORT 127,0,0,1,"), 2) << log.toStdString();
}

// What a client is refused, and that the server never hears the password in each case.
TEST(VsftpdServer, RefusalsComeBeforeThePassword)
{
    Upload upload;
    const struct {
        const char* name;
        QString certificateHost;
        QStringList tls; // curl's TLS options; the certificate follows --cacert
        int curlExit;
    } cases[] = {
        {"login-without-tls", "localhost", {}, kCurlLoginDenied},
        {"certificate-for-another-host",
         "elsewhere.invalid",
         {"--ssl-reqd", "--cacert"},
         kCurlPeerCertificate},
        {"certificate-nobody-vouches-for", "localhost", {"--ssl-reqd"}, kCurlPeerCertificate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VsftpdServer::Options options;
        options.certificateHost = c.certificateHost;
        VsftpdServer server(options);
        VSFTPD_REQUIRED(server);
        QStringList arguments = c.tls;
        if (arguments.endsWith("--cacert"))
            arguments << server.CertificatePath();
        arguments << "--user" << Login(server.User(), server.Password()) << "--upload-file"
                  << upload.path << "ftp://" + server.NamedHost() + "/";
        const ToolRun run = Curl(arguments);
        EXPECT_EQ(run.exitCode, c.curlExit) << run.Describe("curl").toStdString();
        EXPECT_FALSE(QFile::exists(server.Path("upload.bin")));
        const QString log = server.Log();
        EXPECT_FALSE(log.contains("PASS <password>")) << log.toStdString();
        if (c.tls.isEmpty()) {
            EXPECT_TRUE(log.contains("530 Non-anonymous sessions must use encryption."))
                << log.toStdString();
        }
    }
}

TEST(VsftpdServer, PlainServerOffersNoTls)
{
    VsftpdServer::Options options;
    options.tls = false;
    VsftpdServer server(options);
    VSFTPD_REQUIRED(server);
    EXPECT_TRUE(server.CertificatePath().isEmpty());
    Upload upload;

    const ToolRun tls = Curl({"--ssl-reqd", "--user", Login(server.User(), server.Password()),
                              "--upload-file", upload.path, "ftp://" + server.Host() + "/tls.bin"});
    EXPECT_EQ(tls.exitCode, kCurlTlsRequiredFailed) << tls.Describe("curl").toStdString();
    EXPECT_FALSE(server.Log().contains("PASS <password>")) << server.Log().toStdString();

    const ToolRun asked = Client(server.Address(), server.Port(), server.User(), server.Password(),
                                 {"--raw", "FEAT", "--raw", "AUTH TLS"});
    const QString features = asked.output.section('\n', 0, 0);
    EXPECT_TRUE(features.startsWith("FEAT -> 211")) << asked.output.toStdString();
    EXPECT_FALSE(features.contains("AUTH")) << asked.output.toStdString();
    EXPECT_TRUE(asked.output.contains("error: 530")) << asked.output.toStdString();

    for (const QString& mode : {QStringLiteral("passive"), QStringLiteral("active")}) {
        SCOPED_TRACE(mode.toStdString());
        QStringList arguments = {"--user", Login(server.User(), server.Password()), "--upload-file",
                                 upload.path, "ftp://" + server.Host() + "/" + mode + ".bin"};
        if (mode == "active")
            arguments << "--ftp-port"
                      << "127.0.0.1";
        const ToolRun run = Curl(arguments);
        EXPECT_TRUE(run.ok) << run.Describe("curl").toStdString();
        EXPECT_EQ(ReadAll(server.Path(mode + ".bin")), upload.bytes);
    }
}

// On ::1, with a certificate for that address: EPSV for passive, EPRT for active.
TEST(VsftpdServer, ListensOnIpv6Loopback)
{
    VsftpdServer::Options options;
    options.ipv6 = true;
    options.certificateHost = "::1";
    VsftpdServer server(options);
    VSFTPD_REQUIRED(server);
    EXPECT_EQ(server.Host(), QStringLiteral("[::1]:%1").arg(server.Port()));
    Upload upload;

    const ToolRun passive =
        Curl({"--globoff", "--ssl-reqd", "--cacert", server.CertificatePath(), "--user",
              Login(server.User(), server.Password()), "--upload-file", upload.path,
              "ftp://" + server.Host() + "/p.bin"});
    EXPECT_TRUE(passive.ok) << passive.Describe("curl").toStdString() << server.Log().toStdString();
    EXPECT_EQ(ReadAll(server.Path("p.bin")), upload.bytes);

    const ToolRun active =
        Client("::1", server.Port(), server.User(), server.Password(),
               {"--tls", server.CertificatePath(), "--active", "--stor", upload.path, "a.bin"});
    EXPECT_TRUE(active.ok) << active.Describe("client").toStdString() << server.Log().toStdString();
    EXPECT_EQ(ReadAll(server.Path("a.bin")), upload.bytes);

    const QString log = server.Log();
    EXPECT_TRUE(log.contains("Client \"::1\", \"EPSV\"")) << log.toStdString();
    EXPECT_TRUE(log.contains("Client \"::1\", \"EPRT |2|::1|")) << log.toStdString();
}

// A server that names a foreign address in its PASV replies; EPSV names none.
TEST(VsftpdServer, PasvAddressCanBeForeign)
{
    VsftpdServer::Options options;
    options.pasvAddress = "192.0.2.7"; // TEST-NET-1: only named, never contacted
    VsftpdServer server(options);
    VSFTPD_REQUIRED(server);
    const ToolRun asked = Client("localhost", server.Port(), server.User(), server.Password(),
                                 {"--tls", server.CertificatePath(), "--after-login", "PASV"});
    EXPECT_TRUE(asked.output.contains("(192,0,2,7,")) << asked.Describe("client").toStdString();

    Upload upload;
    const ToolRun run = Curl({"--ssl-reqd", "--cacert", server.CertificatePath(), "--user",
                              Login(server.User(), server.Password()), "--upload-file", upload.path,
                              "ftp://" + server.NamedHost() + "/"});
    EXPECT_TRUE(run.ok) << run.Describe("curl").toStdString();
    EXPECT_EQ(ReadAll(server.Path("upload.bin")), upload.bytes);
}

// Where vsftpd cannot run, the fixture says why, and only CI turns that into a failure.
TEST(VsftpdServer, SaysWhyWhenItCannotRun)
{
    Unprivileged asNobody;
    if (!asNobody.Effective())
        GTEST_SKIP() << "needs to start as root, to run as another user meanwhile";
    VsftpdServer server;
    EXPECT_FALSE(server.IsRunning());
    EXPECT_TRUE(server.StartError().contains("needs root")) << server.StartError().toStdString();
    EXPECT_EQ(server.MaySkip(), qEnvironmentVariable("CI") != "true");
}

// pyftpdlib's TLS handler (with python3-openssl) as a second FTPS server: it needs no session
// resumption, and refuses a login in the clear.
TEST(PyFtpServerTls, UploadsInBothModesAndRefusesClearText)
{
    PyFtpServer::Options options;
    options.tls = true;
    PyFtpServer server(options);
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    EXPECT_EQ(server.Fingerprint(), QtFingerprint(server.CertificatePath()));
    Upload upload;

    // curl starts TLS on the passive data connection before its STOR.
    const ToolRun passive = Curl({"--ssl-reqd", "--cacert", server.CertificatePath(), "--user",
                                  Login(server.User(), server.Password()), "--upload-file",
                                  upload.path, "ftp://" + server.NamedHost() + "/curl.bin"});
    EXPECT_TRUE(passive.ok) << passive.Describe("curl").toStdString() << server.Log().toStdString();
    EXPECT_EQ(ReadAll(server.Path("curl.bin")), upload.bytes);

    const struct {
        const char* name;
        QStringList options;
    } cases[] = {{"active", {"--active"}}, {"passive-fresh-session", {"--no-reuse"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString remote = QString(c.name) + ".bin";
        const ToolRun run =
            Client("localhost", server.Port(), server.User(), server.Password(),
                   QStringList{"--tls", server.CertificatePath(), "--stor", upload.path, remote} +
                       c.options);
        EXPECT_TRUE(run.ok) << run.Describe("client").toStdString();
        EXPECT_EQ(ReadAll(server.Path(remote)), upload.bytes);
    }

    const ToolRun clear = Curl({"--user", Login(server.User(), server.Password()), "--upload-file",
                                upload.path, "ftp://" + server.Host() + "/clear.bin"});
    EXPECT_EQ(clear.exitCode, kCurlLoginDenied) << clear.Describe("curl").toStdString();
    EXPECT_TRUE(clear.output.contains("550")) << clear.output.toStdString();
    EXPECT_FALSE(QFile::exists(server.Path("clear.bin")));
}
