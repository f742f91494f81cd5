/*
 * Writes messages to standard error, flushed at once, and answers input requests with a null
 * string.
 */
#include "shell/Dialogs.h"

#include <cstdio>

void StderrDialogs::Message(const QString&, const QString& text)
{
    std::fprintf(stderr, "Tolvane: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString StderrDialogs::Input(const QString&, const QString&, const QString&, bool)
{
    return QString();
}
