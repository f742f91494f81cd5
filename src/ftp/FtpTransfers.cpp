// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer side of FtpClient: FtpCommand with its type switch and active-mode set-up, the
// upload streamed on the server's go-ahead, the download written as it arrives, and the
// handlers of the data sockets.
#include "ftp/DataTlsConfiguration.h"
#include "ftp/FtpCommandText.h"
#include "ftp/FtpTrace.h"
#include "base/LocalFile.h"
#include "ftp/PassiveReply.h"
#include "ftp/PortLine.h"
#include "ftp/FtpClient.h"
#include "base/EventWait.h"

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
        watchdog_.start(socketLayer_.stallTimeoutMs);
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
    // A command given now replaces one still parked behind an earlier type switch.
    parked_.reset();

    if (verb != FtpVerb::Type && currentType_ != binary) {
        currentType_ = binary;
        requestedType_ = binary;
        const int sequence =
            SendStep(FtpStep::Type, FtpVerb::Type, binary ? "TYPE I" : "TYPE A", serial);
        parked_ = ParkedCommand{command, verb, localFile, sequence};
        return;
    }
    if (!IsDataVerb(verb)) {
        SendStep(StepOfCommand(verb), verb, command, 0);
        return;
    }

    binaryWanted_ = binary;
    CloseDataConnection();
    if (Passive()) {
        dataListener_.RequestClose();
        if (!control_.IsConnected()) {
            FailTransfer(QStringLiteral("The control connection closed"));
            return;
        }
        RequestPassive(serial);
        return;
    }

    // The listener takes its address from the control connection, so the PORT line names an
    // address the server can reach, and it takes a connection only from the server.
    Socket& listener = dataListener_;
    listener.RequestClose();
    if (!control_.IsConnected()) {
        FailTransfer(QStringLiteral("The control connection closed"));
        return;
    }
    bool isV4 = false;
    const quint32 local = control_.LocalAddress().toIPv4Address(&isV4);
    listener.AcceptOnlyFrom(control_.PeerAddress());
    // PORT can name only an IPv4 address; over IPv6 the server is told with EPRT.
    const QHostAddress listenOn = isV4 ? QHostAddress(local) : control_.LocalAddress();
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
    SendStep(FtpStep::Port, isV4 ? FtpVerb::Port : FtpVerb::Eprt, *portLine, serial);
}

void FtpClient::RequestPassive(int serial)
{
    SendStep(FtpStep::Passive, epsvRefused_ ? FtpVerb::Pasv : FtpVerb::Epsv,
             epsvRefused_ ? QStringLiteral("PASV") : QStringLiteral("EPSV"), serial);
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
    const QHostAddress peer = control_.PeerAddress();
    Socket& data = dataConnection_;
    data.SetLineMode(!binaryWanted_);
    passiveSerial_ = answer.serial;
    TraceEvent(answer.serial,
               QStringLiteral("data connection to %1 port %2").arg(peer.toString()).arg(*port));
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
    if (SendStep(FtpStep::Transfer, tracker_.CurrentVerb(), tracker_.Record().command, serial) != 0)
        StartEarlyUpload(serial);
}

bool FtpClient::EarlyData() const
{
    // Passive mode only: in active mode the server connects once it has read the STOR and
    // announces the transfer in the same moment, so waiting for the 150 costs next to nothing
    // (and pyftpdlib drops an active-mode upload that is complete before its own go-ahead).
    return options_.confirmedPacing && Passive() && !earlyDataRefused_;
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
        dataConnection_.StartTls(DataTlsConfiguration(control_.TlsConfiguration()), tlsHost_,
                                 sessionOptions_.trustedCertificate);
}

bool FtpClient::DataReady() const
{
    return dataChannel_.Ready(Tls());
}

void FtpClient::OnDataConnected(int socketIndex)
{
    if (socketIndex == 1 && passiveSerial_ != 0)
        OnPassiveConnected();
}

void FtpClient::CloseDataConnection()
{
    passiveSerial_ = 0;
    dataChannel_.Close();
}

void FtpClient::CloseTransferFile()
{
    dataChannel_.ReleaseFile();
    if (uploadSource_)
        uploadSource_->close();
    uploadSource_.reset();
}

void FtpClient::AbortDataConnection()
{
    // A cut connection, not a closed one: the server must not take what it got for the file.
    dataConnection_.RequestAbort();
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
    dataChannel_.Hold(file);
    if (!WaitForDataConnection()) {
        if (tracker_.IsCurrent(serial))
            GiveUp(StallReason());
        else
            CloseDataConnection();
        return;
    }
    // A continued upload starts where the server's copy ends: the file is open at that byte.
    const qint64 size = file->size() - file->pos();
    const auto ended = [&] { return UploadEnded(file, serial); };
    Outcome<> out;
    if (size > 0)
        out = dataChannel_.Stream(file, size, binaryWanted_, options_.maxRateBytesPerSecond,
                                  options_.rateLimit, ended);
    // The end of the file is told by closing the data connection (RFC 959, 3.2), but only
    // once the server has taken in every byte: until then the send queue shows how far it
    // has come, and a server that stops taking data in is told from a slow one.
    if (out)
        out = dataChannel_.Drain(
            ended, serial == earlyUploadSerial_ && !Tls() ? kCloseUnacknowledgedBytes : 0);
    if (!out) {
        if (dataChannel_.Stalled() && tracker_.IsCurrent(serial)) {
            GiveUp(StallReason());
        } else {
            FailTransfer(out.Reason());
            AbortDataConnection();
        }
        return;
    }
    tracker_.Streamed();
    if (step_ == FtpStep::Transfer)
        ChangeStep(FtpStep::AwaitingFinal);
    TraceEvent(serial, QStringLiteral("the server took in all %1 bytes").arg(size));
    CloseDataConnection();
}

bool FtpClient::UploadEnded(const std::shared_ptr<QFile>& file, int serial) const
{
    // A reply or the end of the data connection, handled during a wait, ends the upload.
    return !dataChannel_.Holds(file) || !tracker_.IsCurrent(serial);
}

bool FtpClient::WaitForDataConnection()
{
    // The server may announce the transfer before it connects; wait for it, or give up when
    // the transfer makes no progress for the stall time-out.
    const int serial = tracker_.Record().serial;
    const auto ready = [&] {
        return DataReady() || !tracker_.IsCurrent(serial) || !control_.IsConnected();
    };
    while (!ready() && tracker_.IdleMs() < socketLayer_.stallTimeoutMs)
        WaitUntil(ready, RemainingStallMs());
    return DataReady() && tracker_.IsCurrent(serial);
}

void FtpClient::OnDataReceived(int, const QByteArray& received)
{
    if (tracker_.CurrentVerb() == FtpVerb::Retr && tracker_.Pending()) {
        if (const Outcome<> written =
                dataChannel_.WriteDownload(tracker_.Record().localFile, received);
            !written)
            FailTransfer(written.Reason());
    } else if (IsDownloadVerb(tracker_.CurrentVerb()) && tracker_.Pending()) {
        listingData_ += received;
        tracker_.DataProgressed();
    }
}

void FtpClient::OnDataClosed(int, int, const QString& errorText)
{
    if (passiveSerial_ != 0) {
        // The passive data connection could not be opened.
        passiveSerial_ = 0;
        // A server that went away ends both connections at once: its control connection's
        // end, not yet delivered, is the cause to name.
        FailTransfer(control_.PeerEnded() ? QStringLiteral("The control connection closed")
                                          : "Could not open the data connection: " + errorText);
    }
    dataChannel_.ReleaseFile();
    tracker_.DataClosed();
}

void FtpClient::OnDataAccepted(int, int pendingId)
{
    Socket& listener = dataListener_;
    Socket& data = dataConnection_;
    // One data connection per transfer, and a live one is never replaced.
    if (!tracker_.WantsDataConnection() || data.IsConnected()) {
        listener.Refuse(pendingId, Socket::Refusal::NotWanted);
        return;
    }
    data.SetLineMode(!binaryWanted_);
    if (!data.Adopt(listener, pendingId)) {
        listener.Refuse(pendingId, Socket::Refusal::NotWanted);
        return;
    }
    tracker_.DataConnected();
    TraceEvent(tracker_.Record().serial, "data connection from " + data.PeerAddress().toString());
    StartDataTls();
    // Its work is done: whoever else connects now meets a closed port (RFC 2577).
    listener.StopListening();
}
