// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// Whether the server whose greeting this is reads commands one at a time, each after the one
// before it is done, so that the next upload's EPSV may be sent before the last upload's 226:
// vsftpd does (tested). A server that reads the control connection while a file still comes in
// may act on that EPSV at once (pyftpdlib closes the data connection still in use) or refuse
// it (Pure-FTPd answers "500 Unknown command"), so every other server, ProFTPD too until it is
// tested, gets one command after the other.
bool TakesCommandsAheadOfTheTransfer(const QString& greeting);
