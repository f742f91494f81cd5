/*
 * Cuts the setting at its last colon, but only when one to five digits forming a port from 1 to
 * 65535 follow; otherwise the whole setting stays the host.
 */
#include "ftp/FtpHost.h"

FtpHost SplitFtpHost(const QString& setting)
{
    FtpHost target{setting, 21};
    const qsizetype colon = setting.lastIndexOf(':');
    if (colon < 0)
        return target;
    const QString digits = setting.mid(colon + 1);
    if (digits.isEmpty() || digits.size() > 5)
        return target;
    for (const QChar c : digits)
        if (c < '0' || c > '9')
            return target;
    const int port = digits.toInt();
    if (port < 1 || port > 65535)
        return target;
    target.host = setting.left(colon);
    target.port = port;
    return target;
}
