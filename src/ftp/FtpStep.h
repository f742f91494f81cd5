// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/FtpVerb.h"

#include <QString>

// The step a control connection is at. A reply is read in the light of the step: a 220 means
// "go on" only while the greeting is awaited, a 221 ends the session only after QUIT, a 230
// logs in only after USER or PASS.
enum class FtpStep {
    Closed,        // no control connection
    Connecting,    // the connection is asked for
    Greeting,      // connected; the server's 220 is awaited
    AuthTls,       // AUTH TLS sent
    TlsHandshake,  // the server said yes to TLS; the handshake runs
    User,          // USER sent
    Pass,          // PASS sent
    Pbsz,          // PBSZ 0 sent (TLS)
    Prot,          // PROT P sent (TLS)
    Ready,         // logged in, nothing under way
    Type,          // TYPE sent, perhaps with a command parked behind it
    Port,          // PORT or EPRT sent: an active-mode data connection is offered
    Passive,       // EPSV or PASV sent: a passive data connection is asked for
    Rest,          // REST sent: the next STOR goes on from an offset
    Transfer,      // a data command (STOR, RETR, LIST, MLSD, ...) sent
    AwaitingFinal, // an upload's data is all sent; its final reply is awaited
    Command,       // a command without data (MKD, CWD, DELE, SIZE, FEAT, ...) sent
    Quit,          // QUIT sent
};

// The step's name in the protocol trace ("user", "awaiting the final reply"), in lower case,
// so that it is never taken for a command line.
QString StepName(FtpStep step);

// The step that sending a command of this verb starts once logged in.
FtpStep StepOfCommand(FtpVerb verb);

// The login is over, one way or the other, at this step: replies are the session's.
bool IsSessionStep(FtpStep step);
