// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/ServerQuirks.h"

#include <QStringList>

bool TakesCommandsAheadOfTheTransfer(const QString& greeting)
{
    // The words each names itself with in its default greeting.
    static const QStringList sequential = {QStringLiteral("(vsFTPd")};
    for (const QString& name : sequential)
        if (greeting.contains(name, Qt::CaseInsensitive))
            return true;
    return false;
}
