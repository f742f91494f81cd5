// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpTrace.h"

#include "ftp/FtpVerb.h"

// Debug messages are off by default; QT_LOGGING_RULES or QLoggingCategory::setFilterRules turn
// them on.
Q_LOGGING_CATEGORY(lcFtp, "tolvane.ftp", QtInfoMsg)

QString TracedCommand(const QString& line)
{
    // ParseVerb ignores case, so "pass abc" is masked too and shows as "pass ****".
    if (ParseVerb(line) == FtpVerb::Pass)
        return line.section(' ', 0, 0) + " ****";
    return line;
}

void TraceCommand(int serial, const QString& line)
{
    // The line is filled in last, so a "%1" inside it stays as it is. While the category is off,
    // qCDebug does not even build the string.
    qCDebug(lcFtp).noquote() << QStringLiteral("#%1 > %2").arg(serial).arg(TracedCommand(line));
}

void TraceReply(int serial, const QString& line)
{
    qCDebug(lcFtp).noquote() << QStringLiteral("#%1 < %2").arg(serial).arg(line);
}

void TraceEvent(int serial, const QString& text)
{
    qCDebug(lcFtp).noquote() << QStringLiteral("#%1 %2").arg(serial).arg(text);
}
