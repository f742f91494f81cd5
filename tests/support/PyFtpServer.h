// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ServerProcess.h"
#include "TestCertificate.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A real FTP server for the tests: pyftpdlib, run with the system's Python, on 127.0.0.1 on a
// free port, serving a fresh temporary directory to one user with full rights. Optionally a
// subdirectory is readable only, so that a STOR into it is refused; optionally it speaks
// explicit FTPS only, with a self-signed certificate for "localhost" made for it (TLS needs
// python3-openssl). The constructor returns once the server listens; the destructor stops it.
// Log() is the server's own log (every command and reply).
class PyFtpServer : public ServerProcess {
public:
    struct Options {
        QString user = QStringLiteral("tolvane");
        QString password = QStringLiteral("s3cret-pw");
        // When set, this subdirectory of the root exists and may be listed and read only.
        QString readOnlyDir;
        // When set, the server serves this directory instead of a fresh one (a restart).
        QString root;
        // AUTH TLS before the login and PROT P before any transfer, or the server refuses.
        bool tls = false;
        // When not 0, each upload is taken in at no more than this many bytes a second
        // (plain FTP only).
        int receiveBytesPerSecond = 0;
        // RNTO onto a name that exists is refused with 550, as some servers do.
        bool refuseRenameOver = false;
        // Names are found without regard to case, as on a Windows host.
        bool foldCase = false;
    };

    PyFtpServer();
    explicit PyFtpServer(Options options);
    ~PyFtpServer();

    QString Root() const { return options_.root.isEmpty() ? root_.path() : options_.root; }
    QString Path(const QString& relative) const { return Root() + "/" + relative; }
    QString User() const { return options_.user; }
    QString Password() const { return options_.password; }
    // "127.0.0.1:<port>", the form of the FTPHost setting.
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }
    // The same through the name "localhost", which the certificate names.
    QString NamedHost() const { return QStringLiteral("localhost:%1").arg(Port()); }
    // With tls: the certificate, and its SHA-256 fingerprint as `openssl x509 -noout
    // -fingerprint -sha256` prints it ("AB:CD:..."); empty otherwise.
    QString CertificatePath() const
    {
        return certificate_ ? certificate_->CertificatePath() : QString();
    }
    QString Fingerprint() const { return certificate_ ? certificate_->Fingerprint() : QString(); }
    // pyftpdlib can lose a new session that arrives while an old one is still being torn
    // down; a test that reconnects at once waits for the server to finish the old one first.
    bool WaitForSessionsClosed(int sessions, int timeoutMs = 10000) const
    {
        return WaitForLog(QStringLiteral("FTP session closed"), sessions, timeoutMs);
    }

private:
    void Start();

    // The log and the certificate are kept in the private directory, outside the served tree,
    // so listings never show them.
    Options options_;
    QTemporaryDir root_;
    std::unique_ptr<TestCertificate> certificate_;
};
