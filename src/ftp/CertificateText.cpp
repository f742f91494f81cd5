// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/CertificateText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>

namespace {

// Joins the fields that are present, in a fixed order: common name "a.example" and country "NL"
// without an organisation give "a.example, NL".
QString NameText(const QSslCertificate& certificate, bool issuer)
{
    const auto info = [&](QSslCertificate::SubjectInfo field) {
        // A name may hold the same field more than once, so Qt returns a list.
        return (issuer ? certificate.issuerInfo(field) : certificate.subjectInfo(field)).join(", ");
    };
    QStringList parts;
    for (const auto field : {QSslCertificate::CommonName, QSslCertificate::Organization,
                             QSslCertificate::OrganizationalUnitName, QSslCertificate::CountryName})
        if (const QString text = info(field); !text.isEmpty())
            parts << text;
    // With none of the four fields present, Qt's display name stands in.
    if (parts.isEmpty())
        return issuer ? certificate.issuerDisplayName() : certificate.subjectDisplayName();
    return parts.join(", ");
}

// The time is converted before the literal UTC is added: 14:00 at +02:00 reads 12:00:00 UTC. An
// invalid date gives an empty text.
QString UtcText(const QDateTime& when)
{
    return when.isValid() ? when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
                          : QString();
}

} // namespace

CertificateDescription DescribeCertificate(const QSslCertificate& certificate)
{
    CertificateDescription d;
    // A null certificate leaves every text empty and selfSigned false.
    if (certificate.isNull())
        return d;
    d.subject = NameText(certificate, false);
    d.issuer = NameText(certificate, true);
    d.validFrom = UtcText(certificate.effectiveDate());
    d.validUntil = UtcText(certificate.expiryDate());
    // The digest's 32 bytes become 64 hex digits with 31 colons between the pairs, 95 characters
    // in all.
    d.sha256 =
        QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    d.selfSigned = certificate.isSelfSigned();
    return d;
}

QString TrustedCertificateValue(const QSslCertificate& certificate)
{
    return "sha256:" + DescribeCertificate(certificate).sha256;
}

namespace {

// Colons are removed before the digits are paired again, so "ab:cd" and "abcd" both give "AB:CD".
QString WithColons(const QString& fingerprint)
{
    QString hex = fingerprint;
    hex.remove(':');
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs << hex.mid(i, 2).toUpper();
    return pairs.join(':');
}

} // namespace

QString ChangedCertificateText(const QString& pinned, const QString& offered)
{
    // Both fingerprints take the same form here, so a person can compare them pair by pair.
    return QStringLiteral("the server's certificate has changed since it was trusted: trusted "
                          "sha256:%1, offered now sha256:%2. Only if the host's operator confirms "
                          "the new one: clear Trusted certificate in Site settings (or the "
                          "[connection] TrustedCertificate line), then Connect offers it")
        .arg(WithColons(pinned), WithColons(offered));
}
