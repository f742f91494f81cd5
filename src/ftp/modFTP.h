#pragma once
#include "ftp/FtpReply.h"
#include "ftp/TransferRecord.h"
#include "ftp/frmFTP.h"
#include "ftp/modDSSock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>
#include <array>
#include <deque>
#include <memory>

class modTolvane;

// The program's FTP client (RFC 959, active mode). It is driven by replies: a command is sent
// and the call returns; what follows (USER after the greeting, the command parked behind a
// type switch, the transfer command after PORT, the upload itself) happens in the reply
// dispatcher as the lines arrive while the caller waits in the event loop. The client shows
// nothing and writes no activity line: it records outcomes in its state.
class modFTP {
public:
    explicit modFTP(modTolvane& app);
    ~modFTP();
    modFTP(const modFTP&) = delete;
    modFTP& operator=(const modFTP&) = delete;

    // --- the client state ---
    QString CommandKind;    // first four characters of the last command, upper-cased
    QString PendingCommand; // command parked behind a type switch, or the transfer in progress
    QString LocalFile;      // local file of the current transfer
    QString FtpUser;
    QString FtpPassword;    // in memory only; never logged
    QString LastErrorText;  // emptied at every reply; the text of the latest 300-599 reply
    int BlockSize = 0;      // largest block of one send in a binary upload
    bool BinaryWanted = false; // mode of the current transfer: binary blocks or text lines
    bool CurrentType = false;  // type last asked of the server: true TYPE I, false TYPE A
    bool LoggedIn = false;     // a 230 reply arrived since the last FtpLogin began
    int LastStatus = 0;        // 0 once a command is accepted, then the code recorded for it
    qint64 ReceivedBytes = 0;  // bytes received on the data connection since the last 226
    std::shared_ptr<QFile> TransferFile; // the open local file of the transfer, if any

    // The socket operations and the flags Connected and SendReadyFlag; its stallTimeoutMs
    // (60 s) also bounds every wait of a transfer for the server or the data connection.
    modDSSock::SocketLayer dssock;
    frmFTP frm;
    DsSocket& dsSocket1;
    std::array<DsSocket*, 2> dsSocket2;

    // Connects to host (a name or dotted address, optionally ":port") and logs in with USER
    // and PASS; the time-out applies to the connection and again to the login. Shows the busy
    // pointer while it waits. True when logged in.
    bool FtpLogin(const QString& host, const QString& user, const QString& password,
                  int timeoutSeconds);
    // Why the latest FtpLogin failed, in words for the user: the name was not found, the
    // connection was refused or timed out, the server's own reply, or no login in time.
    // It never holds the password. Empty after a successful login.
    QString LoginFailure;

    // Gives the server a command: switches the representation type first when binary differs
    // from the type last asked for, and for a data command (RETR, APPE, LIST, NLST, STOR,
    // STOU) sets up an active-mode data connection and sends the command on the PORT reply.
    // Returns once the first line is sent. False when the command is refused before anything
    // goes out: it holds CR, LF or NUL, or it uploads a local file that cannot be read.
    bool FtpCommand(const QString& command, bool binary, const QString& localFile = QString());

    void CloseDataConnection();
    // SocketClose of the socket layer.
    void SocketClose(DsSocket& socket);

    // The outcome of the latest data command; it settles on every path, at the latest when
    // the transfer has made no progress for the stall time-out.
    const TransferRecord& Transfer() const { return record_; }
    bool ControlConnectionOpen() const { return dsSocket1.IsConnected(); }
    // Why the latest refused command was refused.
    QString LastRefusal;

    // --- event handlers, called by frmFTP ---
    void SetStartValues();
    void ControlConnected();
    void dsSocket1_Receive(const QByteArray& ReceiveData);
    void dsSocket2_Receive(int Index, const QByteArray& ReceiveData);
    void dsSocket2_Close(int Index, int ErrorCode, const QString& ErrorDesc);
    void dsSocket2_Accept(int Index, int SocketID);

private:
    struct SentCommand {
        QString verb; // first four characters, upper-cased; empty for the greeting
        int serial;   // the transfer it belongs to, 0 for none
    };

    void RunFtpCommand(const QString& command, bool binary, const QString& localFile);
    void SendCommand(const QString& line, int serial);
    int SerialOf(const QString& command) const;
    void DispatchReply(const QString& line);
    void ErrorStep(const ReplyLine& reply);
    void On200TYPE();
    void On226();
    void NoteFinalReply(const ReplyLine& reply, const QString& line);
    bool GoAheadIsForCurrentTransfer() const;

    void UploadLocalFile();
    bool WaitForDataConnection();
    bool StreamBinary(const std::shared_ptr<QFile>& file, qint64 remaining, QString& failure);
    bool StreamText(const std::shared_ptr<QFile>& file, QString& failure);
    // Sends one block or line of the upload; false when the transfer ended meanwhile.
    bool SendPiece(const std::shared_ptr<QFile>& file, const QByteArray& piece, QString& failure);
    void AbortDataConnection();

    void BeginTransfer(const QString& command, const QString& localFile);
    void Settle(TransferRecord::State state, const QString& detail);
    void FailTransfer(const QString& reason) { Settle(TransferRecord::State::Failed, reason); }
    void ControlEnded();
    void OnWatchdog();
    void NoteActivity() { activity_.start(); }

    modTolvane& app_;
    QString loginRefusal_; // the server's latest 4xx or 5xx reply line while not logged in
    ReplyAssembler assembler_;
    std::deque<SentCommand> awaiting_; // sent commands whose final reply has not come yet
    bool requestedType_ = false;       // the type of the TYPE command last sent
    TransferRecord record_;
    bool transferStreamed_ = false;    // the local side of the current upload is complete
    bool transferCommandSent_ = false; // the data command itself has gone out
    bool uploading_ = false;
    QString downloadConfirmation_;     // the 226 to a download whose data may still come
    QElapsedTimer activity_;
    QTimer watchdog_;
};
