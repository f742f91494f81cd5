#include "ftp/modFTP.h"

#include "ftp/FtpHost.h"
#include "shell/EventWait.h"
#include "shell/modTolvane.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace {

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

modFTP::modFTP(modTolvane& app)
    : dssock(app), frm(*this, dssock), dsSocket1(frm.dsSocket1),
      dsSocket2{&frm.dsSocket2[0], &frm.dsSocket2[1]}, app_(app)
{
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, &watchdog_, [this] { OnWatchdog(); });
    QObject::connect(&dsSocket1, &DsSocket::Ended, &watchdog_, [this] { ControlEnded(); });
    frm.Form_Load();
}

modFTP::~modFTP()
{
    // The program ends: no handler may run on the half-destroyed client.
    QObject::disconnect(&dsSocket1, nullptr, &watchdog_, nullptr);
}

void modFTP::SetStartValues()
{
    BlockSize = 32000;
}

bool modFTP::FtpLogin(const QString& host, const QString& user, const QString& password,
                      int timeoutSeconds)
{
    app_.ShowBusyPointer();
    dsSocket1.SetLineMode(true);
    FtpUser = user;
    FtpPassword = password;
    LoggedIn = false;
    // A new connection starts in the server's default type (RFC 959, 3.1.1.1: ASCII).
    CurrentType = false;
    assembler_.Reset();
    awaiting_.clear();

    LoginFailure.clear();
    loginRefusal_.clear();

    const FtpHost target = SplitFtpHost(host);
    bool result = false;
    const int connected = dssock.SocketConnect(dsSocket1, target.port, target.host, timeoutSeconds);
    if (connected == modDSSock::kConnectDone) {
        // The exchange runs in the dispatcher: 220 sends USER, 331 sends PASS, 230 logs in.
        const QDeadlineTimer deadline(std::max(0, timeoutSeconds) * 1000LL);
        for (;;) {
            DispatchEvents(int(std::min<qint64>(deadline.remainingTime(), 1000)));
            if (deadline.hasExpired() || LoggedIn)
                break;
        }
        result = LoggedIn;
        if (!result && !loginRefusal_.isEmpty())
            LoginFailure = RefusalText(loginRefusal_, password);
        else if (!result && !dsSocket1.IsConnected())
            LoginFailure = QStringLiteral("The server closed the connection");
        else if (!result)
            LoginFailure = "No login within " + Seconds(timeoutSeconds);
    } else if (connected == modDSSock::kConnectTimedOut) {
        LoginFailure = "No connection within " + Seconds(timeoutSeconds);
    } else {
        // Qt's words: the name was not found, the connection was refused, and the like.
        LoginFailure = dsSocket1.ErrorText().isEmpty() ? QStringLiteral("The connection failed")
                                                       : dsSocket1.ErrorText();
    }
    // A connection still under way would otherwise log in later, unseen, with the password.
    if (!result)
        SocketClose(dsSocket1);
    app_.ShowDefaultPointer();
    return result;
}

void modFTP::ControlConnected()
{
    // The greeting is the reply to the connection itself.
    awaiting_.clear();
    awaiting_.push_back({QString(), 0});
}

void modFTP::SocketClose(DsSocket& socket)
{
    dssock.SocketClose(socket);
}

void modFTP::ControlEnded()
{
    awaiting_.clear();
    assembler_.Reset();
    FailTransfer(QStringLiteral("The control connection closed"));
}

void modFTP::SendCommand(const QString& line, int serial)
{
    const modDSSock::SendOutcome out = dssock.SocketSend(dsSocket1, (line + "\r\n").toUtf8());
    if (out.sent) {
        const QString verb = line.left(4).toUpper();
        awaiting_.push_back({verb, serial});
        if (serial != 0 && serial == record_.serial && verb != "TYPE" && verb != "PORT")
            transferCommandSent_ = true;
        return;
    }
    if (serial != 0 && serial == record_.serial)
        FailTransfer("Could not send " + line.left(4).toUpper() + ": " + out.failure);
}

void modFTP::dsSocket1_Receive(const QByteArray& ReceiveData)
{
    NoteActivity();
    const QString line = modDSSock::StripLineEnd(QString::fromUtf8(ReceiveData));
    // A multi-line reply is one reply, dispatched on its final line (RFC 959, 4.2).
    if (!assembler_.Feed(line))
        return;
    try {
        DispatchReply(line);
    } catch (...) {
        // A failure while one line is handled ends that line only.
    }
}

void modFTP::DispatchReply(const QString& line)
{
    LastErrorText.clear();
    const ReplyLine reply = ParseReplyLine(line);
    if (reply.code >= kReplyCodeLimit)
        return;
    if (!LoggedIn && reply.code >= 400 && reply.code <= 599)
        loginRefusal_ = line;
    NoteFinalReply(reply, line);

    switch (reply.code) {
    case 110:
        return;
    case 125:
    case 150: {
        const QString kind = PendingCommand.left(4).toUpper();
        if (kind == "STOR" || kind == "STOU" || kind == "APPE") {
            if (GoAheadIsForCurrentTransfer())
                UploadLocalFile();
            return;
        }
        break;
    }
    case 200:
        if (CommandKind == "TYPE")
            On200TYPE();
        else if (CommandKind == "PORT")
            SendCommand(PendingCommand, SerialOf(PendingCommand));
        break;
    case 202:
        CloseDataConnection();
        LastStatus = 202;
        break;
    case 220:
        SendCommand("USER " + FtpUser, 0);
        break;
    case 221:
        SocketClose(dsSocket1);
        LastStatus = 221;
        break;
    case 226:
        On226();
        break;
    case 230:
        LoggedIn = true;
        break;
    case 250:
        CloseDataConnection();
        LastStatus = 250;
        break;
    case 331:
        SendCommand("PASS " + FtpPassword, 0);
        break;
    case 421:
        SocketClose(dsSocket1);
        break;
    case 450:
        return;
    default:
        break;
    }
    if (reply.code >= 300 && reply.code <= 599)
        ErrorStep(reply);
}

void modFTP::ErrorStep(const ReplyLine& reply)
{
    LastErrorText = reply.text;
    CloseDataConnection();
    LastStatus = reply.code;
}

void modFTP::On200TYPE()
{
    // A 200 reply to TYPE confirms the type that was asked for, however it is worded.
    BinaryWanted = requestedType_;
    CurrentType = BinaryWanted;
    if (!PendingCommand.isEmpty())
        RunFtpCommand(PendingCommand, BinaryWanted, LocalFile);
}

void modFTP::On226()
{
    // The reply may overtake the last data: the download is complete when the data
    // connection's close event has closed the file and emptied PendingCommand.
    const auto downloading = [this] {
        return PendingCommand.left(4) == "RETR" && !record_.Settled();
    };
    while (downloading()) {
        const qint64 idle =
            std::min(activity_.elapsed(), dsSocket2[1]->MillisecondsSinceProgress());
        if (idle >= dssock.stallTimeoutMs) {
            FailTransfer(QStringLiteral("The download stopped before its end"));
            CloseDataConnection();
            break;
        }
        WaitUntil([&] { return !downloading(); }, int(dssock.stallTimeoutMs - idle));
    }
    if (!downloadConfirmation_.isEmpty()) {
        Settle(TransferRecord::State::Stored, downloadConfirmation_);
        downloadConfirmation_.clear();
    }
    ReceivedBytes = 0;
    LastStatus = 226;
}

// Replies come in the order of the commands (RFC 959, 4.2): each final reply answers the
// oldest command still waiting, and a 1xx reply announces more to come for it.
void modFTP::NoteFinalReply(const ReplyLine& reply, const QString& line)
{
    if (reply.code < 200 || reply.code > 599)
        return;
    if (reply.code == 421) {
        // The server is closing; it may say so at any moment, not only as a reply.
        awaiting_.clear();
        FailTransfer(line);
        return;
    }
    if (awaiting_.empty())
        return;
    const SentCommand answered = awaiting_.front();
    awaiting_.pop_front();
    if (answered.serial == 0 || answered.serial != record_.serial)
        return;
    const bool dataCommand = answered.verb != "TYPE" && answered.verb != "PORT";
    if (!dataCommand) {
        if (reply.code >= 300)
            FailTransfer(line);
        return;
    }
    record_.serverReply = line;
    if (record_.Settled())
        return;
    const QString verb = answered.verb;
    if (reply.code == 226 && verb == "RETR") {
        downloadConfirmation_ = line; // settled once the data is in
        return;
    }
    const bool upload = verb == "STOR" || verb == "STOU" || verb == "APPE";
    if ((reply.code == 226 || reply.code == 250) && (!upload || transferStreamed_))
        Settle(TransferRecord::State::Stored, line);
    else if (reply.code == 226 || reply.code == 250)
        FailTransfer("The server confirmed a file that was not sent: " + line);
    else
        FailTransfer(line);
}

bool modFTP::GoAheadIsForCurrentTransfer() const
{
    // A late go-ahead for an earlier command must not stream the current file.
    return !awaiting_.empty() && awaiting_.front().serial != 0 &&
           awaiting_.front().serial == record_.serial && !record_.Settled();
}

void modFTP::BeginTransfer(const QString& command, const QString& localFile)
{
    if (record_.state == TransferRecord::State::Pending)
        FailTransfer("Replaced by " + command.left(4).toUpper() +
                     " before the server confirmed it");
    TransferRecord next;
    next.serial = record_.serial + 1;
    next.command = command;
    const qsizetype blank = command.indexOf(' ');
    next.remoteName = blank < 0 ? QString() : command.mid(blank + 1);
    next.localFile = localFile;
    next.state = TransferRecord::State::Pending;
    record_ = next;
    transferStreamed_ = false;
    transferCommandSent_ = false;
    downloadConfirmation_.clear();
    NoteActivity();
    watchdog_.start(dssock.stallTimeoutMs);
}

int modFTP::SerialOf(const QString& command) const
{
    return record_.state == TransferRecord::State::Pending && command == record_.command
               ? record_.serial
               : 0;
}

void modFTP::Settle(TransferRecord::State state, const QString& detail)
{
    if (record_.state != TransferRecord::State::Pending)
        return;
    record_.state = state;
    record_.detail = detail;
    watchdog_.stop();
}

void modFTP::OnWatchdog()
{
    if (record_.state != TransferRecord::State::Pending)
        return;
    // A streaming upload bounds its own waits and says best why it stopped.
    if (uploading_) {
        watchdog_.start(dssock.stallTimeoutMs);
        return;
    }
    const qint64 idle =
        std::min(activity_.elapsed(), dsSocket2[1]->MillisecondsSinceProgress());
    if (idle < dssock.stallTimeoutMs) {
        watchdog_.start(int(dssock.stallTimeoutMs - idle));
        return;
    }
    FailTransfer(QStringLiteral("No progress for %1 seconds").arg(dssock.stallTimeoutMs / 1000.0));
    AbortDataConnection();
}
