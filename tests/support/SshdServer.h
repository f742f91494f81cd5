// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ServerProcess.h"
#include "TestAccount.h"
#include <QString>
#include <gtest/gtest.h>

// A real SFTP server for the tests: OpenSSH's sshd in the foreground on 127.0.0.1 on a free
// port, with a host key of its own (made by ssh-keygen for this server alone) and a
// configuration of its own: SFTP only (internal-sftp, forced), one user, who may log in with
// the fixture's client key or its password and with nothing else. The constructor returns once
// the server greets; the destructor stops it and every session. Log() is sshd's own log
// (LogLevel VERBOSE: logins, refusals, sftp requests).
//
// sshd switches to the user it logs in, so the fixture runs as root only: it creates a user of
// its own (random password) whose home, the served tree, is a fresh temporary directory, and
// deletes it again. Where the machine cannot run it (not root, sshd or ssh-keygen missing),
// MaySkip() says so, except on CI, where every reason is a failure: use SSHD_REQUIRED at the
// top of a test.
class SshdServer : public ServerProcess {
public:
    SshdServer();
    ~SshdServer();

    QString Address() const { return QStringLiteral("127.0.0.1"); }
    QString User() const { return user_; }
    QString Password() const { return password_; }
    // The login directory, where relative paths start.
    QString Root() const { return BasePath("home"); }
    QString Path(const QString& relative) const { return Root() + "/" + relative; }
    // A private key without passphrase that the server takes for the user.
    QString ClientKeyPath() const { return BasePath("client/id_ed25519"); }
    // The fingerprint of the server's host key as `ssh-keygen -lf` prints it ("SHA256:...").
    QString HostKeyFingerprint() const { return hostKeyFingerprint_; }
    // A known_hosts line naming this server ("[127.0.0.1]:port") with the public key in the
    // given .pub file; the server's own key when none is given.
    QString KnownHostsLine(const QString& publicKeyPath = QString()) const;
    // Lets the key in publicKeyPath (a .pub file) log the user in too.
    bool AuthorizeKey(const QString& publicKeyPath);
    // Makes a private key (ed25519) at path, with path.pub beside it; false with the reason.
    static bool MakeKey(const QString& path, const QString& passphrase, QString* error);

    // Kills the server and every session at once, as a crash or a pulled cable would, so that a
    // client is left with a dead connection.
    void Kill();
    // Stops (SIGSTOP) every session, so that a client waits for replies that do not come;
    // Kill() or the destructor ends them.
    void Freeze();

private:
    void Start();
    bool MachineCanRun();
    bool MakeKeys();
    bool CreateUser();
    void DeleteUser();
    QByteArray Config(quint16 port) const;
    bool Launch(quint16 port, bool* retry);

    // The private directory holds home (served), the keys, the config, the pid file and the log.
    QString user_;
    QString password_;
    TestAccount account_{QStringLiteral("tolvane-sftp-")};
    QString hostKeyFingerprint_;
};

#define SSHD_REQUIRED(server) SERVER_REQUIRED(server)
