// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QLoggingCategory>
#include <QString>

// The protocol trace for whoever debugs a session: every command and reply line with the serial
// of the transfer it belongs to (0: none), and the turns a transfer takes on its data side. Off
// unless asked for, e.g. QT_LOGGING_RULES="tolvane.ftp.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcFtp)

// The command line as the trace shows it: the password of PASS is never written out.
QString TracedCommand(const QString& line);

void TraceCommand(int serial, const QString& line);
void TraceReply(int serial, const QString& line);
void TraceEvent(int serial, const QString& text);
