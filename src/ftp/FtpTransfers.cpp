// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer side of FtpClient: FtpCommand with its type switch and active-mode set-up, the
// upload streamed on the server's go-ahead, the download written as it arrives, and the
// handlers of the data sockets.
#include "ftp/FtpCommandText.h"
#include "ftp/FtpTrace.h"
#include "base/LocalFile.h"
#include "ftp/PassiveReply.h"
#include "ftp/PortLine.h"
#include "ftp/TextLineReader.h"
#include "ftp/FtpClient.h"
#include "base/EventWait.h"
#include "settings/AppContext.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <utility>

Outcome<> FtpClient::FtpCommand(const QString& command, bool binary, const QString& localFile)
{
    return FtpCommand(command, binary, localFile, nullptr);
}

Outcome<> FtpClient::FtpCommand(const QString& command, bool binary, const QString& localFile,
                             std::shared_ptr<QFile> opened)
{
    const FtpVerb verb = ParseVerb(command);
    // One transfer at a time: a server still busy with the last one may refuse the next
    // command or answer it out of turn. Under confirmed pacing an upload whose file is sent
    // waits for its 226 beside the next upload (see MayOverlap).
    const bool overlap = IsUploadVerb(verb) && dispatchDepth_ == 0 && MayOverlap();
    if (!overlap && !tracker_.Finished()) {
        if (dispatchDepth_ == 0) {
            AwaitTransfer(tracker_.Record().serial);
        } else if (tracker_.Pending()) {
            // Given from inside the transfer's own handling, which cannot go on before this
            // returns: waiting for it would be waiting for nothing.
            FailTransfer("Interrupted by " + command.section(' ', 0, 0).toUpper());
            AbortDataConnection();
        }
    }
    int serial = 0;
    if (IsDataVerb(verb)) {
        serial = tracker_.Begin(command, localFile, overlap);
        watchdog_.start(dssock.stallTimeoutMs);
    }

    if (!FitsInOneCommandLine(command)) {
        const QString reason = "The command holds CR, LF or NUL: " + command.left(4).toUpper();
        if (serial != 0)
            FailTransfer(reason);
        return Failure{reason};
    }
    if (IsDataVerb(verb))
        uploadSource_.reset(); // a file left from a transfer that never got its go-ahead
    if (IsUploadVerb(verb)) {
        // Opened once, here, without waiting: a FIFO put where a file was cannot hold the run,
        // and the file checked is the file sent.
        if (!opened) {
            Outcome<OpenedFile> own = OpenLocalFile(localFile, true);
            if (own)
                opened = own->file;
        }
        if (!opened || !opened->isOpen()) {
            const QString reason = "The local file cannot be read: " + localFile;
            FailTransfer(reason);
            return Failure{reason};
        }
        uploadSource_ = std::move(opened);
    }
    RunFtpCommand(command, verb, binary, localFile, serial);
    return {};
}

void FtpClient::RunFtpCommand(const QString& command, FtpVerb verb, bool binary,
                           const QString& localFile, int serial)
{
    CommandKind = command.left(4).toUpper();
    LastStatus = 0;

    if (verb != FtpVerb::Type && CurrentType != binary) {
        CurrentType = binary;
        requestedType_ = binary;
        PendingCommand = command;
        parkedVerb_ = verb;
        CommandKind = "TYPE";
        LocalFile = localFile;
        parkedTypeSequence_ = SendCommand(FtpVerb::Type, binary ? "TYPE I" : "TYPE A", serial);
        return;
    }
    LocalFile = localFile;
    if (!IsDataVerb(verb)) {
        SendCommand(verb, command, 0);
        return;
    }

    BinaryWanted = binary;
    CloseDataConnection();
    PendingCommand = command;
    if (Passive()) {
        dataSockets[0]->RequestClose();
        if (!controlSocket.IsConnected()) {
            FailTransfer(QStringLiteral("The control connection closed"));
            return;
        }
        RequestPassive(serial);
        return;
    }

    // The listener takes its address from the control connection, so the PORT line names an
    // address the server can reach, and it takes a connection only from the server.
    Socket& listener = *dataSockets[0];
    listener.RequestClose();
    if (!controlSocket.IsConnected()) {
        FailTransfer(QStringLiteral("The control connection closed"));
        return;
    }
    bool isV4 = false;
    const quint32 local = controlSocket.LocalAddress().toIPv4Address(&isV4);
    listener.AcceptOnlyFrom(controlSocket.PeerAddress());
    // PORT can name only an IPv4 address; over IPv6 the server is told with EPRT.
    const QHostAddress listenOn = isV4 ? QHostAddress(local) : controlSocket.LocalAddress();
    if (!listener.RequestListen(listenOn, 0)) {
        FailTransfer(QStringLiteral("Could not listen for the data connection"));
        return;
    }
    const std::optional<QString> portLine =
        isV4 ? PortLine(listener.LocalDotAddr(), listener.LocalPort())
             : EprtLine(listener.LocalAddress(), listener.LocalPort());
    if (!portLine) {
        FailTransfer(QStringLiteral("Could not listen for the data connection"));
        return;
    }
    CommandKind = isV4 ? "PORT" : "EPRT";
    SendCommand(isV4 ? FtpVerb::Port : FtpVerb::Eprt, *portLine, serial);
}

void FtpClient::RequestPassive(int serial)
{
    CommandKind = epsvRefused_ ? "PASV" : "EPSV";
    SendCommand(epsvRefused_ ? FtpVerb::Pasv : FtpVerb::Epsv, CommandKind, serial);
}

void FtpClient::OnPassiveReply(const QString& line, const Answer& answer)
{
    const std::optional<quint16> port = PassivePort(line);
    if (!port) {
        FailTransfer("The server named no usable data port: " + line);
        return;
    }
    // Whatever address a PASV reply names, the data goes to the host this client logged in
    // to: a server behind NAT names its private address, a hostile one any other host.
    const QHostAddress peer = controlSocket.PeerAddress();
    Socket& data = *dataSockets[1];
    data.SetLineMode(!BinaryWanted);
    passiveSerial_ = answer.serial;
    TraceEvent(answer.serial, QStringLiteral("data connection to %1 port %2")
                                  .arg(peer.toString())
                                  .arg(*port));
    if (!data.RequestConnectTo(peer, *port)) {
        passiveSerial_ = 0;
        FailTransfer("Could not open the data connection: " + data.ErrorText());
    }
}

void FtpClient::OnPassiveConnected()
{
    const int serial = passiveSerial_;
    passiveSerial_ = 0;
    if (!tracker_.IsCurrent(serial)) {
        CloseDataConnection();
        return;
    }
    tracker_.DataConnected();
    TraceEvent(serial, QStringLiteral("data connection open"));
    // The handshake waits in the server's queue until the transfer command has been read.
    StartDataTls();
    CommandKind = tracker_.Record().command.left(4).toUpper();
    if (SendCommand(tracker_.CurrentVerb(), tracker_.Record().command, serial) != 0)
        StartEarlyUpload(serial);
}

bool FtpClient::EarlyData() const
{
    // Passive mode only: in active mode the server connects once it has read the STOR and
    // announces the transfer in the same moment, so waiting for the 150 costs next to nothing
    // (and pyftpdlib drops an active-mode upload that is complete before its own go-ahead).
    return app_.extensions.run.pacing == RunSettings::Pacing::Confirmed && Passive() &&
           !earlyDataRefused_;
}

void FtpClient::StartEarlyUpload(int serial)
{
    if (!EarlyData() || !IsUploadVerb(tracker_.CurrentVerb()) || !tracker_.IsCurrent(serial))
        return;
    // RFC 959 lets the server read the data whenever it is ready: it waits in the connection.
    earlyUploadSerial_ = serial;
    TraceEvent(serial, QStringLiteral("sending the file without waiting for the go-ahead"));
    UploadLocalFile();
}

void FtpClient::StartDataTls()
{
    if (Tls())
        dataSockets[1]->StartTls(controlSocket.TlsConfiguration(), tlsHost_,
                               connection_.trustedCertificate);
}

bool FtpClient::DataReady() const
{
    const Socket& data = *dataSockets[1];
    return data.IsConnected() && (!Tls() || data.IsEncrypted());
}

void FtpClient::OnDataConnected(int Index)
{
    if (Index == 1 && passiveSerial_ != 0)
        OnPassiveConnected();
}

void FtpClient::CloseDataConnection()
{
    passiveSerial_ = 0;
    if (TransferFile) {
        TransferFile->close();
        TransferFile.reset();
    }
    SocketClose(*dataSockets[1]);
    dataSockets[0]->RequestClose();
}

void FtpClient::CloseTransferFile()
{
    for (std::shared_ptr<QFile>* file : {&TransferFile, &uploadSource_}) {
        if (*file)
            (*file)->close();
        file->reset();
    }
}

void FtpClient::AbortDataConnection()
{
    // A cut connection, not a closed one: the server must not take what it got for the file.
    dataSockets[1]->RequestAbort();
    CloseDataConnection();
}

void FtpClient::UploadLocalFile()
{
    // A second go-ahead while the file streams would send it twice into one connection.
    if (uploading_)
        return;
    QScopedValueRollback<bool> streaming(uploading_, true);
    const int serial = tracker_.Record().serial;

    std::shared_ptr<QFile> file = std::exchange(uploadSource_, nullptr);
    if (!file || !file->isOpen()) {
        FailTransfer("The local file could not be opened: " + tracker_.Record().localFile);
        // The server waits for data that will not come; a cut connection ends its wait.
        AbortDataConnection();
        return;
    }
    TransferFile = file;
    if (!WaitForDataConnection()) {
        if (tracker_.IsCurrent(serial))
            GiveUp(StallReason());
        else
            CloseDataConnection();
        return;
    }
    Socket& data = *dataSockets[1];
    // A continued upload starts where the server's copy ends: the file is open at that byte.
    const qint64 size = file->size() - file->pos();
    Outcome<> out;
    if (size > 0)
        out = BinaryWanted ? StreamBinary(file, size) : StreamText(file);
    // The end of the file is told by closing the data connection (RFC 959, 3.2), but only
    // once the server has taken in every byte: until then the send queue shows how far it
    // has come, and a server that stops taking data in is told from a slow one.
    if (out)
        out = dssock.SocketDrain(data, [&] { return UploadEnded(file, serial); },
                                 serial == earlyUploadSerial_ && !Tls() ? kCloseUnacknowledgedBytes : 0);
    if (!out) {
        if (dssock.Stalled(data) && tracker_.IsCurrent(serial)) {
            GiveUp(StallReason());
        } else {
            FailTransfer(out.Reason());
            AbortDataConnection();
        }
        return;
    }
    tracker_.Streamed();
    TraceEvent(serial, QStringLiteral("the server took in all %1 bytes").arg(size));
    CloseDataConnection();
    LastStatus = 226;
}

bool FtpClient::UploadEnded(const std::shared_ptr<QFile>& file, int serial) const
{
    // A reply or the end of the data connection, handled during a wait, ends the upload.
    return TransferFile != file || !tracker_.IsCurrent(serial);
}

bool FtpClient::WaitForDataConnection()
{
    // The server may announce the transfer before it connects; wait for it, or give up when
    // the transfer makes no progress for the stall time-out.
    const int serial = tracker_.Record().serial;
    const auto ready = [&] {
        return DataReady() || !tracker_.IsCurrent(serial) || !controlSocket.IsConnected();
    };
    while (!ready() && tracker_.IdleMs() < dssock.stallTimeoutMs)
        WaitUntil(ready, RemainingStallMs());
    return DataReady() && tracker_.IsCurrent(serial);
}

Outcome<> FtpClient::StreamBinary(const std::shared_ptr<QFile>& file, qint64 remaining)
{
    // Over TLS a block is cut into records of at most 16 KiB: whole records fill each one,
    // and fewer, larger writes cost the event loop fewer turns per byte.
    const qint64 blockSize =
        dataSockets[1]->IsEncrypted() ? kTlsBlockBytes : std::max(1, BlockSize);
    QByteArray block;
    while (!file->atEnd() && remaining > 0) {
        block.resize(std::min(remaining, blockSize));
        const qint64 got = file->read(block.data(), block.size());
        if (got <= 0)
            return Failure{"Reading the local file failed: " + file->errorString()};
        block.resize(got);
        remaining -= got;
        const Outcome<> out = SendPiece(file, block);
        if (!out)
            return out;
    }
    return {};
}

Outcome<> FtpClient::SendPiece(const std::shared_ptr<QFile>& file, const QByteArray& piece)
{
    const int serial = tracker_.Record().serial;
    const qint64 rate = app_.extensions.run.maxRateBytesPerSecond;
    const auto ended = [&] { return UploadEnded(file, serial); };
    // Under MaxRate the piece goes in the parts the shared bucket allows, each when it does.
    for (qint64 at = 0; at < piece.size();) {
        const qint64 part = app_.dataRate.Acquire(rate, piece.size() - at, ended);
        if (part == 0)
            break;
        const Outcome<> out = dssock.SocketSend(
            *dataSockets[1], part == piece.size() ? piece : piece.mid(at, part));
        if (!out)
            return out;
        if (ended())
            break;
        at += part;
    }
    if (UploadEnded(file, serial))
        return Failure{QStringLiteral("The data connection closed before the file was sent")};
    return {};
}

Outcome<> FtpClient::StreamText(const std::shared_ptr<QFile>& file)
{
    TextLineReader reader(*file);
    QByteArray line;
    while (reader.Next(line)) {
        line += "\r\n";
        const Outcome<> out = SendPiece(file, line);
        if (!out)
            return out;
    }
    if (reader.Failed())
        return Failure{"Reading the local file failed: " + file->errorString()};
    return {};
}

void FtpClient::OnDataReceived(int, const QByteArray& ReceiveData)
{
    if (tracker_.CurrentVerb() == FtpVerb::Retr && tracker_.Pending()) {
        const QString target = tracker_.Record().localFile;
        if (!TransferFile && !target.isEmpty()) {
            auto file = std::make_shared<QFile>(target);
            if (file->open(QIODevice::WriteOnly | QIODevice::Truncate))
                TransferFile = file;
            else
                FailTransfer("The local file could not be written: " + target);
        }
        if (TransferFile && TransferFile->write(ReceiveData) != ReceiveData.size())
            FailTransfer("The local file could not be written: " + target);
    } else if (IsDownloadVerb(tracker_.CurrentVerb()) && tracker_.Pending()) {
        listingData_ += ReceiveData;
        tracker_.DataProgressed();
    }
    ReceivedBytes += ReceiveData.size();
}

void FtpClient::OnDataClosed(int, int, const QString& ErrorDesc)
{
    if (passiveSerial_ != 0) {
        // The passive data connection could not be opened.
        passiveSerial_ = 0;
        // A server that went away ends both connections at once: its control connection's
        // end, not yet delivered, is the cause to name.
        FailTransfer(controlSocket.PeerEnded() ? QStringLiteral("The control connection closed")
                                               : "Could not open the data connection: " + ErrorDesc);
    }
    if (TransferFile) {
        TransferFile->close();
        TransferFile.reset();
    }
    PendingCommand.clear();
    tracker_.DataClosed();
}

void FtpClient::OnDataAccepted(int, int SocketID)
{
    Socket& listener = *dataSockets[0];
    Socket& data = *dataSockets[1];
    // One data connection per transfer, and a live one is never replaced.
    if (!tracker_.WantsDataConnection() || data.IsConnected()) {
        listener.Refuse(SocketID, Socket::Refusal::NotWanted);
        return;
    }
    data.SetLineMode(!BinaryWanted);
    if (!data.Adopt(listener, SocketID)) {
        listener.Refuse(SocketID, Socket::Refusal::NotWanted);
        return;
    }
    tracker_.DataConnected();
    TraceEvent(tracker_.Record().serial, "data connection from " + data.PeerAddress().toString());
    StartDataTls();
    // Its work is done: whoever else connects now meets a closed port (RFC 2577).
    listener.StopListening();
}
