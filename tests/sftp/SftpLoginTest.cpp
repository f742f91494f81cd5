// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "RunTool.h"
#include "SftpServerFixture.h"
#include "TraceCapture.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QProcess>
#include <QThread>

using Login = SftpClient::Login;

namespace {

// An ssh-agent of the test's own on its own socket, holding the keys added to it; its
// SSH_AUTH_SOCK is the process's while it lives.
class TestAgent {
public:
    // Waits until the agent has made its socket, so a key can be added right after construction.
    // The option -D keeps the agent in the foreground as a child of this process, which lets the
    // destructor end it.
    explicit TestAgent(const QString& socketPath)
        : socket_(socketPath), previous_(qgetenv("SSH_AUTH_SOCK"))
    {
        agent_.setProcessChannelMode(QProcess::MergedChannels);
        agent_.start(QStringLiteral("/usr/bin/ssh-agent"), {"-D", "-a", socket_});
        const QDeadlineTimer deadline(10000);
        // The wait ends when the socket appears, after ten seconds, or as soon as the agent has
        // exited. In the last two cases the socket is absent and IsRunning tells the test so.
        while (!QFile::exists(socket_) && !deadline.hasExpired() &&
               agent_.state() != QProcess::NotRunning)
            QThread::msleep(20);
        qputenv("SSH_AUTH_SOCK", socket_.toUtf8());
    }
    ~TestAgent()
    {
        // A null value means the variable was not set before, so it is removed again. One that was
        // set but empty is put back as empty.
        if (previous_.isNull())
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv("SSH_AUTH_SOCK", previous_);
        agent_.kill();
        // Waits for the killed process to end, so that the QProcess member is not destroyed while
        // its child is still running.
        agent_.waitForFinished(5000);
    }
    // Goes by the socket file alone, without asking the agent.
    bool IsRunning() const { return QFile::exists(socket_); }
    // ssh-add takes no socket argument. It finds this agent through SSH_AUTH_SOCK, which the
    // constructor has set.
    ToolRun Add(const QString& keyPath)
    {
        return RunTool(QStringLiteral("/usr/bin/ssh-add"), {keyPath});
    }

private:
    QProcess agent_;
    QString socket_;
    QByteArray previous_;
};

} // namespace

TEST_F(SftpServerTest, UnknownHostKeyEndsTheLoginWithItsFingerprintAndThePinLine)
{
    SSHD_REQUIRED(server);
    Login login = PasswordLogin();
    // PasswordLogin comes with a pin for the server's key, which would let the login through.
    login.hostKeyPin.clear();
    // The case without a file has to come first, since the second pass creates the file.
    for (const bool fileExists : {false, true}) {
        SCOPED_TRACE(fileExists ? "empty known_hosts" : "no known_hosts");
        if (fileExists)
            WriteKnownHosts("");
        SftpClient client;
        const Outcome<> connected = client.Connect(login);
        ASSERT_FALSE(connected);
        EXPECT_TRUE(connected.Reason().contains("not known")) << connected.Reason().toStdString();
        EXPECT_TRUE(
            connected.Reason().contains("[connection] HostKey=" + server.HostKeyFingerprint()))
            << connected.Reason().toStdString();
        EXPECT_FALSE(client.IsConnected());
        // The fingerprint can still be read after the refusal, so a caller can show the key that
        // was offered.
        EXPECT_EQ(client.ServerFingerprint(), server.HostKeyFingerprint());
    }
    // Refused before any login was tried.
    EXPECT_FALSE(server.Log().contains("Accepted password")) << server.Log().toStdString();
}

// Either source is enough by itself. The pin is cleared when known_hosts is tested, and
// known_hosts is empty when the pin is.
TEST_F(SftpServerTest, KnownOrPinnedKeyIsAccepted)
{
    SSHD_REQUIRED(server);
    const struct {
        const char* name;
        bool hashed;
        bool pinned;
    } cases[] = {
        {"known-hosts-plain", false, false},
        {"known-hosts-hashed", true, false},
        {"pin-alone", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Login login = PasswordLogin();
        if (!c.pinned) {
            login.hostKeyPin.clear();
            WriteKnownHosts(server.KnownHostsLine());
            if (c.hashed) {
                // ssh-keygen rewrites the file in place with the host name hashed, so the entry no
                // longer names the host in readable form.
                const ToolRun hashed =
                    RunTool("/usr/bin/ssh-keygen", {"-H", "-f", KnownHostsPath()});
                ASSERT_TRUE(hashed.ok) << hashed.Describe("ssh-keygen -H").toStdString();
                QFile f(KnownHostsPath());
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                // Hashed entries start with this mark. Without the check the case could pass on a
                // plain entry and prove nothing.
                ASSERT_TRUE(f.readAll().startsWith("|1|")) << "the entry was not hashed";
            }
        } else {
            WriteKnownHosts("");
        }
        SftpClient client;
        const Outcome<> connected = client.Connect(login);
        ASSERT_TRUE(connected) << connected.Reason().toStdString();
        EXPECT_TRUE(client.IsConnected());
        // A name for each case keeps a directory from an earlier case from satisfying the check.
        // Looking for it on the server's side shows that the session really works.
        const QString dir = QStringLiteral("in-%1").arg(c.name);
        EXPECT_TRUE(client.MakeDirectory(dir));
        EXPECT_TRUE(QFileInfo(server.Path(dir)).isDir());
    }
}

TEST_F(SftpServerTest, ChangedKeyIsRefusedWithAWarning)
{
    SSHD_REQUIRED(server);
    QString error;
    const QString otherKey = scratch.filePath("other_host_key");
    ASSERT_TRUE(SshdServer::MakeKey(otherKey, QString(), &error)) << error.toStdString();
    const ToolRun print = RunTool("/usr/bin/ssh-keygen", {"-l", "-f", otherKey + ".pub"});
    // The output line has the key's length first and its fingerprint second, so the field with
    // index 1 is the fingerprint.
    const QString otherFingerprint = print.output.section(' ', 1, 1);
    ASSERT_TRUE(otherFingerprint.startsWith("SHA256:"));

    const struct {
        const char* name;
        QString knownHosts;
        QString pin;
        const char* expected;
    } cases[] = {
        // The same key type with another key on record: what a replaced or forged server shows.
        {"known-hosts-holds-another-key",
         server.KnownHostsLine(otherKey + ".pub"),
         {},
         "the known hosts file holds"},
        {"pin-names-another-key", "", otherFingerprint, "HostKey="},
        {"pin-wins-over-known-hosts", server.KnownHostsLine(), otherFingerprint, "HostKey="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteKnownHosts(c.knownHosts);
        Login login = PasswordLogin();
        // Also clears the pin that PasswordLogin sets, which in the first case would accept the
        // server before known_hosts mattered.
        login.hostKeyPin = c.pin;
        SftpClient client;
        const Outcome<> connected = client.Connect(login);
        ASSERT_FALSE(connected);
        EXPECT_TRUE(connected.Reason().startsWith("WARNING: the host key of [127.0.0.1]:"))
            << connected.Reason().toStdString();
        EXPECT_TRUE(connected.Reason().contains(c.expected)) << connected.Reason().toStdString();
        // The message must show the key the server offered now, not only the one on record.
        EXPECT_TRUE(connected.Reason().contains(server.HostKeyFingerprint()));
        // Named as changed, with the way to trust the new key on purpose.
        EXPECT_TRUE(connected.Reason().contains("has changed since it was trusted"));
        EXPECT_TRUE(connected.Reason().contains("then Connect offers the new key"));
        if (!c.pin.isEmpty()) {
            EXPECT_TRUE(connected.Reason().contains("clear Host key in Site settings"));
        }
        EXPECT_FALSE(client.IsConnected());
    }
    // Checked once after all the cases. No login of any sort may have succeeded, so the refusal
    // came before the password could be accepted.
    EXPECT_FALSE(server.Log().contains("Accepted")) << server.Log().toStdString();
}

TEST_F(SftpServerTest, PasswordLoginAndAWrongPasswordNamed)
{
    SSHD_REQUIRED(server);
    // Captures the trace from before the first login, so the check at the end covers both the
    // accepted and the refused attempt.
    TraceCapture trace("tolvane.sftp.debug=true", "tolvane.sftp");
    {
        SftpClient client;
        const Outcome<> connected = client.Connect(PasswordLogin());
        ASSERT_TRUE(connected) << connected.Reason().toStdString();
        EXPECT_TRUE(server.Log().contains("Accepted password for " + server.User()));
    }
    Login wrong = PasswordLogin();
    // Built from the real password so that it surely differs from it. It also contains it, so
    // tracing either one would be noticed.
    wrong.password = "not-" + server.Password();
    SftpClient client;
    const Outcome<> connected = client.Connect(wrong);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.Reason(),
              QStringLiteral("Login as %1 on [127.0.0.1]:%2 refused: the server "
                             "refused the password")
                  .arg(server.User())
                  .arg(server.Port()));
    EXPECT_FALSE(client.IsConnected());
    const QString traced = trace.lines.join('\n');
    EXPECT_TRUE(traced.contains("login with the password: refused")) << traced.toStdString();
    EXPECT_FALSE(traced.contains(server.Password())) << "the password reached the trace";
}

TEST_F(SftpServerTest, KeyFileLoginWithAndWithoutPassphrase)
{
    SSHD_REQUIRED(server);
    QString error;
    const QString locked = scratch.filePath("id_locked");
    ASSERT_TRUE(SshdServer::MakeKey(locked, "open sesame", &error)) << error.toStdString();
    // Only the locked key is added to the server here. The stranger key is valid and readable but
    // never authorized, so its refusal must come from the server.
    ASSERT_TRUE(server.AuthorizeKey(locked + ".pub"));
    const QString stranger = scratch.filePath("id_stranger");
    ASSERT_TRUE(SshdServer::MakeKey(stranger, QString(), &error)) << error.toStdString();

    TraceCapture trace("tolvane.sftp.debug=true", "tolvane.sftp");
    // A missing passphrase and an unreadable file both give PassphraseNeeded. A wrong passphrase
    // gives LoginDenied, because one had been supplied.
    const struct {
        const char* name;
        QString keyFile;
        QString passphrase;
        bool ok;
        const char* says;
        // Only a key file that could not be opened without a passphrase is worth asking one for.
        FailureKind kind;
    } cases[] = {
        {"plain-key", server.ClientKeyPath(), {}, true, "", FailureKind::Other},
        {"passphrase-key", locked, "open sesame", true, "", FailureKind::Other},
        {"wrong-passphrase", locked, "open barley", false, "the passphrase is wrong",
         FailureKind::LoginDenied},
        {"passphrase-missing",
         locked,
         {},
         false,
         "it needs its passphrase",
         FailureKind::PassphraseNeeded},
        {"key-not-authorized",
         stranger,
         {},
         false,
         "the server refused the key of",
         FailureKind::LoginDenied},
        {"no-such-file",
         scratch.filePath("absent"),
         {},
         false,
         "cannot be read",
         FailureKind::PassphraseNeeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Login login = PasswordLogin();
        // Without a password the key file is the only way in, so a success cannot come from
        // falling back to the password.
        login.password.clear();
        login.keyFile = c.keyFile;
        login.passphrase = c.passphrase;
        SftpClient client;
        const Outcome<> connected = client.Connect(login);
        EXPECT_EQ(connected.Ok(), c.ok) << connected.Reason().toStdString();
        // For the accepted cases the expected text is empty, which any reason contains, so this
        // line only tests the refusals.
        EXPECT_TRUE(connected.Reason().contains(c.says)) << connected.Reason().toStdString();
        EXPECT_EQ(connected.Kind(), c.kind);
        EXPECT_EQ(client.IsConnected(), c.ok);
    }
    EXPECT_FALSE(trace.lines.join('\n').contains("sesame")) << "the passphrase reached the trace";
}

// The same login is tried before and after a key is added to the agent. That ties the success to
// the key and the first failure to an agent that has none.
TEST_F(SftpServerTest, AgentLogin)
{
    SSHD_REQUIRED(server);
    TestAgent agent(scratch.filePath("agent.sock"));
    ASSERT_TRUE(agent.IsRunning()) << "ssh-agent did not start";
    Login login = PasswordLogin();
    login.password.clear();
    login.useAgent = true;
    {
        SftpClient client;
        const Outcome<> empty = client.Connect(login);
        ASSERT_FALSE(empty);
        EXPECT_TRUE(empty.Reason().contains("none of the SSH agent's keys"))
            << empty.Reason().toStdString();
    }
    const ToolRun added = agent.Add(server.ClientKeyPath());
    ASSERT_TRUE(added.ok) << added.Describe("ssh-add").toStdString();
    SftpClient client;
    const Outcome<> connected = client.Connect(login);
    ASSERT_TRUE(connected) << connected.Reason().toStdString();
    // The server's own log confirms that a key was used for the login.
    EXPECT_TRUE(server.Log().contains("Accepted publickey for " + server.User()));
}

TEST_F(SftpServerTest, NothingToLogInWithIsSaid)
{
    SSHD_REQUIRED(server);
    Login login = PasswordLogin();
    // The password was the only means this login had, so clearing it leaves nothing to try.
    login.password.clear();
    SftpClient client;
    const Outcome<> connected = client.Connect(login);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(connected.Reason().endsWith("no key file, SSH agent or password to log in with"))
        << connected.Reason().toStdString();
}

// Needs no SSH server, so it runs without the fixture that the other tests use.
TEST(SftpConnect, NoServerIsNamedWithinTheTime)
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port. Closing the probe then leaves a port number on
    // which nothing listens.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Has to be read before the close, as a closed server no longer reports its port.
    const quint16 port = probe.serverPort();
    probe.close();
    SftpClient::Login login;
    login.host = "127.0.0.1";
    login.port = port;
    login.user = "nobody";
    login.password = "x";
    SftpClient client;
    const Outcome<> connected = client.Connect(login);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(connected.Reason().startsWith(
        QStringLiteral("Cannot connect to [127.0.0.1]:%1: ").arg(port)))
        << connected.Reason().toStdString();
    EXPECT_FALSE(client.IsConnected());
    // Using the client after a failed connect must return a failure and not crash.
    EXPECT_FALSE(client.MakeDirectory("x"));
}
