// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QSslCertificate>
#include <QString>

// A server certificate in the words a person checks it by before trusting it.
struct CertificateDescription {
    QString subject;   // whom it names: common name, organisation
    QString issuer;    // who signed it; the same as the subject for a self-signed one
    QString validFrom; // "2026-12-26 04:00:00 UTC"
    QString validUntil;
    QString sha256; // "AB:CD:...", as `openssl x509 -fingerprint -sha256` prints it
    bool selfSigned = false;
};

CertificateDescription DescribeCertificate(const QSslCertificate& certificate);

// The TrustedCertificate value that pins exactly this certificate: "sha256:AB:CD:...".
QString TrustedCertificateValue(const QSslCertificate& certificate);

// Why a certificate other than the pinned one is refused: it changed since it was trusted,
// the two fingerprints ("AB:CD:..." or without colons), and how to trust the new one on
// purpose. It is never offered on its own.
QString ChangedCertificateText(const QString& pinned, const QString& offered);
