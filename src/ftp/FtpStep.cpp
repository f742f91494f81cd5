// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpStep.h"

// Sorts the steps of a control connection for FtpClient: one switch names them, one picks the step
// a sent command starts, one tells login from session. ChangeStep writes the old and the new name
// into the trace.
QString StepName(FtpStep step)
{
    switch (step) {
    case FtpStep::Closed:
        return QStringLiteral("closed");
    case FtpStep::Connecting:
        return QStringLiteral("connecting");
    case FtpStep::Greeting:
        return QStringLiteral("greeting");
    case FtpStep::AuthTls:
        return QStringLiteral("auth tls");
    case FtpStep::TlsHandshake:
        return QStringLiteral("tls handshake");
    case FtpStep::User:
        return QStringLiteral("user");
    case FtpStep::Pass:
        return QStringLiteral("pass");
    case FtpStep::Pbsz:
        return QStringLiteral("pbsz");
    case FtpStep::Prot:
        return QStringLiteral("prot");
    case FtpStep::Ready:
        return QStringLiteral("ready");
    case FtpStep::Type:
        return QStringLiteral("type");
    case FtpStep::Port:
        return QStringLiteral("port");
    case FtpStep::Passive:
        return QStringLiteral("passive");
    case FtpStep::Rest:
        return QStringLiteral("rest");
    case FtpStep::Transfer:
        return QStringLiteral("transfer");
    case FtpStep::AwaitingFinal:
        return QStringLiteral("awaiting the final reply");
    case FtpStep::Command:
        return QStringLiteral("command");
    case FtpStep::Quit:
        return QStringLiteral("quit");
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new step has no name.
    return QString();
}

FtpStep StepOfCommand(FtpVerb verb)
{
    switch (verb) {
    case FtpVerb::Type:
        return FtpStep::Type;
    case FtpVerb::Port:
    case FtpVerb::Eprt:
        return FtpStep::Port;
    case FtpVerb::Epsv:
    case FtpVerb::Pasv:
        return FtpStep::Passive;
    case FtpVerb::Rest:
        return FtpStep::Rest;
    case FtpVerb::Quit:
        return FtpStep::Quit;
    // STOR gives Transfer, MKD and unknown verbs give Command. Login verbs would land on Command
    // too, but OnLoginReply passes their steps itself.
    default:
        return IsDataVerb(verb) ? FtpStep::Transfer : FtpStep::Command;
    }
}

bool IsSessionStep(FtpStep step)
{
    switch (step) {
    case FtpStep::Closed:
    case FtpStep::Connecting:
    case FtpStep::Greeting:
    case FtpStep::AuthTls:
    case FtpStep::TlsHandshake:
    case FtpStep::User:
    case FtpStep::Pass:
    case FtpStep::Pbsz:
    case FtpStep::Prot:
        return false;
    // Quit counts as a session step, so Transition excludes it separately. A new login step must
    // join the list above, or Transition could declare the session ready in mid-login.
    default:
        return true;
    }
}
