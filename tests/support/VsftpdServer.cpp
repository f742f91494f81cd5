// SPDX-License-Identifier: GPL-3.0-or-later
#include "VsftpdServer.h"

#include "ProcessTree.h"
#include "RunTool.h"
#include "TestAccount.h"
#include "base/EventWait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

#include <csignal>
#include <unistd.h>

namespace {

const QString kVsftpd = QStringLiteral("/usr/sbin/vsftpd");
const QString kOpenssl = QStringLiteral("/usr/bin/openssl");

constexpr int kStartTimeoutMs = 10000;

// The first of count ports in a row that nobody listens on just now, from a random place in
// the upper range so that servers of tests run at once rarely meet.
quint16 FreePortRange(int count)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 first = quint16(QRandomGenerator::global()->bounded(40000, 60000));
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::Any, quint16(first + i));
        }
        if (free)
            return first;
    }
    return 0;
}

} // namespace

VsftpdServer::VsftpdServer() : VsftpdServer(Options{}) {}

VsftpdServer::VsftpdServer(Options options)
    : ServerProcess(QStringLiteral("vsftpd.log")), options_(std::move(options))
{
    if (options_.passivePorts > 0)
        firstPassivePort_ = FreePortRange(options_.passivePorts);
    Start();
}

VsftpdServer::~VsftpdServer()
{
    // Sessions first: a session may not outlive the user it runs as.
    StopAll(SIGTERM);
    DeleteUser();
}

QString VsftpdServer::Host() const
{
    return options_.ipv6 ? QStringLiteral("[::1]:%1").arg(Port())
                         : QStringLiteral("127.0.0.1:%1").arg(Port());
}

bool VsftpdServer::MachineCanRun()
{
    if (::geteuid() != 0)
        return Cannot("vsftpd needs root: it logs a local user in through PAM and switches to "
                      "that user, and the fixture creates one (the tests run as root on CI)");
    if (!HasTools(QStringList{kVsftpd, kOpenssl} + TestAccount::Tools(),
                  "scripts/setup.sh installs vsftpd and openssl"))
        return false;
    if (options_.ipv6 && FreePort(QHostAddress(Address())) == 0)
        return Cannot("this machine has no ::1 to listen on");
    return true;
}

void VsftpdServer::Start()
{
    if (!MachineCanRun())
        return;
    if (!BaseIsValid()) {
        Fail("no temporary directory");
        return;
    }
    // The user must reach its home below the base; the empty directory is the chroot of
    // vsftpd's unprivileged helper and must stay empty and unwritable.
    QFile::setPermissions(BaseDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther);
    QDir(BaseDir()).mkpath("home");
    QDir(BaseDir()).mkpath("empty");
    QFile::setPermissions(BasePath("empty"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::ExeOther);
    if (options_.tls) {
        certificate_ = std::make_unique<TestCertificate>(BaseDir(), options_.certificateHost);
        if (!certificate_->IsValid()) {
            Fail(certificate_->Error());
            return;
        }
    }
    if (!CreateUser())
        return;
    // Named as vsftpd's own greeting names it, "(vsFTPd 3.0.3)", so the client knows it.
    banner_ = "Tolvane test server (vsFTPd) " + RandomText(12);
    StartOnFreePort(QHostAddress(Address()),
                    [this](quint16 port, bool* retry) { return Launch(port, retry); });
}

bool VsftpdServer::CreateUser()
{
    if (const Outcome<> made = account_.Create(Root(), "Tolvane test FTP user"); !made) {
        startError_ = made.Reason();
        return false;
    }
    user_ = account_.Name();
    password_ = account_.Password();
    return true;
}

void VsftpdServer::DeleteUser()
{
    account_.Delete();
}

QByteArray VsftpdServer::Config(quint16 port) const
{
    QStringList lines;
    const auto set = [&lines](const QString& key, const QString& value) {
        lines << key + "=" + value;
    };
    // In the foreground, as the fixture's child, on one loopback address only.
    set("background", "NO");
    set(options_.ipv6 ? "listen_ipv6" : "listen", "YES");
    set(options_.ipv6 ? "listen" : "listen_ipv6", "NO");
    set(options_.ipv6 ? "listen_address6" : "listen_address", Address());
    set("listen_port", QString::number(port));
    set("ftpd_banner", banner_);
    // The fixture's user only, writing into its home, which is also its root.
    set("anonymous_enable", "NO");
    set("local_enable", "YES");
    set("write_enable", "YES");
    set("local_umask", "022");
    set("pam_service_name", "vsftpd"); // the PAM rules Debian's package installs for it
    set("chroot_local_user", "YES");
    // Uploads go into the root itself, which vsftpd refuses for a writable chroot by default.
    set("allow_writeable_chroot", "YES");
    set("secure_chroot_dir", BasePath("empty"));
    set("delay_failed_login", "0");
    // Both modes. Active connections go out from any port: port 20 needs root and is shared
    // by every server on the machine. By default PASV names the control connection's own
    // address (127.0.0.1); over IPv6 vsftpd names 0,0,0,0 there, so clients use EPSV.
    set("pasv_enable", "YES");
    set("port_enable", "YES");
    set("connect_from_port_20", "NO");
    if (!options_.pasvAddress.isEmpty())
        set("pasv_address", options_.pasvAddress);
    if (options_.maxBytesPerSecond > 0)
        set("local_max_rate", QString::number(options_.maxBytesPerSecond));
    if (options_.passivePorts > 0) {
        set("pasv_min_port", QString::number(firstPassivePort_));
        set("pasv_max_port", QString::number(firstPassivePort_ + options_.passivePorts - 1));
    }
    if (options_.maxPerAddress > 0)
        set("max_per_ip", QString::number(options_.maxPerAddress));
    set("ssl_enable", options_.tls ? "YES" : "NO");
    if (options_.tls) {
        set("rsa_cert_file", certificate_->CertificatePath());
        set("rsa_private_key_file", certificate_->KeyPath());
        set("allow_anon_ssl", "NO");
        set("force_local_logins_ssl", "YES");
        set("force_local_data_ssl", "YES");
        // The default already, stated because it is what the tests are about: a data
        // connection that does not resume the control connection's session gets a 522.
        set("require_ssl_reuse", "YES");
        set("ssl_request_cert", "NO");
        set("debug_ssl", "YES");
    }
    set("xferlog_enable", "YES");
    set("xferlog_std_format", "NO");
    set("vsftpd_log_file", BasePath("vsftpd.log"));
    set("log_ftp_protocol", "YES");
    set("syslog_enable", "NO");
    set("dirmessage_enable", "NO");
    return (lines.join('\n') + '\n').toUtf8();
}

bool VsftpdServer::Launch(quint16 port, bool* retry)
{
    QFile config(ConfigPath());
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(Config(port)) < 0)
        return Fail("cannot write " + ConfigPath());
    config.close();
    const QString outPath = BasePath("vsftpd.out");
    // vsftpd writes why it gives up ("500 OOPS: could not bind ...") to descriptor 0, the
    // client's side before any client is there, so that descriptor is made the output file.
    if (!StartProcess(QStringLiteral("/bin/sh"),
                      {"-c", "exec 0>&1; exec \"$0\" \"$1\"", kVsftpd, ConfigPath()}, outPath))
        return false;
    const auto output = [&outPath] {
        QFile out(outPath);
        return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()).trimmed()
                                             : QString();
    };
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (Ended(50)) {
            // Most likely another process took the port between the probe and vsftpd's bind
            // ("could not bind"); every early end is tried again on another port, a bounded
            // number of times, and the last reason is kept for the failure.
            *retry = true;
            return Fail(QStringLiteral("vsftpd ended at once (exit status %1): ").arg(ExitCode()) +
                        output());
        }
        if (Greeting(QHostAddress(Address()), port, 200).startsWith("220 " + banner_.toUtf8()))
            return true;
    }
    Fail("vsftpd did not greet within the time: " + output());
    StopAll(SIGTERM);
    return false;
}

int VsftpdServer::SessionCount() const
{
    return int(Sessions().size());
}

bool VsftpdServer::KillOneSession()
{
    const QList<qint64> sessions = Sessions();
    if (sessions.isEmpty())
        return false;
    const pid_t session = pid_t(sessions.last());
    for (const pid_t pid : Descendants(session))
        ::kill(pid, SIGKILL);
    ::kill(session, SIGKILL);
    return true;
}
