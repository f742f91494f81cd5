// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/FtpDataChannel.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpStep.h"
#include "ftp/TransferRecord.h"
#include "ftp/TransferTracker.h"
#include "ftp/FtpSockets.h"
#include "ftp/SocketLayer.h"
#include "base/SessionPort.h"
#include "ftp/FtpSessionOptions.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <utility>
#include <optional>
#include <memory>

// The program's FTP client (RFC 959; active mode, or passive mode when its options ask). It is
// a state machine driven by replies: a command is sent and the call returns; what follows
// (USER after the greeting, the command parked behind a type switch, the transfer command
// after PORT, the upload itself) happens in its one transition function (FtpStepTransition.cpp)
// as the lines arrive while the caller waits in the event loop, each reply read at the step
// the session is at. The data side is its FtpDataChannel. The client shows nothing, reads no
// settings and writes no activity line: it is given its options, records outcomes in its
// state, and hands refused data connections to the options' log sink.
class FtpClient {
public:
    explicit FtpClient(FtpSessionOptions options = {});
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // The options of the sessions to come: mode, security and pin hold from the next login,
    // the rest at once.
    void SetOptions(FtpSessionOptions options);
    const FtpSessionOptions& Options() const { return options_; }

    static constexpr qint64 kBlockBytes = FtpDataChannel::kBlockBytes;

    // The latest login succeeded: a 230 came, and under TLS the data connections are
    // protected too.
    bool LoggedIn() const { return loggedIn_; }
    // Why the latest FtpLogin failed, in words for the user: the name was not found, the
    // connection was refused or timed out, the server's own reply, or no login in time.
    // It never holds the password. Empty after a successful login. Its kind beside it.
    const QString& LoginFailure() const { return loginFailure_; }
    FailureKind LoginFailureKind() const { return loginFailureKind_; }
    // The certificate of the latest TLS handshake that nobody vouches for (null: none), and
    // what was found wrong with it.
    QSslCertificate UntrustedCertificate() const { return control_.UntrustedCertificate(); }
    QString TlsErrors() const { return control_.TlsErrors(); }
    // The connections, to be watched only: control, data, and the active-mode listener.
    const Socket& ControlSocket() const { return control_; }
    const Socket& DataSocket() const { return dataConnection_; }
    const Socket& DataListener() const { return dataListener_; }

    // Closes the local file of the transfer, and one opened for an upload not yet under way,
    // for a program that ends at once.
    void CloseTransferFile();

private:
    friend class FtpSockets; // hands the sockets' events to the handlers below

    QString user_;
    QString password_;          // in memory only; never logged, shown as "PASS ****" in the trace
    bool binaryWanted_ = false; // mode of the current transfer: binary blocks or text lines
    bool currentType_ = false;  // type last asked of the server: true TYPE I, false TYPE A
    bool loggedIn_ = false;
    QString loginFailure_;
    FailureKind loginFailureKind_ = FailureKind::Other;

    // The socket operations and the flags Connected and SendReadyFlag. Its stallTimeoutMs
    // (60 s) bounds every wait of a transfer: a transfer that makes no progress for that long
    // (no data taken in or sent on its data connection, no final reply to one of its
    // commands) times out, and the session is given up, since the state of the control
    // connection is unknown after it.
    SocketLayer socketLayer_;
    FtpDataChannel dataChannel_; // the data sockets, and the local file of the transfer on them
    FtpSockets sockets_;         // holds the control socket and forwards every socket's events
    Socket& control_;            // the control connection, held by sockets_
    Socket& dataListener_;       // the active-mode listener, held by dataChannel_
    Socket& dataConnection_;     // the data connection, held by dataChannel_

public:
    // How long a transfer or a command may go without progress before the session is given up.
    int StallTimeoutMs() const { return socketLayer_.stallTimeoutMs; }
    // Connects to host (a name or dotted address, optionally ":port") and logs in with USER
    // and PASS; the time-out applies to the connection and again to the login. True when
    // logged in.
    bool FtpLogin(const QString& host, const QString& user, const QString& password,
                  int timeoutSeconds);
    // FtpLogin in two halves, so that several clients log in at once: BeginLogin asks for the
    // connection and returns; AwaitLogin waits for the login (the other clients' exchanges go
    // on meanwhile) and gives FtpLogin's result. The connection's time-out counts from
    // BeginLogin, the login's from the moment the connection stood.
    void BeginLogin(const QString& host, const QString& user, const QString& password,
                    int timeoutSeconds);
    // The wait ends at once when the server refuses the login for good (530), turns the
    // connection away (421) or closes it; only a server that says nothing is waited out.
    bool AwaitLogin();
    // Logs in once more after the control connection was lost, with the host, user, password
    // and [connection] settings of the latest FtpLogin: a new control connection, and under
    // TLS a new session, which the data connections then resume. As every login it stops
    // waiting as soon as the server refuses the login or the connection closes (a Disconnect
    // meanwhile), so that neither keeps a run waiting out the time-out.
    Outcome<> LogInAgain(int timeoutSeconds);
    // The latest login was refused with 530 (wrong user or password, or the server's rule):
    // trying again will not help.
    bool LoginRefused() const { return loginRefusal_.startsWith(QLatin1String("530")); }

    // Gives the server a command: switches the representation type first when binary differs
    // from the type last asked for, and for a data command (RETR, APPE, LIST, NLST, STOR,
    // STOU) sets up an active-mode data connection and sends the command on the PORT reply.
    // A transfer still in progress is waited for first (AwaitTransfer), so that one transfer
    // never overlaps the next. Returns once the first line is sent. Fails, with the reason,
    // when the command is refused before anything goes out: it holds CR, LF or NUL, or it
    // uploads a local file that cannot be read.
    Outcome<> FtpCommand(const QString& command, bool binary, const QString& localFile = QString());
    // The same for an upload from a file the caller has opened already (localFile names it in
    // the log and the transfer record): its bytes come from that open file, never from a name
    // looked up again.
    Outcome<> FtpCommand(const QString& command, bool binary, const QString& localFile,
                         std::shared_ptr<QFile> opened);

    // Waits, running the event loop, until the transfer with this serial is over: settled,
    // and no reply to its commands still to come. Bounded like every wait of a transfer: after
    // the stall time-out without progress the transfer times out and the session is given up.
    void AwaitTransfer(int serial);

    // Disconnect: QUIT goes out and the control connection closes at once, without waiting
    // for the server's reply to QUIT or for a transfer still waiting for its final reply; that
    // transfer fails ("Interrupted by QUIT") and its data connection is cut, so its waits end.
    void Quit();

    // The outcome of the latest data command; it settles on every path, at the latest when
    // the transfer has made no progress for the stall time-out.
    const TransferRecord& Transfer() const { return tracker_.Record(); }
    bool ControlConnectionOpen() const { return control_.IsConnected(); }

    // --- the commands of a run, which FtpSession offers it ---
    Outcome<> ChangeDirectory(const QString& path);
    Outcome<> MakeDirectory(const QString& path);
    // The paths the server answered with 257 (RFC 959: "PATHNAME" created).
    QStringList AwaitDirectoriesMade();
    // STOR in binary mode.
    Outcome<> BeginUpload(const QString& localPath, const QString& remotePath,
                          std::shared_ptr<QFile> opened = nullptr);
    Outcome<> FinishUpload();
    int CurrentUpload() const { return uploadSerial_; }
    bool UploadSettled(int upload) const;
    Outcome<> FinishUpload(int upload);
    bool CanBeginAnother() const;
    // RNFR and RNTO (RFC 959, 4.1.3), DELE and RMD, each waiting for its reply.
    Outcome<> Rename(const QString& from, const QString& to);
    Outcome<> DeleteFile(const QString& path);
    Outcome<> RemoveDirectory(const QString& path);
    // FEAT, then MLSD where it is offered, else LIST read in the Unix form (FtpListing.cpp).
    Outcome<DirectoryListing> ListFiles(const QString& dir);
    // SIZE (RFC 3659) in binary mode, so that the server counts the bytes it stores.
    Outcome<qint64> FileSize(const QString& path);
    // REST offset (RFC 3659), and on its 350 the STOR of the rest of the file.
    Outcome<> BeginUploadFrom(const QString& localPath, const QString& remotePath,
                              std::shared_ptr<QFile> opened, qint64 offset);
    // A command whose reply the caller reads (PWD, a CWD that checks a folder): the server's
    // final reply line when its first digit is wantedDigit, else a failure with that line.
    Outcome<QString> AskServer(const QString& line, int wantedDigit);
    // A command whose final reply is read later (AnswerTo), so that the caller goes on
    // meanwhile; gives its number, 0 when it could not be sent. Only between transfers.
    int SendForLater(FtpVerb verb, const QString& line);
    // The final reply to a command SendForLater sent: its code (0 while none came) and line.
    // Taken once: the note is dropped when the reply is read.
    std::pair<int, QString> TakeAnswerTo(int sequence);
    bool AnswerCame(int sequence) const;
    qint64 UploadedBytes() const;
    void SetUploadProgress(std::function<void()> onProgress);
    bool IsConnected() const { return ControlConnectionOpen(); }
    void CloseSession() { SocketClose(control_); }

private:
    // --- event handlers, called by FtpSockets ---
    void ControlConnected();
    void OnControlData(const QByteArray& received);
    void OnDataReceived(int socketIndex, const QByteArray& received);
    void OnDataClosed(int socketIndex, int errorCode, const QString& errorText);
    void OnDataAccepted(int socketIndex, int pendingId);
    void OnDataConnected(int socketIndex);

    using Answer = TransferTracker::Answer;

    void CloseDataConnection();
    // SocketClose of the socket layer.
    void SocketClose(Socket& socket);

    bool Login(const QString& host, const QString& user, const QString& password,
               int timeoutSeconds);

    void RunFtpCommand(const QString& command, FtpVerb verb, bool binary, const QString& localFile,
                       int serial);
    // Sends one command line for the transfer with this serial (0: none); returns the
    // tracker's number of the command, 0 when it could not be sent.
    int SendCommand(FtpVerb verb, const QString& line, int serial);
    // The same, as the step the session takes with it.
    int SendStep(FtpStep step, FtpVerb verb, const QString& line, int serial = 0);
    // Every change of step goes through here and into the trace.
    void ChangeStep(FtpStep next);
    // The one transition function: a complete reply, read at the step it arrived in.
    void Transition(FtpStep step, const QString& line, const Answer& answer);
    // A reply at one of the login's steps.
    void OnLoginReply(FtpStep step, const QString& line, const Answer& answer);
    void OnLoggedIn(const QString& line, const Answer& answer);
    // AUTH TLS was accepted: the handshake on the control connection begins.
    void StartControlTls();
    // A reply once logged in, applied to the command it answers; false when nothing more is
    // to be done with it (no error recorded).
    bool OnSessionReply(const QString& line, const Answer& answer);
    void ErrorStep(const Answer& answer);
    void On200TYPE(const Answer& answer);
    void On226(const Answer& answer);

    // Passive mode: EPSV, or PASV once the server has refused EPSV; the data connection
    // goes to the control connection's peer, and the transfer command follows once it stands.
    void RequestPassive(int serial);
    void OnPassiveReply(const QString& line, const Answer& answer);
    void OnPassiveConnected();
    bool Passive() const { return sessionOptions_.mode == ConnectionSettings::Mode::Passive; }

    // Confirmed pacing saves round trips per file: an upload's bytes go out as soon as its data
    // connection stands, without waiting for the 150 (a refusal still ends the transfer, and
    // only the 226 confirms it), and the data connection is closed once no more than
    // kCloseUnacknowledgedBytes are still on their way, rather than every byte acknowledged
    // (in clear text only: with TLS a close while the server's last records are still on
    // their way makes vsftpd fail the transfer, "426 Failure reading network stream").
    // A server that drops early data (it answers such an upload with 425 or 426) gets the
    // plain order for the rest of the session.
    bool EarlyData() const;
    // Confirmed pacing in passive mode also sends the next upload's EPSV (and STOR) once the
    // current one's data connection is closed, before its 226.
    bool MayOverlap() const { return EarlyData() && takesQueuedCommands_ && tracker_.MayOverlap(); }
    bool takesQueuedCommands_ = false; // the greeting names a server known to (ServerQuirks)
    QString greeting_;                 // the lines of this session's greeting
    void StartEarlyUpload(int serial);
    static constexpr qint64 kCloseUnacknowledgedBytes = 64 * 1024;
    bool earlyDataRefused_ = false; // this session's server lost an upload sent before its 150
    int earlyUploadSerial_ = 0;     // the transfer whose upload went out before its go-ahead

    // Explicit TLS (RFC 4217): AUTH TLS on the greeting, USER only once the handshake has
    // completed, PBSZ 0 and PROT P after the 230, and TLS on every data connection, which
    // resumes the control connection's session.
    bool Tls() const { return sessionOptions_.security == ConnectionSettings::Security::Tls; }
    void OnControlEncrypted();
    // Ends the login: the reason becomes LoginFailure, and the connection is closed.
    void TlsLoginFailed(const QString& reason);
    // The fingerprint sentence that a TLS failure ends with, so that the user can pin it.
    QString FingerprintNote() const;
    void StartDataTls();
    // The data connection can carry the transfer: open, and encrypted when TLS is on.
    bool DataReady() const;

    // Sends one command once any transfer is over and waits for its final reply: succeeds when
    // the reply's first digit is wantedDigit (2 for done, 3 for RNFR's "go on"), else the
    // reply line, or why none came. No reply within the stall time-out ends the session.
    Outcome<> CommandAndReply(FtpVerb verb, const QString& line, int wantedDigit);

    void UploadLocalFile();
    bool WaitForDataConnection();
    bool UploadEnded(const std::shared_ptr<QFile>& file, int serial) const;
    void AbortDataConnection();

    void FailTransfer(const QString& reason) { tracker_.Fail(reason); }
    void ControlEnded();
    void OnWatchdog();
    // The rest of the stall time-out, counted from the current transfer's last progress.
    int RemainingStallMs() const;
    // Gives the transfer and the session up when the transfer has made no progress for the
    // stall time-out; true when it did.
    bool TimedOut();
    // "No progress for 60 seconds: " and what the transfer lacked.
    QString StallReason() const;
    void GiveUp(const QString& reason);
    void OnRefused(const QHostAddress& peer, Socket::Refusal why);

    void LogToFile(const QString& text) const;

    FtpSessionOptions options_;        // as last given
    FtpSessionOptions sessionOptions_; // as taken at the latest login
    QString loginHost_;                // the host of the latest FtpLogin, for LogInAgain
    bool epsvRefused_ = false;         // this session's server does not know EPSV
    int passiveSerial_ = 0;            // the transfer whose passive data connection is opening
    QString tlsHost_;                  // the name the server's certificate must be valid for
    QString tlsFailure_;               // why the TLS login failed; ends the login's wait
    QString loginRefusal_;        // the server's latest 4xx or 5xx reply line while not logged in
    bool controlReached_ = false; // this login's control connection was made (it may have ended)
    // The exchange of a login, with the settings taken already: the connection is asked for.
    void StartLoginExchange(const QString& host, const QString& user, const QString& password,
                            int timeoutSeconds);
    int loginTimeoutSeconds_ = 0;
    bool loginRequested_ = false;    // BeginLogin could ask for the connection
    QDeadlineTimer connectDeadline_; // the connection's time-out, from BeginLogin
    QDeadlineTimer loginDeadline_;   // the login's time-out, from the connection
    TransferTracker tracker_;
    bool requestedType_ = false; // the type of the TYPE command last sent
    FtpStep step_ = FtpStep::Closed;
    // The command that waits behind a type switch, given once the server confirms the type.
    struct ParkedCommand {
        QString command;
        FtpVerb verb = FtpVerb::Other;
        QString localFile;
        int typeSequence = 0; // the tracker's number of that TYPE command
    };
    std::optional<ParkedCommand> parked_;
    QTimer watchdog_;

    // Re-entrancy guards. Every wait here runs the event loop, so reply lines, socket events
    // and the caller's own handlers (a Disconnect click) run inside the waits of a dispatch.
    // - dispatchDepth_ counts the reply dispatches on the stack. FtpCommand given from inside
    //   one (an event handler run by an upload's wait) cannot wait for the transfer, which
    //   goes on only once that dispatch returns: it would wait out the stall time-out on
    //   itself. Such a command ends the transfer at once instead.
    // - uploading_ is set while a file streams: a second go-ahead (125 then 150, or a 150
    //   repeated) dispatched inside the streaming's waits must not send the file again into
    //   the same connection.
    // - The tracker's serials keep a reply that is dispatched late, inside some later wait,
    //   on the transfer it answers; Socket's generation count stops the delivery of data
    //   that belonged to a connection a handler closed meanwhile.
    int dispatchDepth_ = 0;
    bool uploading_ = false;

    // The MKD commands whose answers AwaitDirectoryAnswers hands out next, each with the
    // tracker's number of the command, which the reply that answers it carries.
    struct DirectoryAsk {
        QString path;
        int code = 0; // of the server's reply, 0 until it came
        int sequence = 0;
    };
    std::vector<DirectoryAsk> directoryAsks_;
    int lastSentSequence_ = 0; // the tracker's number of the command line sent last
    void NoteDirectoryAnswer(const Answer& answer, const QString& line);

    // The upload begun last through BeginUpload, and what its data connection has queued.
    int uploadSerial_ = 0;
    qint64 uploadQueuedBytes_ = 0;
    std::function<void()> onUploadProgress_;

    // The command CommandAndReply waits for (the tracker's number, 0: none) and its reply.
    std::map<int, std::pair<int, QString>> laterAnswers_; // SendForLater's, by number
    int awaitedSequence_ = 0;
    QString awaitedReply_;
    int awaitedCode_ = 0;
    QStringList awaitedLines_; // every reply line since that command was sent
    // The data of the listing under way, and what FEAT said (asked once per session).
    QByteArray listingData_;
    std::optional<bool> offersMlsd_;
    Outcome<QByteArray> Download(const QString& command);
    // The local file of the upload under way, opened when its command was given.
    std::shared_ptr<QFile> uploadSource_;
};
