// SPDX-License-Identifier: GPL-3.0-or-later
// The control connection's one transition function: a complete reply is read in the light of
// the step the session is at, and moves it on. The login steps take only the replies that
// answer them; once logged in, a reply is applied to the command it answers (the tracker
// knows which), since uploads and directories may have several commands under way at once.
#include "ftp/FtpClient.h"

#include "ftp/FtpTrace.h"
#include "ftp/ServerQuirks.h"

#include <QSslConfiguration>
#include <QSslSocket>

void FtpClient::ChangeStep(FtpStep next)
{
    if (next == step_)
        return;
    TraceEvent(tracker_.Record().serial, "step: " + StepName(step_) + " -> " + StepName(next));
    step_ = next;
}

void FtpClient::Transition(FtpStep step, const QString& line, const Answer& answer)
{
    const ReplyLine& reply = answer.reply;
    if (reply.code >= kReplyCodeLimit)
        return;
    if (!loggedIn_ && reply.code >= 400 && reply.code <= 599)
        loginRefusal_ = line;

    switch (step) {
    case FtpStep::Closed:
    case FtpStep::Connecting:
    case FtpStep::TlsHandshake:
        break;
    case FtpStep::Greeting:
    case FtpStep::AuthTls:
    case FtpStep::User:
    case FtpStep::Pass:
    case FtpStep::Pbsz:
    case FtpStep::Prot:
        // A preliminary reply or a "busy for now" moves no login step on.
        if (reply.code == 110 || reply.code == 450)
            return;
        OnLoginReply(step, line, answer);
        break;
    case FtpStep::Quit:
        if (reply.code == 221)
            SocketClose(control_);
        break;
    case FtpStep::Ready:
    case FtpStep::Type:
    case FtpStep::Port:
    case FtpStep::Passive:
    case FtpStep::Rest:
    case FtpStep::Transfer:
    case FtpStep::AwaitingFinal:
    case FtpStep::Command:
        if (!OnSessionReply(line, answer))
            return;
        break;
    }

    if (EndsSession(reply))
        SocketClose(control_);
    if (reply.code >= 300 && reply.code <= 599)
        ErrorStep(answer);
    // Once nothing is awaited any more, the session is ready for the next command.
    if (IsSessionStep(step_) && step_ != FtpStep::Quit && reply.code >= 200 &&
        tracker_.AwaitedReplies() == 0 && !parked_)
        ChangeStep(FtpStep::Ready);
}

void FtpClient::OnLoginReply(FtpStep step, const QString& line, const Answer& answer)
{
    const int code = answer.reply.code;
    const bool refused = code >= 400 && code <= 599;
    switch (step) {
    case FtpStep::Greeting:
        if (code == 220) {
            takesQueuedCommands_ = TakesCommandsAheadOfTheTransfer(greeting_);
            if (Tls())
                SendStep(FtpStep::AuthTls, FtpVerb::Auth, QStringLiteral("AUTH TLS"));
            else
                SendStep(FtpStep::User, FtpVerb::User, "USER " + user_);
        }
        break;
    case FtpStep::AuthTls:
        if (code == 234 && !control_.IsEncrypted())
            StartControlTls();
        else if (code == 230)
            OnLoggedIn(line, answer); // a login let pass without TLS, which fails it
        else if (refused)
            TlsLoginFailed("The server does not offer TLS: it answered AUTH TLS with \"" + line +
                           "\"");
        break;
    case FtpStep::User:
    case FtpStep::Pass:
        // The password never travels in clear text once TLS was asked for.
        if (code == 331 && step == FtpStep::User && (!Tls() || control_.IsEncrypted()))
            SendStep(FtpStep::Pass, FtpVerb::Pass, "PASS " + password_);
        else if (code == 230)
            OnLoggedIn(line, answer);
        break;
    case FtpStep::Pbsz:
    case FtpStep::Prot:
        if (code == 200 && step == FtpStep::Pbsz) {
            SendStep(FtpStep::Prot, FtpVerb::Prot, QStringLiteral("PROT P"));
        } else if (code == 200) {
            loggedIn_ = control_.IsEncrypted();
            if (loggedIn_)
                ChangeStep(FtpStep::Ready);
        } else if (refused) {
            TlsLoginFailed("The server refused to protect the data connections: it answered " +
                           VerbText(answer.verb) + " with \"" + line + "\"" + FingerprintNote());
        }
        break;
    default:
        break;
    }
}

void FtpClient::StartControlTls()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The session is kept, so that every data connection can resume it.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    ChangeStep(FtpStep::TlsHandshake);
    TraceEvent(0, "TLS handshake with " + tlsHost_);
    control_.StartTls(configuration, tlsHost_, sessionOptions_.trustedCertificate);
}

void FtpClient::OnLoggedIn(const QString& line, const Answer& answer)
{
    // Under TLS the login is complete once the data connections are protected too; a login
    // that skipped the handshake is no login at all.
    if (Tls() && !control_.IsEncrypted()) {
        TlsLoginFailed("The server let the login pass without TLS: it answered " +
                       VerbText(answer.verb) + " with \"" + line + "\"");
    } else if (Tls()) {
        SendStep(FtpStep::Pbsz, FtpVerb::Pbsz, QStringLiteral("PBSZ 0"));
    } else {
        loggedIn_ = true;
        ChangeStep(FtpStep::Ready);
    }
}

bool FtpClient::OnSessionReply(const QString& line, const Answer& answer)
{
    const ReplyLine& reply = answer.reply;
    if (answer.verb == FtpVerb::Mkd && reply.code >= 200)
        NoteDirectoryAnswer(answer, line);
    // Replies to the current transfer's own commands; an earlier command's reply, however
    // late, touches no other transfer.
    const bool ownTransfer = answer.serial != 0 && answer.serial == tracker_.Record().serial;
    if (answer.verb == FtpVerb::Epsv && answer.current && reply.code >= 500 &&
        !EndsSession(reply)) {
        // The tracker let this refusal pass: the server is asked the older way.
        epsvRefused_ = true;
        RequestPassive(answer.serial);
        return false;
    }
    // A preliminary reply that changes nothing, and a file busy for now, record nothing.
    if (reply.code == 110 || reply.code == 450)
        return false;

    switch (reply.code) {
    case 125:
    case 150:
        if (IsUploadVerb(answer.verb)) {
            // A late go-ahead for an earlier upload must not stream the current file, nor
            // may one that was streamed already on its own.
            if (answer.current && answer.serial != earlyUploadSerial_)
                UploadLocalFile();
            return false;
        }
        break;
    case 200:
        if (answer.verb == FtpVerb::Type && parked_ && answer.sequence == parked_->typeSequence)
            On200TYPE(answer);
        else if ((answer.verb == FtpVerb::Port || answer.verb == FtpVerb::Eprt) && answer.current)
            SendStep(FtpStep::Transfer, tracker_.CurrentVerb(), tracker_.Record().command,
                     answer.serial);
        break;
    case 202:
    case 250:
        if (ownTransfer)
            CloseDataConnection();
        break;
    case 226:
        On226(answer);
        break;
    case 227:
    case 229:
        if ((answer.verb == FtpVerb::Pasv || answer.verb == FtpVerb::Epsv) && answer.current)
            OnPassiveReply(line, answer);
        break;
    default:
        break;
    }
    if ((reply.code == 425 || reply.code == 426) && IsUploadVerb(answer.verb) &&
        answer.serial != 0 && answer.serial == earlyUploadSerial_ && !earlyDataRefused_) {
        earlyDataRefused_ = true;
        TraceEvent(answer.serial,
                   QStringLiteral("the server lost an upload sent before its go-ahead; "
                                  "later uploads wait for it"));
    }
    return true;
}
