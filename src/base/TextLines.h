// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <functional>

// The program's one line splitter. A line ends at CR LF, at a lone CR or at LF, so files from
// Windows, old Macs and Linux read alike; a last line without an end counts too. The line shares
// the text's bytes. visit returns false to stop early.

// Calls visit with every line of text and the line end it had ("\r\n", "\r", "\n", or empty for
// a last line without one), so that a caller can put the text back together byte for byte.
void ForEachLineWithEnd(
    const QByteArray& text,
    const std::function<bool(const QByteArray& line, const QByteArray& lineEnd)>& visit);

// Calls visit with every line of text, without its line end.
void ForEachLine(const QByteArray& text, const std::function<bool(const QByteArray& line)>& visit);
