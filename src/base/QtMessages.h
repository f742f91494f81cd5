// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// Where Qt's own diagnostics go. They are Qt's, not the program's: a publish without a window
// prints its own lines only, and a window that cannot open says so in one line.
namespace QtMessages {

// From now on Qt's debug, informational, warning and critical messages are dropped; a fatal
// one still reaches standard error before Qt ends the process, and so does the program's own
// trace (the categories "tolvane.*") whenever the user has turned it on.
void KeepOffStandardError();

// For the making of the application object: Qt's messages are held back, and should Qt give up
// (a fatal message: no display could be opened, no platform could be loaded), the process
// writes the one line given, not Qt's, and ends with the status given.
void HoldWhileStarting(const QString& lineIfItCannotStart, int status);
// The application object stands: the messages held back go to standard error, as Qt would
// have written them, and Qt's own handling is back.
void ReleaseHeld();

} // namespace QtMessages
