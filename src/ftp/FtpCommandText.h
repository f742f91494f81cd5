// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// True when text can go out as (part of) one FTP command line: it holds no CR, no LF and no
// NUL. A line break would end the command early and let the rest pass as a command of its own
// (RFC 959, 4.1.3: a command is one line); NUL is no part of a command either. The one test of
// this rule for the client and for the paths the update run puts into commands.
bool FitsInOneCommandLine(const QString& text);
