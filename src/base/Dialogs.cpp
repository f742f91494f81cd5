// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Dialogs.h"

#include "base/EscapeName.h"

#include <cstdio>

void StderrDialogs::Message(const QString&, const QString& text)
{
    // One message, one line: a name in it cannot break it.
    std::fprintf(stderr, "Tolvane: %s\n", EscapeControlCharacters(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

QString StderrDialogs::Input(const QString&, const QString&, const QString&, bool)
{
    return QString();
}
