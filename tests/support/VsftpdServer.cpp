// SPDX-License-Identifier: GPL-3.0-or-later
#include "VsftpdServer.h"

#include "ProcessTree.h"
#include "RunTool.h"
#include "TestAccount.h"
#include "base/EventWait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSet>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kVsftpd = QStringLiteral("/usr/sbin/vsftpd");
const QString kOpenssl = QStringLiteral("/usr/bin/openssl");

constexpr int kLaunchAttempts = 5;
constexpr int kStartTimeoutMs = 10000;


// A port nobody listens on just now; vsftpd cannot be given port 0 and tell which it took.
quint16 FreePort(const QHostAddress& address)
{
    QTcpServer probe;
    return probe.listen(address, 0) ? probe.serverPort() : 0;
}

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

VsftpdServer::VsftpdServer(Options options) : options_(std::move(options))
{
    if (options_.passivePorts > 0)
        firstPassivePort_ = FreePortRange(options_.passivePorts);
    Start();
}

VsftpdServer::~VsftpdServer()
{
    Stop();
    DeleteUser();
}

QString VsftpdServer::Host() const
{
    return options_.ipv6 ? QStringLiteral("[::1]:%1").arg(port_)
                         : QStringLiteral("127.0.0.1:%1").arg(port_);
}

bool VsftpdServer::MachineCanRun()
{
    const auto cannot = [this](const QString& why) {
        machineCannot_ = true;
        startError_ = why;
        return false;
    };
    if (::geteuid() != 0)
        return cannot("vsftpd needs root: it logs a local user in through PAM and switches to "
                      "that user, and the fixture creates one (the tests run as root on CI)");
    for (const QString& tool : QStringList{kVsftpd, kOpenssl} + TestAccount::Tools())
        if (!QFile::exists(tool))
            return cannot(tool + " is missing (scripts/setup.sh installs vsftpd and openssl)");
    if (options_.ipv6 && FreePort(QHostAddress(Address())) == 0)
        return cannot("this machine has no ::1 to listen on");
    return true;
}

void VsftpdServer::Start()
{
    if (!MachineCanRun())
        return;
    if (!base_.isValid()) {
        startError_ = QStringLiteral("no temporary directory");
        return;
    }
    // The user must reach its home below the base; the empty directory is the chroot of
    // vsftpd's unprivileged helper and must stay empty and unwritable.
    QFile::setPermissions(base_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::ExeOther);
    QDir(base_.path()).mkpath("home");
    QDir(base_.path()).mkpath("empty");
    QFile::setPermissions(base_.filePath("empty"), QFile::ReadOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup |
                                                       QFile::ReadOther | QFile::ExeOther);
    if (options_.tls) {
        certificate_ = std::make_unique<TestCertificate>(base_.path(), options_.certificateHost);
        if (!certificate_->IsValid()) {
            startError_ = certificate_->Error();
            return;
        }
    }
    if (!CreateUser())
        return;
    // Named as vsftpd's own greeting names it, "(vsFTPd 3.0.3)", so the client knows it.
    banner_ = "Tolvane test server (vsFTPd) " + RandomText(12);
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        const quint16 port = FreePort(QHostAddress(Address()));
        if (port == 0) {
            startError_ = "no free port on " + Address();
            return;
        }
        bool retry = false;
        if (Launch(port, &retry)) {
            port_ = port;
            return;
        }
        if (!retry)
            return;
    }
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
    const auto set = [&lines](const QString& key, const QString& value) { lines << key + "=" + value; };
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
    set("secure_chroot_dir", base_.filePath("empty"));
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
    set("vsftpd_log_file", base_.filePath("vsftpd.log"));
    set("log_ftp_protocol", "YES");
    set("syslog_enable", "NO");
    set("dirmessage_enable", "NO");
    return (lines.join('\n') + '\n').toUtf8();
}

bool VsftpdServer::Launch(quint16 port, bool* retry)
{
    QFile config(ConfigPath());
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(Config(port)) < 0) {
        startError_ = "cannot write " + ConfigPath();
        return false;
    }
    config.close();
    const QString outPath = base_.filePath("vsftpd.out");
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(outPath);
    // The listener dies with the test process, should that be killed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // vsftpd writes why it gives up ("500 OOPS: could not bind ...") to descriptor 0, the
    // client's side before any client is there, so that descriptor is made the output file.
    process_.start(QStringLiteral("/bin/sh"),
                   {"-c", "exec 0>&1; exec \"$0\" \"$1\"", kVsftpd, ConfigPath()});
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        startError_ = "cannot start " + kVsftpd + ": " + process_.errorString();
        return false;
    }
    const auto output = [&outPath] {
        QFile out(outPath);
        return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()).trimmed() : QString();
    };
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(50)) {
            // Most likely another process took the port between the probe and vsftpd's bind
            // ("could not bind"); every early end is tried again on another port, a bounded
            // number of times, and the last reason is kept for the failure.
            *retry = true;
            startError_ = QStringLiteral("vsftpd ended at once (exit status %1): ")
                              .arg(process_.exitCode()) +
                          output();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(Address()), port);
        if (!probe.waitForConnected(200))
            continue;
        QByteArray greeting;
        while (!greeting.contains('\n') && probe.waitForReadyRead(2000))
            greeting += probe.readAll();
        if (greeting.startsWith("220 " + banner_.toUtf8()))
            return true;
    }
    startError_ = "vsftpd did not greet within the time: " + output();
    Stop();
    return false;
}

void VsftpdServer::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // Each session is a session leader of its own below the listener, so a signal to the
    // listener's group misses it. Collected while the listener still lives, so that no pid
    // can have been reused meanwhile; a session may not outlive the user it runs as.
    const pid_t listener = pid_t(process_.processId());
    for (const pid_t pid : Descendants(listener))
        ::kill(pid, SIGKILL);
    ::kill(listener, SIGTERM);
    if (!process_.waitForFinished(5000)) {
        ::kill(listener, SIGKILL);
        process_.waitForFinished(5000);
    }
}

namespace {

// The processes directly below root.
QList<pid_t> Children(pid_t root)
{
    QList<pid_t> all = Descendants(root);
    QSet<pid_t> deeper;
    for (const pid_t pid : all)
        for (const pid_t below : Descendants(pid))
            deeper.insert(below);
    QList<pid_t> out;
    for (const pid_t pid : all)
        if (!deeper.contains(pid))
            out << pid;
    return out;
}

} // namespace

int VsftpdServer::SessionCount() const
{
    if (process_.state() == QProcess::NotRunning)
        return 0;
    return int(Children(pid_t(process_.processId())).size());
}

bool VsftpdServer::KillOneSession()
{
    if (process_.state() == QProcess::NotRunning)
        return false;
    const QList<pid_t> sessions = Children(pid_t(process_.processId()));
    if (sessions.isEmpty())
        return false;
    const pid_t session = sessions.last();
    for (const pid_t pid : Descendants(session))
        ::kill(pid, SIGKILL);
    ::kill(session, SIGKILL);
    return true;
}

QString VsftpdServer::Log() const
{
    QFile log(base_.filePath("vsftpd.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool VsftpdServer::WaitForLog(const QString& text, int occurrences, int timeoutMs) const
{
    // The log is a file, not an event source: a ticking timer makes the wait look again.
    QTimer tick;
    tick.start(20);
    return WaitUntil([&] { return Log().count(text) >= occurrences; }, timeoutMs);
}
