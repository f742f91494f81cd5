// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/DataTlsConfiguration.h"

#include <QList>
#include <QSslKey>

std::optional<QSslEllipticCurve> SettledCurve(const QSslConfiguration& finished)
{
    const QSslKey key = finished.ephemeralServerKey();
    if (key.isNull() || key.algorithm() != QSsl::Ec)
        return std::nullopt;
    // The NIST curves are the EC keys a TLS 1.3 server may choose; their size names them.
    const char* name = key.length() == 256   ? "prime256v1"
                       : key.length() == 384 ? "secp384r1"
                       : key.length() == 521 ? "secp521r1"
                                             : nullptr;
    if (!name)
        return std::nullopt;
    const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(QString::fromLatin1(name));
    if (!curve.isValid())
        return std::nullopt;
    return curve;
}

QSslConfiguration DataTlsConfiguration(const QSslConfiguration& control)
{
    QSslConfiguration data = control;
    const std::optional<QSslEllipticCurve> settled = SettledCurve(control);
    if (!settled)
        return data;
    // The settled group first, then the groups a client offers by default, so that the server
    // still finds one it takes should it choose another this time.
    QList<QSslEllipticCurve> curves{*settled};
    for (const char* name : {"X25519", "prime256v1", "X448", "secp521r1", "secp384r1"}) {
        const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(QString::fromLatin1(name));
        if (curve.isValid() && curve != *settled)
            curves << curve;
    }
    data.setEllipticCurves(curves);
    return data;
}
