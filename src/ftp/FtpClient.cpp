// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpClient.h"

#include "settings/FtpHost.h"
#include "ftp/FtpTrace.h"
#include "base/EventWait.h"

#include <QDeadlineTimer>
#include <QScopedValueRollback>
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

FtpClient::FtpClient(FtpSessionOptions options)
    : socketLayer_([this](const QString& text) { LogToFile(text); }), dataChannel_(socketLayer_),
      sockets_(*this, socketLayer_, dataChannel_), control_(sockets_.controlSocket),
      dataListener_(dataChannel_.Listener()), dataConnection_(dataChannel_.Data())
{
    SetOptions(std::move(options));
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, &watchdog_, [this] { OnWatchdog(); });
    QObject::connect(&control_, &Socket::Ended, &watchdog_, [this] { ControlEnded(); });
    QObject::connect(&dataConnection_, &Socket::Progress, &watchdog_,
                     [this] { tracker_.DataProgressed(); });
    QObject::connect(&dataConnection_, &Socket::Queued, &watchdog_, [this](qint64 bytes) {
        uploadQueuedBytes_ += bytes;
        if (onUploadProgress_)
            onUploadProgress_();
    });
    QObject::connect(&control_, &Socket::Encrypted, &watchdog_, [this] { OnControlEncrypted(); });
    QObject::connect(&control_, &Socket::TlsFailed, &watchdog_, [this](const QString& why) {
        TlsLoginFailed("The TLS handshake with the server failed: " + why);
    });
    QObject::connect(&dataConnection_, &Socket::Encrypted, &watchdog_, [this] {
        TraceEvent(tracker_.Record().serial,
                   "data connection TLS: " + dataConnection_.TlsDescription());
    });
    QObject::connect(&dataConnection_, &Socket::TlsFailed, &watchdog_, [this](const QString& why) {
        TraceEvent(tracker_.Record().serial, "data connection TLS failed: " + why);
        FailTransfer(control_.PeerEnded() ? QStringLiteral("The control connection closed")
                                          : "TLS on the data connection failed: " + why);
        CloseDataConnection();
    });
    QObject::connect(
        &dataListener_, &Socket::Refused, &watchdog_,
        [this](const QHostAddress& peer, Socket::Refusal why) { OnRefused(peer, why); });
    sockets_.Load();
}

FtpClient::~FtpClient()
{
    // The program ends: no handler may run on the half-destroyed client.
    QObject::disconnect(&control_, nullptr, &watchdog_, nullptr);
    QObject::disconnect(&dataListener_, nullptr, &watchdog_, nullptr);
    QObject::disconnect(&dataConnection_, nullptr, &watchdog_, nullptr);
}

void FtpClient::SetOptions(FtpSessionOptions options)
{
    options_ = std::move(options);
    socketLayer_.stallTimeoutMs = options_.stallTimeoutMs;
}

void FtpClient::LogToFile(const QString& text) const
{
    if (options_.logToFile)
        options_.logToFile(text);
}

bool FtpClient::FtpLogin(const QString& host, const QString& user, const QString& password,
                         int timeoutSeconds)
{
    sessionOptions_ = options_;
    loginHost_ = host;
    return Login(host, user, password, timeoutSeconds);
}

Outcome<> FtpClient::LogInAgain(int timeoutSeconds)
{
    TraceEvent(0, "logging in again to " + loginHost_);
    const QString user = user_;
    const QString password = password_;
    if (Login(loginHost_, user, password, timeoutSeconds))
        return {};
    return Failure{loginFailure_, loginFailureKind_};
}

bool FtpClient::Login(const QString& host, const QString& user, const QString& password,
                      int timeoutSeconds)
{
    StartLoginExchange(host, user, password, timeoutSeconds);
    return AwaitLogin();
}

void FtpClient::BeginLogin(const QString& host, const QString& user, const QString& password,
                           int timeoutSeconds)
{
    sessionOptions_ = options_;
    loginHost_ = host;
    StartLoginExchange(host, user, password, timeoutSeconds);
}

void FtpClient::StartLoginExchange(const QString& host, const QString& user,
                                   const QString& password, int timeoutSeconds)
{
    control_.SetLineMode(true);
    parked_.reset();
    ChangeStep(FtpStep::Connecting);
    user_ = user;
    password_ = password;
    loggedIn_ = false;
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
    currentType_ = false;
    directoryAsks_.clear();

    loginFailure_.clear();
    loginFailureKind_ = FailureKind::Other;
    controlReached_ = false;
    loginRefusal_.clear();
    tlsFailure_.clear();

    const FtpHost target = SplitFtpHost(host);
    tlsHost_ = target.host;
    loginTimeoutSeconds_ = std::max(0, timeoutSeconds);
    loginRequested_ = socketLayer_.RequestConnect(control_, target.port, target.host);
    connectDeadline_ = QDeadlineTimer(loginTimeoutSeconds_ * 1000LL);
    // Counted again from the connection, when it is made.
    loginDeadline_ = QDeadlineTimer(QDeadlineTimer::Forever);
}

bool FtpClient::AwaitLogin()
{
    const int timeoutSeconds = loginTimeoutSeconds_;
    const QString password = password_;
    int connected = kConnectRequestFailed;
    // A connection the server took and ended again (421 at the greeting) may have come and
    // gone while another session was waited for: it counts as made, and its end is told at
    // once, not after the connect time-out.
    if (loginRequested_) {
        WaitUntil([&] { return controlReached_ || control_.ConnectFailed(); }, connectDeadline_);
        connected = controlReached_                 ? kConnectDone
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
                return loggedIn_ || !tlsFailure_.isEmpty() || LoginRefused() ||
                       loginRefusal_.startsWith(QLatin1String("421")) || !control_.IsConnected();
            },
            loginDeadline_);
        result = loggedIn_;
        loginFailureKind_ = FailureKind::Other;
        if (!result && !tlsFailure_.isEmpty()) {
            loginFailure_ = tlsFailure_;
            if (!control_.UntrustedCertificate().isNull())
                loginFailureKind_ = FailureKind::CertificateUntrusted;
        } else if (!result && Tls() && !control_.IsEncrypted() && !loginRefusal_.isEmpty()) {
            loginFailure_ = "No TLS: " + RefusalText(loginRefusal_, password);
            loginFailureKind_ = FailureKind::Refused;
        } else if (!result && !loginRefusal_.isEmpty()) {
            loginFailure_ = RefusalText(loginRefusal_, password);
            loginFailureKind_ = LoginRefused() ? FailureKind::LoginDenied : FailureKind::Refused;
        } else if (!result && !control_.IsConnected()) {
            loginFailure_ = QStringLiteral("The server closed the connection");
            loginFailureKind_ = FailureKind::SessionLost;
        } else if (!result) {
            loginFailure_ = "No login within " + Seconds(timeoutSeconds);
            loginFailureKind_ = FailureKind::TimedOut;
        }
    } else if (connected == kConnectTimedOut) {
        loginFailure_ = "No connection within " + Seconds(timeoutSeconds);
        loginFailureKind_ = FailureKind::TimedOut;
    } else {
        // Qt's words: the name was not found, the connection was refused, and the like.
        loginFailure_ = control_.ErrorText().isEmpty() ? QStringLiteral("The connection failed")
                                                       : control_.ErrorText();
    }
    // A connection still under way would otherwise log in later, unseen, with the password.
    if (!result)
        SocketClose(control_);
    return result;
}

void FtpClient::ControlConnected()
{
    TraceEvent(0, "control connection to " + AddressText(control_.PeerAddress()));
    controlReached_ = true;
    ChangeStep(FtpStep::Greeting);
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
    parked_.reset();
    SendStep(FtpStep::Quit, FtpVerb::Quit, QStringLiteral("QUIT"));
    SocketClose(control_);
}

void FtpClient::SocketClose(Socket& socket)
{
    socketLayer_.SocketClose(socket);
}

void FtpClient::ControlEnded()
{
    TraceEvent(tracker_.Record().serial, QStringLiteral("control connection ended"));
    tracker_.SessionEnded(QStringLiteral("The control connection closed"));
    ChangeStep(FtpStep::Closed);
    // Without its control connection a data connection has no one to confirm it.
    if (dataConnection_.IsConnected() || dataListener_.IsListening())
        AbortDataConnection();
}

int FtpClient::SendStep(FtpStep step, FtpVerb verb, const QString& line, int serial)
{
    ChangeStep(step);
    return SendCommand(verb, line, serial);
}

int FtpClient::SendCommand(FtpVerb verb, const QString& line, int serial)
{
    TraceCommand(serial, line);
    const Outcome<> out = socketLayer_.SocketSend(control_, (line + "\r\n").toUtf8());
    if (out)
        return lastSentSequence_ = tracker_.Sent(verb, serial);
    if (tracker_.IsCurrent(serial))
        FailTransfer("Could not send " + VerbText(verb) + ": " + out.Reason());
    return 0;
}

void FtpClient::OnControlData(const QByteArray& received)
{
    const QString line = StripLineEnd(QString::fromUtf8(received));
    TraceReply(tracker_.NextReplySerial(), line);
    // Every line of the greeting: a server may name itself on any of them.
    if (!loggedIn_ && line.startsWith(QLatin1String("220")))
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
        Transition(step_, line, answer);
    } catch (...) {
        // A failure while one line is handled ends that line only.
    }
}

void FtpClient::OnControlEncrypted()
{
    TraceEvent(0, "TLS handshake done: " + control_.TlsDescription() +
                      ", certificate sha256:" + control_.PeerFingerprint());
    if (step_ == FtpStep::TlsHandshake)
        SendStep(FtpStep::User, FtpVerb::User, "USER " + user_);
}

void FtpClient::TlsLoginFailed(const QString& reason)
{
    if (!tlsFailure_.isEmpty())
        return;
    tlsFailure_ = reason;
    TraceEvent(0, "TLS login ends: " + reason);
    SocketClose(control_);
}

QString FtpClient::FingerprintNote() const
{
    const QString fingerprint = control_.PeerFingerprint();
    return fingerprint.isEmpty()
               ? QString()
               : "; the server's certificate has the fingerprint sha256:" + fingerprint;
}

void FtpClient::ErrorStep(const Answer& answer)
{
    // An error ends the data connection of the transfer whose command it answers, and only
    // that one.
    if (answer.serial != 0 && answer.serial == tracker_.Record().serial)
        CloseDataConnection();
}

void FtpClient::On200TYPE(const Answer& answer)
{
    // A 200 reply to TYPE confirms the type that was asked for, however it is worded.
    binaryWanted_ = requestedType_;
    currentType_ = binaryWanted_;
    const ParkedCommand parked = *std::exchange(parked_, std::nullopt);
    if (answer.serial != 0 && !answer.current)
        return; // the transfer ended while its type was being switched
    RunFtpCommand(parked.command, parked.verb, binaryWanted_, parked.localFile, answer.serial);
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
}

void FtpClient::AwaitTransfer(int serial)
{
    const auto over = [&] { return tracker_.Record().serial != serial || tracker_.Finished(); };
    while (!over() && !TimedOut())
        WaitUntil(over, RemainingStallMs());
}

int FtpClient::RemainingStallMs() const
{
    return int(std::max<qint64>(1, socketLayer_.stallTimeoutMs - tracker_.IdleMs()));
}

bool FtpClient::TimedOut()
{
    if (tracker_.Finished() || tracker_.IdleMs() < socketLayer_.stallTimeoutMs)
        return false;
    GiveUp(StallReason());
    return true;
}

QString FtpClient::StallReason() const
{
    const QString waitingFor = tracker_.WaitingFor();
    return QStringLiteral("No progress for %1 seconds").arg(socketLayer_.stallTimeoutMs / 1000.0) +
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
    SocketClose(control_);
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
    LogToFile(text);
}
