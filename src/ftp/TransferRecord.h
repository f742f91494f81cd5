// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// What became of the latest data command given to FtpCommand: it is stored only when the
// server's final reply to it says so (226, or 250, which RFC 959 also allows), and failed when
// an error reply, a closed connection, a stall or a local problem ended it first.
struct TransferRecord {
    enum class State { None, Pending, Stored, Failed };

    int serial = 0;     // counts the data commands given since the client was created
    QString command;    // as given, e.g. "STOR news/a.htm"
    QString remoteName; // the command's argument
    QString localFile;
    State state = State::None;
    QString detail;      // the server's final reply line, or why the transfer ended without one
    QString serverReply; // the server's final reply line to the command, when one came

    bool Settled() const { return state == State::Stored || state == State::Failed; }
};
