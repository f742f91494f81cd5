// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/QtMessages.h"

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Qt's handler is one function for the whole process, so what it needs lives here.
QByteArray startFailureLine;
int startFailureStatus = 1;
QList<QByteArray> held;

void Write(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The program's own trace categories are named "tolvane.<area>"; a message of one of them
// reaches the handler only when the user has turned that category on.
bool OwnTrace(const QMessageLogContext& context)
{
    return context.category && std::strncmp(context.category, "tolvane.", 8) == 0;
}

void DropAllButFatalAndTrace(QtMsgType type, const QMessageLogContext& context,
                             const QString& message)
{
    if (type == QtFatalMsg)
        Write(message.toLocal8Bit());
    else if (OwnTrace(context))
        Write(qFormatLogMessage(type, context, message).toLocal8Bit());
}

void HoldUnlessFatal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        held << qFormatLogMessage(type, context, message).toLocal8Bit();
        return;
    }
    Write(startFailureLine);
    std::fflush(stdout);
    ::_exit(startFailureStatus);
}

} // namespace

namespace QtMessages {

void KeepOffStandardError()
{
    qInstallMessageHandler(DropAllButFatalAndTrace);
}

void HoldWhileStarting(const QString& lineIfItCannotStart, int status)
{
    startFailureLine = lineIfItCannotStart.toLocal8Bit();
    startFailureStatus = status;
    qInstallMessageHandler(HoldUnlessFatal);
}

void ReleaseHeld()
{
    qInstallMessageHandler(nullptr);
    for (const QByteArray& message : held)
        Write(message);
    held.clear();
}

} // namespace QtMessages
