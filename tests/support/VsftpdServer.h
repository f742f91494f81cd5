// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ServerProcess.h"
#include "TestAccount.h"
#include "TestCertificate.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

// A real TLS FTP server for the tests: Debian's vsftpd, run in the foreground with a
// configuration file of its own, on 127.0.0.1 (or ::1) on a free port. By default it speaks
// explicit FTPS only: AUTH TLS before the login, PROT P for every data connection, and a data
// connection must resume the control connection's TLS session, as vsftpd demands out of the
// box. The certificate is self-signed, made afresh for the host the options name. The
// constructor returns once the server greets; the destructor stops it and every session.
//
// vsftpd logs local accounts in through PAM and then switches to them, so the fixture runs as
// root only: it creates a user of its own (random password) whose home, the served tree, is a
// fresh temporary directory, and deletes the user again. Where the machine cannot run it (not
// root, vsftpd or openssl missing, no ::1), MaySkip() says so, except on CI, where every
// reason is a failure: use VSFTPD_REQUIRED at the top of a test.
class VsftpdServer : public ServerProcess {
public:
    struct Options {
        // false: a plain FTP server without TLS (ssl_enable=NO): AUTH TLS is refused.
        bool tls = true;
        // Listen on ::1 instead of 127.0.0.1.
        bool ipv6 = false;
        // The single name the certificate is made for: a DNS name, or an address (then an IP
        // entry). Another name than the one a client connects to makes it a wrong-host cert.
        QString certificateHost = QStringLiteral("localhost");
        // When set, every PASV reply names this address instead of the server's own, as a
        // server behind NAT that is set up wrongly does. The data connection still works
        // from the control connection's address.
        QString pasvAddress;
        // When not 0, every transfer goes at no more than this many bytes a second.
        int maxBytesPerSecond = 0;
        // When not 0, passive data connections take only this many ports, from a free range:
        // sessions that ask for more at once are killed by vsftpd ("500 OOPS").
        int passivePorts = 0;
        // When not 0, vsftpd turns away the connections of one address beyond this many (421).
        int maxPerAddress = 0;
    };

    VsftpdServer();
    explicit VsftpdServer(Options options);
    ~VsftpdServer();

    QString Address() const
    {
        return options_.ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    }
    // The FTPHost setting for the server's address: "127.0.0.1:<port>" or "[::1]:<port>".
    QString Host() const;
    // The same through the name "localhost", which the default certificate names.
    QString NamedHost() const { return QStringLiteral("localhost:%1").arg(port_); }

    // The served tree: the login directory, which is also the session's root ("/").
    QString Root() const { return BasePath("home"); }
    QString Path(const QString& relative) const { return Root() + "/" + relative; }
    QString User() const { return user_; }
    // The first port of Options::passivePorts (0 without).
    quint16 FirstPassivePort() const { return firstPassivePort_; }
    QString Password() const { return password_; }

    bool Tls() const { return options_.tls; }
    // Empty for the plain server.
    QString CertificatePath() const
    {
        return certificate_ ? certificate_->CertificatePath() : QString();
    }
    // "AB:CD:..." as `openssl x509 -noout -fingerprint -sha256` prints it; the setting's form
    // is "sha256:" followed by it.
    QString Fingerprint() const { return certificate_ ? certificate_->Fingerprint() : QString(); }
    QString ConfigPath() const { return BasePath("vsftpd.conf"); }

    // Ends one session as a crash of its process would: the session's processes (one below
    // the listener, with what it forked) get SIGKILL, and its connections close without a
    // word. False when no session runs.
    bool KillOneSession();
    int SessionCount() const;

    // Log() is vsftpd's own log: every command and reply (passwords masked), TLS details and
    // transfers. The start-up check shows in it as one connection that only got the greeting.

private:
    void Start();
    bool MachineCanRun();
    bool CreateUser();
    void DeleteUser();
    QByteArray Config(quint16 port) const;
    // false with startError_ set, or true; *retry when the port was taken meanwhile.
    bool Launch(quint16 port, bool* retry);

    // The private directory holds home (served), the empty chroot, certificate, config and log.
    Options options_;
    quint16 firstPassivePort_ = 0;
    std::unique_ptr<TestCertificate> certificate_;
    QString banner_; // unique per server, so the start-up check knows it reached this one
    QString user_;
    QString password_;
    TestAccount account_{QStringLiteral("tolvane-ftp-")};
};

#define VSFTPD_REQUIRED(server) SERVER_REQUIRED(server)
