// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/FtpHost.h"

namespace {

// 1 to 65535 in at most five digits, or 0.
int PortNumber(const QString& digits)
{
    // Five digits reach at most 99999, so toInt cannot overflow and the range test below settles
    // the rest. "0" also gives 0, so callers treat it as no valid port.
    if (digits.isEmpty() || digits.size() > 5)
        return 0;
    for (const QChar c : digits)
        if (c < '0' || c > '9')
            return 0;
    const int port = digits.toInt();
    return port <= 65535 ? port : 0;
}

} // namespace

FtpHost SplitFtpHost(const QString& setting)
{
    FtpHost target{setting, 21};
    if (setting.startsWith('[')) {
        const qsizetype close = setting.indexOf(']');
        if (close < 0)
            return target;
        const QString rest = setting.mid(close + 1);
        // What follows the bracket must be nothing or a valid ":port"; "[::1]:99999" comes back
        // whole, brackets included, with port 21.
        if (!rest.isEmpty() && (!rest.startsWith(':') || PortNumber(rest.mid(1)) == 0))
            return target;
        target.host = setting.mid(1, close - 1);
        if (!rest.isEmpty())
            target.port = PortNumber(rest.mid(1));
        return target;
    }
    // Without this test, "2001:db8::1" would be split at its last colon into a host and port 1.
    if (setting.count(':') > 1)
        return target;
    const qsizetype colon = setting.lastIndexOf(':');
    if (colon < 0)
        return target;
    const int port = PortNumber(setting.mid(colon + 1));
    if (port == 0)
        return target;
    target.host = setting.left(colon);
    target.port = port;
    return target;
}
