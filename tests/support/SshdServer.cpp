// SPDX-License-Identifier: GPL-3.0-or-later
#include "SshdServer.h"

#include "ProcessTree.h"
#include "RunTool.h"
#include "TestAccount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>

namespace {

// Runs a private OpenSSH server for one fixture object. The constructor goes through Start: check
// the machine, prepare the directories, make the keys, create the account, then let
// StartOnFreePort call Launch for each port tried. Each step needs the results of those before it,
// and the first failure ends the start with its reason in startError_. Keys, configuration and log
// share the base class's private directory. On the way out the processes are stopped before the
// account is deleted.
const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kSshKeygen = QStringLiteral("/usr/bin/ssh-keygen");
// sshd refuses to start without its privilege separation directory.
const QString kPrivsepDir = QStringLiteral("/run/sshd");

// Applies to each port tried, not to the whole start, because Launch sets a new deadline every
// time.
constexpr int kStartTimeoutMs = 10000;

// A file that cannot be opened reads as empty text, which AuthorizeKey treats as no key.
QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

SshdServer::SshdServer() : ServerProcess(QStringLiteral("sshd.log"))
{
    Start();
}

// The stop belongs in this body: members are destroyed before the base class, so account_ would
// otherwise delete the user while sessions still ran.
SshdServer::~SshdServer()
{
    // Sessions first: a session may not outlive the user it runs as.
    StopAll(SIGKILL);
    DeleteUser();
}

// Checks for root before looking for tools, so that a run without root reports that reason first.
// Either failure is recorded as the machine's, which is what lets a test skip.
bool SshdServer::MachineCanRun()
{
    if (::geteuid() != 0)
        return Cannot("sshd needs root: it switches to the user it logs in, and the fixture "
                      "creates one (the tests run as root on CI)");
    return HasTools(QStringList{kSshd, kSshKeygen} + TestAccount::Tools(),
                    "scripts/setup.sh installs openssh-server");
}

void SshdServer::Start()
{
    if (!MachineCanRun())
        return;
    if (!BaseIsValid()) {
        Fail("no temporary directory");
        return;
    }
    // The user must reach its home below the base.
    QFile::setPermissions(BaseDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther);
    // The home must exist before CreateUser, which hands its ownership to the new account.
    QDir(BaseDir()).mkpath("home");
    QDir(BaseDir()).mkpath("client");
    QDir().mkpath(kPrivsepDir);
    // The keys come first, so a failure there leaves no account behind.
    if (!MakeKeys() || !CreateUser())
        return;
    StartOnFreePort(QHostAddress(Address()),
                    [this](quint16 port, bool* retry) { return Launch(port, retry); });
}

bool SshdServer::MakeKey(const QString& path, const QString& passphrase, QString* error)
{
    // ssh-keygen asks before it overwrites a key file, so old files are removed to keep the run
    // from stopping at a question.
    QFile::remove(path);
    QFile::remove(path + ".pub");
    const ToolRun made = RunTool(
        kSshKeygen, {"-q", "-t", "ed25519", "-N", passphrase, "-C", "tolvane-test", "-f", path});
    if (!made.ok && error)
        *error = made.Describe("ssh-keygen");
    return made.ok;
}

bool SshdServer::MakeKeys()
{
    const QString hostKey = BasePath("ssh_host_ed25519_key");
    if (!MakeKey(hostKey, QString(), &startError_) ||
        !MakeKey(ClientKeyPath(), QString(), &startError_))
        return false;
    // Asks ssh-keygen for the fingerprint, so that tests compare with a value worked out apart
    // from the client. The second field is taken: "256 SHA256:abc comment (ED25519)" gives
    // "SHA256:abc".
    const ToolRun print = RunTool(kSshKeygen, {"-l", "-E", "sha256", "-f", hostKey + ".pub"});
    // "256 SHA256:... comment (ED25519)"
    hostKeyFingerprint_ = print.output.section(' ', 1, 1);
    if (!print.ok || !hostKeyFingerprint_.startsWith("SHA256:")) {
        startError_ = print.Describe("ssh-keygen -l");
        return false;
    }
    // Creates the file empty, because AuthorizeKey only appends to it.
    QFile authorized(BasePath("authorized_keys"));
    if (!authorized.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    authorized.close();
    return AuthorizeKey(ClientKeyPath() + ".pub");
}

// Adds a line and leaves the earlier keys valid. sshd reads this file at login, so a key added
// while the server runs counts from the next login on. An empty or unreadable public key is
// refused with false.
bool SshdServer::AuthorizeKey(const QString& publicKeyPath)
{
    const QString line = ReadText(publicKeyPath).trimmed();
    QFile authorized(BasePath("authorized_keys"));
    if (line.isEmpty() || !authorized.open(QIODevice::Append))
        return false;
    authorized.write((line + "\n").toUtf8());
    return true;
}

QString SshdServer::KnownHostsLine(const QString& publicKeyPath) const
{
    const QString key =
        ReadText(publicKeyPath.isEmpty() ? BasePath("ssh_host_ed25519_key.pub") : publicKeyPath)
            .trimmed();
    // "type base64 comment": the entry takes type and key.
    return QStringLiteral("[%1]:%2 %3 %4\n")
        .arg(Address())
        .arg(port_)
        .arg(key.section(' ', 0, 0), key.section(' ', 1, 1));
}

// Copies name and password only on success; Config later writes the name into AllowUsers, so this
// has to run before Launch.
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
    const auto set = [&lines](const QString& key, const QString& value) {
        lines << key + " " + value;
    };
    set("ListenAddress", QStringLiteral("%1:%2").arg(Address()).arg(port));
    set("HostKey", BasePath("ssh_host_ed25519_key"));
    set("PidFile", BasePath("sshd.pid"));
    // The fixture's user only, with its key or its password, and SFTP only.
    set("AllowUsers", user_);
    set("AuthorizedKeysFile", BasePath("authorized_keys"));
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

// Writes the configuration anew for this port, starts sshd and polls until it greets, ends or runs
// out of time. retry is set only when sshd ended by itself, and is true if the log speaks of a
// port in use.
bool SshdServer::Launch(quint16 port, bool* retry)
{
    const QString configPath = BasePath("sshd_config");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(Config(port)) < 0)
        return Fail("cannot write " + configPath);
    config.close();
    // -D: in the foreground, as the fixture's child; -e: the log to standard error.
    if (!StartProcess(kSshd, {"-D", "-e", "-f", configPath}, BasePath("sshd.log"),
                      QIODevice::Append))
        return false;
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // The wait of up to 50 ms is also the pause between two looks at the log.
        if (Ended(50)) {
            *retry = Log().contains("Address already in use");
            return Fail(QStringLiteral("sshd ended at once (exit status %1): ").arg(ExitCode()) +
                        Log().trimmed());
        }
        // The log is appended to across attempts, so the port is part of the text looked for: a
        // line from an earlier port does not match.
        if (!Log().contains(
                QStringLiteral("Server listening on %1 port %2").arg(Address()).arg(port)))
            continue;
        // The greeting proves that this sshd, not another, answers on the port.
        if (Greeting(QHostAddress(Address()), port, 1000).startsWith("SSH-2.0-OpenSSH"))
            return true;
    }
    Fail("sshd did not greet within the time: " + Log());
    // Here sshd may still be running, unlike in the branch where it ended, so it is killed before
    // the start is given up.
    StopAll(SIGKILL);
    return false;
}

// SIGKILL also ends processes that Freeze has stopped, which would not act on a gentler signal
// until continued.
void SshdServer::Kill()
{
    StopAll(SIGKILL);
}

// A stopped process keeps its sockets open, so the client sees silence and not a closed
// connection. Without a running listener there is no pid to start from, and nothing is done.
void SshdServer::Freeze()
{
    if (!ProcessRuns())
        return;
    for (const pid_t pid : Descendants(pid_t(ListenerPid())))
        ::kill(pid, SIGSTOP);
}
