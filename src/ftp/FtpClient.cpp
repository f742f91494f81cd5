// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpClient.h"

#include "settings/FtpHost.h"
#include "ftp/FtpTrace.h"
#include "ftp/ServerQuirks.h"
#include "base/EventWait.h"
#include "settings/AppContext.h"

#include <QDeadlineTimer>
#include <QScopedValueRollback>
#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>

namespace {

QString AddressText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString Seconds(int count)
{
    return QString::number(count) + (count == 1 ? " second" : " seconds");
}

// The server's reply as the reason of a failed login, unless it repeats the password.
QString RefusalText(const QString& replyLine, const QString& password)
{
    if (!password.isEmpty() && replyLine.contains(password))
        return replyLine.left(3) + " (the rest of the reply is not shown: it holds the password)";
    return replyLine;
}

} // namespace

FtpClient::FtpClient(AppContext& app)
    : dssock(app), frm(*this, dssock), controlSocket(frm.controlSocket),
      dataSockets{&frm.dataSockets[0], &frm.dataSockets[1]}, app_(app)
{
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, &watchdog_, [this] { OnWatchdog(); });
    QObject::connect(&controlSocket, &Socket::Ended, &watchdog_, [this] { ControlEnded(); });
    QObject::connect(dataSockets[1], &Socket::Progress, &watchdog_,
                     [this] { tracker_.DataProgressed(); });
    QObject::connect(dataSockets[1], &Socket::Queued, &watchdog_, [this](qint64 bytes) {
        uploadQueuedBytes_ += bytes;
        if (onUploadProgress_)
            onUploadProgress_();
    });
    QObject::connect(&controlSocket, &Socket::Encrypted, &watchdog_, [this] { OnControlEncrypted(); });
    QObject::connect(&controlSocket, &Socket::TlsFailed, &watchdog_, [this](const QString& why) {
        TlsLoginFailed("The TLS handshake with the server failed: " + why);
    });
    QObject::connect(dataSockets[1], &Socket::Encrypted, &watchdog_, [this] {
        TraceEvent(tracker_.Record().serial, "data connection TLS: " + dataSockets[1]->TlsDescription());
    });
    QObject::connect(dataSockets[1], &Socket::TlsFailed, &watchdog_, [this](const QString& why) {
        TraceEvent(tracker_.Record().serial, "data connection TLS failed: " + why);
        FailTransfer(controlSocket.PeerEnded() ? QStringLiteral("The control connection closed")
                                               : "TLS on the data connection failed: " + why);
        CloseDataConnection();
    });
    QObject::connect(dataSockets[0], &Socket::Refused, &watchdog_,
                     [this](const QHostAddress& peer, Socket::Refusal why) { OnRefused(peer, why); });
    frm.Load();
}

FtpClient::~FtpClient()
{
    // The program ends: no handler may run on the half-destroyed client.
    QObject::disconnect(&controlSocket, nullptr, &watchdog_, nullptr);
    QObject::disconnect(dataSockets[0], nullptr, &watchdog_, nullptr);
    QObject::disconnect(dataSockets[1], nullptr, &watchdog_, nullptr);
}

void FtpClient::SetStartValues()
{
    BlockSize = 32000;
}

bool FtpClient::FtpLogin(const QString& host, const QString& user, const QString& password,
                      int timeoutSeconds)
{
    connection_ = app_.extensions.connection;
    loginHost_ = host;
    return Login(host, user, password, timeoutSeconds);
}

Outcome<> FtpClient::LogInAgain(int timeoutSeconds)
{
    TraceEvent(0, "logging in again to " + loginHost_);
    const QString user = FtpUser;
    const QString password = FtpPassword;
    if (Login(loginHost_, user, password, timeoutSeconds))
        return {};
    return Failure{LoginFailure, LoginFailureKind};
}

bool FtpClient::Login(const QString& host, const QString& user, const QString& password,
                   int timeoutSeconds)
{
    app_.ShowBusyPointer();
    StartLoginExchange(host, user, password, timeoutSeconds);
    const bool result = AwaitLogin();
    app_.ShowDefaultPointer();
    return result;
}

void FtpClient::BeginLogin(const QString& host, const QString& user, const QString& password,
                           int timeoutSeconds)
{
    connection_ = app_.extensions.connection;
    loginHost_ = host;
    StartLoginExchange(host, user, password, timeoutSeconds);
}

void FtpClient::StartLoginExchange(const QString& host, const QString& user,
                                   const QString& password, int timeoutSeconds)
{
    controlSocket.SetLineMode(true);
    FtpUser = user;
    FtpPassword = password;
    LoggedIn = false;
    epsvRefused_ = false;
    earlyDataRefused_ = false;
    earlyUploadSerial_ = 0;
    takesQueuedCommands_ = false;
    greeting_.clear();
    tracker_.SetNoDataConnectionHint(
        Passive() ? QString()
                  : QStringLiteral("a firewall or NAT between here and the server may block "
                                   "active mode; Mode=passive in the [connection] section of "
                                   "the settings file uses passive mode instead"));
    // A new connection starts in the server's default type (RFC 959, 3.1.1.1: ASCII).
    CurrentType = false;
    directoryAsks_.clear();

    LoginFailure.clear();
    LoginFailureKind = FailureKind::Other;
    controlReached_ = false;
    loginRefusal_.clear();
    tlsFailure_.clear();

    const FtpHost target = SplitFtpHost(host);
    tlsHost_ = target.host;
    loginTimeoutSeconds_ = std::max(0, timeoutSeconds);
    loginRequested_ = dssock.RequestConnect(controlSocket, target.port, target.host);
    connectDeadline_ = QDeadlineTimer(loginTimeoutSeconds_ * 1000LL);
    // Counted again from the connection, when it is made.
    loginDeadline_ = QDeadlineTimer(QDeadlineTimer::Forever);
}

bool FtpClient::AwaitLogin()
{
    const int timeoutSeconds = loginTimeoutSeconds_;
    const QString password = FtpPassword;
    int connected = kConnectRequestFailed;
    // A connection the server took and ended again (421 at the greeting) may have come and
    // gone while another session was waited for: it counts as made, and its end is told at
    // once, not after the connect time-out.
    if (loginRequested_) {
        WaitUntil([&] { return controlReached_ || controlSocket.ConnectFailed(); },
                  connectDeadline_);
        connected = controlReached_              ? kConnectDone
                    : connectDeadline_.hasExpired() ? kConnectTimedOut
                                                    : kConnectRequestFailed;
    }
    bool result = false;
    if (connected == kConnectDone) {
        // The exchange runs in the dispatcher: 220 sends USER, 331 sends PASS, 230 logs in.
        // A refusal that no waiting can change (530, 421) or a connection the server closed
        // ends the wait at once; only a server that says nothing is waited out.
        WaitUntil(
            [&] {
                return LoggedIn || !tlsFailure_.isEmpty() || LoginRefused() ||
                       loginRefusal_.startsWith(QLatin1String("421")) ||
                       !controlSocket.IsConnected();
            },
            loginDeadline_);
        result = LoggedIn;
        LoginFailureKind = FailureKind::Other;
        if (!result && !tlsFailure_.isEmpty()) {
            LoginFailure = tlsFailure_;
            if (!controlSocket.UntrustedCertificate().isNull())
                LoginFailureKind = FailureKind::CertificateUntrusted;
        } else if (!result && Tls() && !controlSocket.IsEncrypted() && !loginRefusal_.isEmpty()) {
            LoginFailure = "No TLS: " + RefusalText(loginRefusal_, password);
            LoginFailureKind = FailureKind::Refused;
        } else if (!result && !loginRefusal_.isEmpty()) {
            LoginFailure = RefusalText(loginRefusal_, password);
            LoginFailureKind = LoginRefused() ? FailureKind::LoginDenied : FailureKind::Refused;
        } else if (!result && !controlSocket.IsConnected()) {
            LoginFailure = QStringLiteral("The server closed the connection");
            LoginFailureKind = FailureKind::SessionLost;
        } else if (!result) {
            LoginFailure = "No login within " + Seconds(timeoutSeconds);
            LoginFailureKind = FailureKind::TimedOut;
        }
    } else if (connected == kConnectTimedOut) {
        LoginFailure = "No connection within " + Seconds(timeoutSeconds);
        LoginFailureKind = FailureKind::TimedOut;
    } else {
        // Qt's words: the name was not found, the connection was refused, and the like.
        LoginFailure = controlSocket.ErrorText().isEmpty() ? QStringLiteral("The connection failed")
                                                       : controlSocket.ErrorText();
    }
    // A connection still under way would otherwise log in later, unseen, with the password.
    if (!result)
        SocketClose(controlSocket);
    return result;
}

void FtpClient::ControlConnected()
{
    TraceEvent(0, "control connection to " + AddressText(controlSocket.PeerAddress()));
    controlReached_ = true;
    loginDeadline_ = QDeadlineTimer(loginTimeoutSeconds_ * 1000LL);
    // The greeting is the reply to the connection itself.
    tracker_.SessionStarted();
}

void FtpClient::Quit()
{
    if (tracker_.Pending()) {
        FailTransfer(QStringLiteral("Interrupted by QUIT"));
        AbortDataConnection();
    }
    // No type switch first: QUIT needs none, and its reply would come too late to matter.
    CommandKind = QStringLiteral("QUIT");
    SendCommand(FtpVerb::Quit, QStringLiteral("QUIT"), 0);
    SocketClose(controlSocket);
}

void FtpClient::SocketClose(Socket& socket)
{
    dssock.SocketClose(socket);
}

void FtpClient::ControlEnded()
{
    TraceEvent(tracker_.Record().serial, QStringLiteral("control connection ended"));
    tracker_.SessionEnded(QStringLiteral("The control connection closed"));
    // Without its control connection a data connection has no one to confirm it.
    if (dataSockets[1]->IsConnected() || dataSockets[0]->IsListening())
        AbortDataConnection();
}

int FtpClient::SendCommand(FtpVerb verb, const QString& line, int serial)
{
    TraceCommand(serial, line);
    const Outcome<> out = dssock.SocketSend(controlSocket, (line + "\r\n").toUtf8());
    if (out)
        return lastSentSequence_ = tracker_.Sent(verb, serial);
    if (tracker_.IsCurrent(serial))
        FailTransfer("Could not send " + VerbText(verb) + ": " + out.Reason());
    return 0;
}

void FtpClient::OnControlData(const QByteArray& ReceiveData)
{
    const QString line = StripLineEnd(QString::fromUtf8(ReceiveData));
    TraceReply(tracker_.NextReplySerial(), line);
    // Every line of the greeting: a server may name itself on any of them.
    if (!LoggedIn && line.startsWith(QLatin1String("220")))
        greeting_ += line + '\n';
    if (awaitedSequence_ != 0)
        awaitedLines_ << line; // FEAT names its features on the lines inside its reply
    const Answer answer = tracker_.Feed(line);
    if (!answer.complete)
        return;
    if (answer.answers && answer.sequence != 0 && answer.sequence == awaitedSequence_ &&
        answer.reply.code >= 200) {
        awaitedCode_ = answer.reply.code;
        awaitedReply_ = line;
    }
    if (answer.answers && answer.sequence != 0 && answer.reply.code >= 200)
        if (const auto later = laterAnswers_.find(answer.sequence); later != laterAnswers_.end())
            later->second = {answer.reply.code, line};
    QScopedValueRollback<int> dispatching(dispatchDepth_, dispatchDepth_ + 1);
    try {
        DispatchReply(line, answer);
    } catch (...) {
        // A failure while one line is handled ends that line only.
    }
}

void FtpClient::DispatchReply(const QString& line, const Answer& answer)
{
    LastErrorText.clear();
    const ReplyLine& reply = answer.reply;
    if (reply.code >= kReplyCodeLimit)
        return;
    if (!LoggedIn && reply.code >= 400 && reply.code <= 599)
        loginRefusal_ = line;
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
        return;
    }

    switch (reply.code) {
    case 110:
        return;
    case 125:
    case 150:
        if (IsUploadVerb(answer.verb)) {
            // A late go-ahead for an earlier upload must not stream the current file, nor
            // may one that was streamed already on its own.
            if (answer.current && answer.serial != earlyUploadSerial_)
                UploadLocalFile();
            return;
        }
        break;
    case 200:
        if (answer.verb == FtpVerb::Pbsz && Tls())
            SendCommand(FtpVerb::Prot, QStringLiteral("PROT P"), 0);
        else if (answer.verb == FtpVerb::Prot && Tls())
            LoggedIn = controlSocket.IsEncrypted();
        else if (answer.verb == FtpVerb::Type && CommandKind == "TYPE" &&
            answer.sequence == parkedTypeSequence_)
            On200TYPE(answer);
        else if ((answer.verb == FtpVerb::Port || answer.verb == FtpVerb::Eprt) && answer.current)
            SendCommand(tracker_.CurrentVerb(), tracker_.Record().command, answer.serial);
        break;
    case 202:
        if (ownTransfer)
            CloseDataConnection();
        LastStatus = 202;
        break;
    case 220:
        takesQueuedCommands_ = TakesCommandsAheadOfTheTransfer(greeting_);
        if (Tls())
            SendCommand(FtpVerb::Auth, QStringLiteral("AUTH TLS"), 0);
        else
            SendCommand(FtpVerb::User, "USER " + FtpUser, 0);
        break;
    case 234:
        if (answer.verb == FtpVerb::Auth && Tls() && !controlSocket.IsEncrypted()) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            // The session is kept, so that every data connection can resume it.
            configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
            TraceEvent(0, "TLS handshake with " + tlsHost_);
            controlSocket.StartTls(configuration, tlsHost_, connection_.trustedCertificate);
        }
        break;
    case 221:
        SocketClose(controlSocket);
        LastStatus = 221;
        break;
    case 226:
        On226(answer);
        break;
    case 227:
    case 229:
        if ((answer.verb == FtpVerb::Pasv || answer.verb == FtpVerb::Epsv) && answer.current)
            OnPassiveReply(line, answer);
        break;
    case 230:
        // Under TLS the login is complete once the data connections are protected too; a
        // login that skipped the handshake is no login at all.
        if (Tls() && !controlSocket.IsEncrypted())
            TlsLoginFailed("The server let the login pass without TLS: it answered " +
                           VerbText(answer.verb) + " with \"" + line + "\"");
        else if (Tls())
            SendCommand(FtpVerb::Pbsz, QStringLiteral("PBSZ 0"), 0);
        else
            LoggedIn = true;
        break;
    case 250:
        if (ownTransfer)
            CloseDataConnection();
        LastStatus = 250;
        break;
    case 331:
        // The password never travels in clear text once TLS was asked for.
        if (!Tls() || controlSocket.IsEncrypted())
            SendCommand(FtpVerb::Pass, "PASS " + FtpPassword, 0);
        break;
    case 421:
        SocketClose(controlSocket);
        break;
    case 450:
        return;
    default:
        if (EndsSession(reply))
            SocketClose(controlSocket);
        break;
    }
    if (Tls() && !LoggedIn && reply.code >= 400 && reply.code <= 599) {
        if (answer.verb == FtpVerb::Auth)
            TlsLoginFailed("The server does not offer TLS: it answered AUTH TLS with \"" + line +
                           "\"");
        else if (answer.verb == FtpVerb::Pbsz || answer.verb == FtpVerb::Prot)
            TlsLoginFailed("The server refused to protect the data connections: it answered " +
                           VerbText(answer.verb) + " with \"" + line + "\"" + FingerprintNote());
    }
    if ((reply.code == 425 || reply.code == 426) && IsUploadVerb(answer.verb) &&
        answer.serial != 0 && answer.serial == earlyUploadSerial_ && !earlyDataRefused_) {
        earlyDataRefused_ = true;
        TraceEvent(answer.serial, QStringLiteral("the server lost an upload sent before its go-ahead; "
                                                 "later uploads wait for it"));
    }
    if (reply.code >= 300 && reply.code <= 599)
        ErrorStep(answer);
}

void FtpClient::OnControlEncrypted()
{
    TraceEvent(0, "TLS handshake done: " + controlSocket.TlsDescription() +
                      ", certificate sha256:" + controlSocket.PeerFingerprint());
    SendCommand(FtpVerb::User, "USER " + FtpUser, 0);
}

void FtpClient::TlsLoginFailed(const QString& reason)
{
    if (!tlsFailure_.isEmpty())
        return;
    tlsFailure_ = reason;
    TraceEvent(0, "TLS login ends: " + reason);
    SocketClose(controlSocket);
}

QString FtpClient::FingerprintNote() const
{
    const QString fingerprint = controlSocket.PeerFingerprint();
    return fingerprint.isEmpty()
               ? QString()
               : "; the server's certificate has the fingerprint sha256:" + fingerprint;
}

void FtpClient::ErrorStep(const Answer& answer)
{
    LastErrorText = answer.reply.text;
    // An error ends the data connection of the transfer whose command it answers, and only
    // that one.
    if (answer.serial != 0 && answer.serial == tracker_.Record().serial)
        CloseDataConnection();
    LastStatus = answer.reply.code;
}

void FtpClient::On200TYPE(const Answer& answer)
{
    // A 200 reply to TYPE confirms the type that was asked for, however it is worded.
    BinaryWanted = requestedType_;
    CurrentType = BinaryWanted;
    if (PendingCommand.isEmpty())
        return;
    if (answer.serial != 0 && !answer.current)
        return; // the transfer ended while its type was being switched
    RunFtpCommand(PendingCommand, parkedVerb_, BinaryWanted, LocalFile, answer.serial);
}

void FtpClient::On226(const Answer& answer)
{
    // The reply may overtake the last data: the download is complete when the data
    // connection has ended.
    const int serial = answer.serial;
    if (IsDownloadVerb(answer.verb)) {
        while (tracker_.IsCurrent(serial) && !TimedOut())
            WaitUntil([&] { return !tracker_.IsCurrent(serial); }, RemainingStallMs());
    }
    ReceivedBytes = 0;
    LastStatus = 226;
}

void FtpClient::AwaitTransfer(int serial)
{
    const auto over = [&] { return tracker_.Record().serial != serial || tracker_.Finished(); };
    while (!over() && !TimedOut())
        WaitUntil(over, RemainingStallMs());
}

int FtpClient::RemainingStallMs() const
{
    return int(std::max<qint64>(1, dssock.stallTimeoutMs - tracker_.IdleMs()));
}

bool FtpClient::TimedOut()
{
    if (tracker_.Finished() || tracker_.IdleMs() < dssock.stallTimeoutMs)
        return false;
    GiveUp(StallReason());
    return true;
}

QString FtpClient::StallReason() const
{
    const QString waitingFor = tracker_.WaitingFor();
    return QStringLiteral("No progress for %1 seconds").arg(dssock.stallTimeoutMs / 1000.0) +
           (waitingFor.isEmpty() ? QString() : ": " + waitingFor);
}

void FtpClient::GiveUp(const QString& reason)
{
    TraceEvent(tracker_.Record().serial, "time-out: " + reason + "; the session ends");
    FailTransfer(reason);
    AbortDataConnection();
    // Whatever the server still sends for this transfer could not be told from the replies
    // to the next commands, so the session ends here, without QUIT, as curl ends it after a
    // time-out. The next run offers every file that was not confirmed again.
    SocketClose(controlSocket);
}

void FtpClient::OnWatchdog()
{
    if (tracker_.Finished() || TimedOut())
        return;
    watchdog_.start(RemainingStallMs());
}

void FtpClient::OnRefused(const QHostAddress& peer, Socket::Refusal why)
{
    const QString reason = why == Socket::Refusal::OtherAddress
                               ? QStringLiteral("not from the server's address")
                               : QStringLiteral("no transfer is waiting for one");
    const QString text = "Data connection from " + AddressText(peer) + " refused: " + reason;
    TraceEvent(tracker_.Record().serial, text);
    app_.LogToFile(text);
}
