// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// A self-signed certificate and its private key for a TLS test server, made by the openssl
// command in a directory the caller owns. The certificate names one host: a DNS name, or an
// IP address (then as an IP entry, so that clients which check the address accept it).
class TestCertificate {
public:
    TestCertificate(const QString& directory, const QString& host);

    bool IsValid() const { return error_.isEmpty(); }
    // Why the certificate could not be made, with what openssl printed.
    QString Error() const { return error_; }

    QString Host() const { return host_; }
    QString CertificatePath() const { return certificatePath_; }
    QString KeyPath() const { return keyPath_; }
    // The SHA-256 fingerprint exactly as `openssl x509 -noout -fingerprint -sha256` prints it
    // after the "=": upper-case hex pairs joined by colons.
    QString Fingerprint() const { return fingerprint_; }

private:
    QString host_;
    QString certificatePath_;
    QString keyPath_;
    QString fingerprint_;
    QString error_;
};
