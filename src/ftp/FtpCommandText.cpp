// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpCommandText.h"

// Searches the text once per forbidden character; an empty text passes.
bool FitsInOneCommandLine(const QString& text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) &&
           !text.contains(QChar(0));
}
