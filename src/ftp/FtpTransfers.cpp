// The transfer side of modFTP: FtpCommand with its type switch and active-mode set-up, the
// upload streamed on the server's go-ahead, the download written as it arrives, and the
// handlers of the data sockets.
#include "ftp/PortLine.h"
#include "ftp/TextLineReader.h"
#include "ftp/modFTP.h"
#include "shell/EventWait.h"

#include <QScopedValueRollback>
#include <algorithm>

namespace {

bool IsDataCommand(const QString& kind)
{
    return kind == "RETR" || kind == "APPE" || kind == "LIST" || kind == "NLST" ||
           kind == "STOR" || kind == "STOU";
}

bool IsUploadCommand(const QString& kind)
{
    return kind == "STOR" || kind == "STOU" || kind == "APPE";
}

// CR or LF would end the command line early and let the rest pass as a command of its own
// (RFC 959, 4.1.3: a command is one line); NUL is no part of a command either.
bool HoldsLineBreakOrNul(const QString& command)
{
    return command.contains('\r') || command.contains('\n') || command.contains(QChar(0));
}

bool Readable(const QString& path)
{
    QFile file(path);
    return !path.isEmpty() && file.open(QIODevice::ReadOnly);
}

} // namespace

bool modFTP::FtpCommand(const QString& command, bool binary, const QString& localFile)
{
    const QString kind = command.left(4).toUpper();
    const bool dataCommand = IsDataCommand(kind);
    if (dataCommand)
        BeginTransfer(command, localFile);
    else if (record_.state == TransferRecord::State::Pending && !transferCommandSent_ &&
             (CommandKind == "TYPE" || CommandKind == "PORT"))
        // The parked data command goes out only on the 200 to TYPE or PORT; a command given
        // before that reply takes CommandKind, so the parked one will never be sent.
        FailTransfer("Not sent: " + kind + " was given before the server answered " +
                     CommandKind);

    if (HoldsLineBreakOrNul(command)) {
        LastRefusal = "The command holds CR, LF or NUL: " + kind;
        if (dataCommand)
            FailTransfer(LastRefusal);
        return false;
    }
    if (IsUploadCommand(kind) && !Readable(localFile)) {
        LastRefusal = "The local file cannot be read: " + localFile;
        FailTransfer(LastRefusal);
        return false;
    }
    RunFtpCommand(command, binary, localFile);
    return true;
}

void modFTP::RunFtpCommand(const QString& command, bool binary, const QString& localFile)
{
    CommandKind = command.left(4).toUpper();
    LastStatus = 0;
    const int serial = SerialOf(command);

    if (CommandKind != "TYPE" && CurrentType != binary) {
        CurrentType = binary;
        requestedType_ = binary;
        PendingCommand = command;
        CommandKind = "TYPE";
        LocalFile = localFile;
        SendCommand(binary ? "TYPE I" : "TYPE A", serial);
        return;
    }
    LocalFile = localFile;
    if (!IsDataCommand(CommandKind)) {
        SendCommand(command, 0);
        return;
    }

    BinaryWanted = binary;
    CloseDataConnection();
    PendingCommand = command;

    // The listener takes its address from the control connection, so the PORT line names an
    // address the server can reach, and it takes a connection only from the server.
    DsSocket& listener = *dsSocket2[0];
    listener.RequestClose();
    if (!dsSocket1.IsConnected()) {
        FailTransfer(QStringLiteral("The control connection closed"));
        return;
    }
    bool isV4 = false;
    const quint32 local = dsSocket1.LocalAddress().toIPv4Address(&isV4);
    listener.AcceptOnlyFrom(dsSocket1.PeerAddress());
    if (!isV4 || !listener.RequestListen(QHostAddress(local), 0)) {
        FailTransfer(QStringLiteral("Could not listen for the data connection"));
        return;
    }
    const std::optional<QString> portLine = PortLine(listener.LocalDotAddr(), listener.LocalPort());
    if (!portLine) {
        FailTransfer(QStringLiteral("Could not listen for the data connection"));
        return;
    }
    CommandKind = "PORT";
    SendCommand(*portLine, serial);
}

void modFTP::CloseDataConnection()
{
    if (TransferFile) {
        TransferFile->close();
        TransferFile.reset();
    }
    SocketClose(*dsSocket2[1]);
    dsSocket2[0]->RequestClose();
}

void modFTP::AbortDataConnection()
{
    // A cut connection, not a closed one: the server must not take what it got for the file.
    dsSocket2[1]->RequestAbort();
    CloseDataConnection();
}

void modFTP::UploadLocalFile()
{
    // A second go-ahead while the file streams would send it twice into one connection.
    if (uploading_)
        return;
    QScopedValueRollback<bool> streaming(uploading_, true);

    auto file = std::make_shared<QFile>(LocalFile);
    if (!file->open(QIODevice::ReadOnly)) {
        FailTransfer("The local file could not be opened: " + LocalFile);
        return;
    }
    TransferFile = file;
    if (!WaitForDataConnection()) {
        FailTransfer(QStringLiteral("The server did not open the data connection"));
        CloseDataConnection();
        return;
    }
    qint64 remaining = file->size();
    QString failure;
    bool complete = true;
    if (remaining > 0)
        complete = BinaryWanted ? StreamBinary(file, remaining, failure) : StreamText(file, failure);
    NoteActivity();
    if (!complete) {
        FailTransfer(failure);
        AbortDataConnection();
        return;
    }
    // Closing the data connection tells the server the file is complete (RFC 959, 3.2).
    transferStreamed_ = true;
    CloseDataConnection();
    LastStatus = 226;
}

bool modFTP::WaitForDataConnection()
{
    // The server may announce the transfer before it connects; wait for it, or give up when
    // nothing moves for the stall time-out.
    DsSocket& data = *dsSocket2[1];
    const auto ready = [&] {
        return data.IsConnected() || record_.Settled() || !dsSocket1.IsConnected();
    };
    WaitUntil(ready, dssock.stallTimeoutMs);
    return data.IsConnected() && !record_.Settled();
}

bool modFTP::StreamBinary(const std::shared_ptr<QFile>& file, qint64 remaining, QString& failure)
{
    const qint64 blockSize = std::max(1, BlockSize);
    QByteArray block;
    while (!file->atEnd() && remaining > 0) {
        block.resize(std::min(remaining, blockSize));
        const qint64 got = file->read(block.data(), block.size());
        if (got <= 0) {
            failure = "Reading the local file failed: " + file->errorString();
            return false;
        }
        block.resize(got);
        remaining -= got;
        if (!SendPiece(file, block, failure))
            return false;
    }
    return true;
}

bool modFTP::SendPiece(const std::shared_ptr<QFile>& file, const QByteArray& piece, QString& failure)
{
    const modDSSock::SendOutcome out = dssock.SocketSend(*dsSocket2[1], piece);
    if (!out.sent) {
        failure = out.failure;
        return false;
    }
    // A reply or the end of the data connection, handled during the send, ends the upload.
    if (TransferFile != file || record_.Settled()) {
        failure = QStringLiteral("The data connection closed before the file was sent");
        return false;
    }
    return true;
}

bool modFTP::StreamText(const std::shared_ptr<QFile>& file, QString& failure)
{
    TextLineReader reader(*file);
    QByteArray line;
    while (reader.Next(line)) {
        line += "\r\n";
        if (!SendPiece(file, line, failure))
            return false;
    }
    if (reader.Failed()) {
        failure = "Reading the local file failed: " + file->errorString();
        return false;
    }
    return true;
}

void modFTP::dsSocket2_Receive(int, const QByteArray& ReceiveData)
{
    NoteActivity();
    if (PendingCommand.left(4).toUpper() == "RETR") {
        if (!TransferFile && !LocalFile.isEmpty()) {
            auto file = std::make_shared<QFile>(LocalFile);
            if (file->open(QIODevice::WriteOnly | QIODevice::Truncate))
                TransferFile = file;
            else
                FailTransfer("The local file could not be written: " + LocalFile);
        }
        if (TransferFile && TransferFile->write(ReceiveData) != ReceiveData.size())
            FailTransfer("The local file could not be written: " + LocalFile);
    }
    ReceivedBytes += ReceiveData.size();
}

void modFTP::dsSocket2_Close(int, int, const QString&)
{
    if (TransferFile) {
        TransferFile->close();
        TransferFile.reset();
    }
    PendingCommand.clear();
}

void modFTP::dsSocket2_Accept(int, int SocketID)
{
    NoteActivity();
    DsSocket& data = *dsSocket2[1];
    data.SetLineMode(!BinaryWanted);
    data.Adopt(*dsSocket2[0], SocketID);
}
