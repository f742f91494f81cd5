// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/PortLine.h"

// Builds the two active-mode commands as text only: nothing is sent, no line end is appended, and
// input that a command cannot express gives nullopt.
std::optional<QString> PortLine(const QString& dotAddress, int port)
{
    if (port < 0 || port > 65535)
        return std::nullopt;
    const qsizetype first = dotAddress.indexOf('.');
    // A missing dot carries -1 through to the third search, so one test covers all three.
    const qsizetype second = first < 0 ? -1 : dotAddress.indexOf('.', first + 1);
    const qsizetype third = second < 0 ? -1 : dotAddress.indexOf('.', second + 1);
    if (third < 0)
        return std::nullopt;
    const QString h1 = dotAddress.left(first);
    const QString h2 = dotAddress.mid(first + 1, second - first - 1);
    const QString h3 = dotAddress.mid(second + 1, third - second - 1);
    const QString h4 = dotAddress.mid(third + 1);
    // The port goes out as high and low byte: 5000 becomes 19,136, since 19 * 256 + 136 = 5000.
    return QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
        .arg(h1, h2, h3, h4, QString::number(port / 256), QString::number(port % 256));
}

std::optional<QString> EprtLine(const QHostAddress& address, int port)
{
    if (port < 1 || port > 65535 || address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return QStringLiteral("EPRT |2|%1|%2|").arg(plain.toString()).arg(port);
}
