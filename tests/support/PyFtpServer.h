// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "TestCertificate.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A real FTP server for the tests: pyftpdlib, run with the system's Python, on 127.0.0.1 on a
// free port, serving a fresh temporary directory to one user with full rights. Optionally a
// subdirectory is readable only, so that a STOR into it is refused; optionally it speaks
// explicit FTPS only, with a self-signed certificate for "localhost" made for it (TLS needs
// python3-openssl). The constructor returns once the server listens; the destructor stops it.
class PyFtpServer {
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
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    bool IsRunning() const { return port_ != 0; }
    // Why the server did not start, with what it printed.
    QString StartError() const { return startError_; }

    QString Root() const { return options_.root.isEmpty() ? root_.path() : options_.root; }
    QString Path(const QString& relative) const { return Root() + "/" + relative; }
    quint16 Port() const { return port_; }
    QString User() const { return options_.user; }
    QString Password() const { return options_.password; }
    // "127.0.0.1:<port>", the form of the FTPHost setting.
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // The same through the name "localhost", which the certificate names.
    QString NamedHost() const { return QStringLiteral("localhost:%1").arg(port_); }
    // With tls: the certificate, and its SHA-256 fingerprint as `openssl x509 -noout
    // -fingerprint -sha256` prints it ("AB:CD:..."); empty otherwise.
    QString CertificatePath() const { return certificate_ ? certificate_->CertificatePath() : QString(); }
    QString Fingerprint() const { return certificate_ ? certificate_->Fingerprint() : QString(); }
    // The server's own log so far (every command and reply), for failure messages.
    QString Log() const;
    // Waits (in the event loop) until the log holds text at least occurrences times.
    bool WaitForLog(const QString& text, int occurrences, int timeoutMs = 10000) const;
    // pyftpdlib can lose a new session that arrives while an old one is still being torn
    // down; a test that reconnects at once waits for the server to finish the old one first.
    bool WaitForSessionsClosed(int sessions, int timeoutMs = 10000) const
    {
        return WaitForLog(QStringLiteral("FTP session closed"), sessions, timeoutMs);
    }

private:
    void Start();

    Options options_;
    QTemporaryDir root_;
    QTemporaryDir logDir_; // outside the served tree, so listings never show the log
    std::unique_ptr<TestCertificate> certificate_; // made in logDir_, outside the tree too
    QProcess process_;
    quint16 port_ = 0;
    QString startError_;
};
