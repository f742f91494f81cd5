// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>

// A name as a line of the activity log, the log file or a message may show it: every C0
// control character and DEL is written as an escape, so that a file called
// "a.htm\r\nDELE index.html" can neither start a line of its own nor move the cursor.
// CR, LF and TAB become \r, \n and \t, the other control characters \xHH (two upper-case hex
// digits). A backslash is doubled, so a name that holds the characters "\n" themselves still
// reads differently from one that holds a line feed. Every other character stays as it is.
QString EscapeControlCharacters(const QString& text);

// The same for a name whose bytes are not valid UTF-8 and so have no faithful text form:
// every byte outside printable ASCII (controls, DEL and every byte from 0x80 up) is \xHH,
// CR, LF and TAB as above, a backslash doubled.
QString EscapeNameBytes(const QByteArray& bytes);
