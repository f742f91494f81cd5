// SPDX-License-Identifier: GPL-3.0-or-later
#include "SshdServer.h"

#include "ProcessTree.h"
#include "RunTool.h"
#include "TestAccount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kSshKeygen = QStringLiteral("/usr/bin/ssh-keygen");
// sshd refuses to start without its privilege separation directory.
const QString kPrivsepDir = QStringLiteral("/run/sshd");

constexpr int kLaunchAttempts = 5;
constexpr int kStartTimeoutMs = 10000;


quint16 FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}


QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

SshdServer::SshdServer()
{
    Start();
}

SshdServer::~SshdServer()
{
    Stop();
    DeleteUser();
}

bool SshdServer::MachineCanRun()
{
    const auto cannot = [this](const QString& why) {
        machineCannot_ = true;
        startError_ = why;
        return false;
    };
    if (::geteuid() != 0)
        return cannot("sshd needs root: it switches to the user it logs in, and the fixture "
                      "creates one (the tests run as root on CI)");
    for (const QString& tool : QStringList{kSshd, kSshKeygen} + TestAccount::Tools())
        if (!QFile::exists(tool))
            return cannot(tool + " is missing (scripts/setup.sh installs openssh-server)");
    return true;
}

void SshdServer::Start()
{
    if (!MachineCanRun())
        return;
    if (!base_.isValid()) {
        startError_ = QStringLiteral("no temporary directory");
        return;
    }
    // The user must reach its home below the base.
    QFile::setPermissions(base_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::ExeOther);
    QDir(base_.path()).mkpath("home");
    QDir(base_.path()).mkpath("client");
    QDir().mkpath(kPrivsepDir);
    if (!MakeKeys() || !CreateUser())
        return;
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        const quint16 port = FreePort();
        if (port == 0) {
            startError_ = "no free port on 127.0.0.1";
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

bool SshdServer::MakeKey(const QString& path, const QString& passphrase, QString* error)
{
    QFile::remove(path);
    QFile::remove(path + ".pub");
    const ToolRun made = RunTool(kSshKeygen, {"-q", "-t", "ed25519", "-N", passphrase, "-C",
                                              "tolvane-test", "-f", path});
    if (!made.ok && error)
        *error = made.Describe("ssh-keygen");
    return made.ok;
}

bool SshdServer::MakeKeys()
{
    const QString hostKey = base_.filePath("ssh_host_ed25519_key");
    if (!MakeKey(hostKey, QString(), &startError_) || !MakeKey(ClientKeyPath(), QString(), &startError_))
        return false;
    const ToolRun print = RunTool(kSshKeygen, {"-l", "-E", "sha256", "-f", hostKey + ".pub"});
    // "256 SHA256:... comment (ED25519)"
    hostKeyFingerprint_ = print.output.section(' ', 1, 1);
    if (!print.ok || !hostKeyFingerprint_.startsWith("SHA256:")) {
        startError_ = print.Describe("ssh-keygen -l");
        return false;
    }
    QFile authorized(base_.filePath("authorized_keys"));
    if (!authorized.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    authorized.close();
    return AuthorizeKey(ClientKeyPath() + ".pub");
}

bool SshdServer::AuthorizeKey(const QString& publicKeyPath)
{
    const QString line = ReadText(publicKeyPath).trimmed();
    QFile authorized(base_.filePath("authorized_keys"));
    if (line.isEmpty() || !authorized.open(QIODevice::Append))
        return false;
    authorized.write((line + "\n").toUtf8());
    return true;
}

QString SshdServer::KnownHostsLine(const QString& publicKeyPath) const
{
    const QString key = ReadText(publicKeyPath.isEmpty() ? base_.filePath("ssh_host_ed25519_key.pub")
                                                         : publicKeyPath)
                            .trimmed();
    // "type base64 comment": the entry takes type and key.
    return QStringLiteral("[%1]:%2 %3 %4\n").arg(Address()).arg(port_).arg(key.section(' ', 0, 0), key.section(' ', 1, 1));
}

bool SshdServer::CreateUser()
{
    if (const Outcome<> made = account_.Create(Root(), "Tolvane test SFTP user"); !made) {
        startError_ = made.Reason();
        return false;
    }
    user_ = account_.Name();
    password_ = account_.Password();
    return true;
}

void SshdServer::DeleteUser()
{
    account_.Delete();
}

QByteArray SshdServer::Config(quint16 port) const
{
    QStringList lines;
    const auto set = [&lines](const QString& key, const QString& value) { lines << key + " " + value; };
    set("ListenAddress", QStringLiteral("%1:%2").arg(Address()).arg(port));
    set("HostKey", base_.filePath("ssh_host_ed25519_key"));
    set("PidFile", base_.filePath("sshd.pid"));
    // The fixture's user only, with its key or its password, and SFTP only.
    set("AllowUsers", user_);
    set("AuthorizedKeysFile", base_.filePath("authorized_keys"));
    set("PubkeyAuthentication", "yes");
    set("PasswordAuthentication", "yes");
    set("PermitEmptyPasswords", "no");
    set("KbdInteractiveAuthentication", "no");
    set("HostbasedAuthentication", "no");
    set("GSSAPIAuthentication", "no");
    set("PermitRootLogin", "no");
    // The password is checked against the shadow file by sshd itself: no PAM rules apply.
    set("UsePAM", "no");
    // The temporary directories are not laid out as a real home would be.
    set("StrictModes", "no");
    set("Subsystem", "sftp internal-sftp");
    set("ForceCommand", "internal-sftp");
    set("AllowTcpForwarding", "no");
    set("AllowAgentForwarding", "no");
    set("AllowStreamLocalForwarding", "no");
    set("X11Forwarding", "no");
    set("PermitTunnel", "no");
    set("PermitTTY", "no");
    set("PermitUserRC", "no");
    set("UseDNS", "no");
    set("MaxAuthTries", "10");
    set("MaxStartups", "100");
    set("LoginGraceTime", "30");
    set("LogLevel", "VERBOSE");
    return (lines.join('\n') + '\n').toUtf8();
}

bool SshdServer::Launch(quint16 port, bool* retry)
{
    const QString configPath = base_.filePath("sshd_config");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(Config(port)) < 0) {
        startError_ = "cannot write " + configPath;
        return false;
    }
    config.close();
    const QString logPath = base_.filePath("sshd.log");
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(logPath, QIODevice::Append);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -D: in the foreground, as the fixture's child; -e: the log to standard error.
    process_.start(kSshd, {"-D", "-e", "-f", configPath});
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        startError_ = "cannot start " + kSshd + ": " + process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(50)) {
            *retry = Log().contains("Address already in use");
            startError_ = QStringLiteral("sshd ended at once (exit status %1): ").arg(process_.exitCode()) +
                          Log().trimmed();
            return false;
        }
        if (!Log().contains(QStringLiteral("Server listening on %1 port %2").arg(Address()).arg(port)))
            continue;
        // The greeting proves that this sshd, not another, answers on the port.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(Address()), port);
        if (!probe.waitForConnected(1000))
            continue;
        QByteArray greeting;
        while (!greeting.contains('\n') && probe.waitForReadyRead(2000))
            greeting += probe.readAll();
        if (greeting.startsWith("SSH-2.0-OpenSSH"))
            return true;
    }
    startError_ = "sshd did not greet within the time: " + Log();
    Stop();
    return false;
}

void SshdServer::Kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    const pid_t listener = pid_t(process_.processId());
    for (const pid_t pid : Descendants(listener))
        ::kill(pid, SIGKILL);
    ::kill(listener, SIGKILL);
    process_.waitForFinished(5000);
}

void SshdServer::Freeze()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    for (const pid_t pid : Descendants(pid_t(process_.processId())))
        ::kill(pid, SIGSTOP);
}

void SshdServer::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // Sessions are collected while the listener still lives, so that no pid can have been
    // reused meanwhile; a session may not outlive the user it runs as.
    Kill();
}

QString SshdServer::Log() const
{
    return ReadText(base_.filePath("sshd.log"));
}
