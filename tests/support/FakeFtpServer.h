// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <vector>

// An FTP server in the test process that plays a fixed dialogue: it listens on 127.0.0.1 on a
// free port, takes one control connection (and one more at each AcceptControl step), and works
// through its script step by step while the client under test runs the event loop. A test reads as
// the dialogue it checks:
//
//   FakeFtpServer server({Reply("220 hi"), Expect("USER ann"), Reply("331 pw?"), ...});
//
// A line that differs from the one expected stops the script and is reported by Failures().
// A listener whose connections can take up TLS later (QSslSocket in clear text).
class TlsReadyTcpServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override;
};

class FakeFtpServer : public QObject {
public:
    struct Step {
        enum class Kind {
            Reply,
            Raw,
            Expect,
            ExpectPrefix,
            ExpectPort,
            ExpectNoCommand,
            ConnectData,
            ConnectDataWithIntruder,
            ConnectIntruder,
            AwaitIntruderEnd,
            ReceiveData,
            ReceiveDataSlowly,
            StopReadingData,
            SendData,
            CloseData,
            Pause,
            Drip,
            CloseControl,
            AwaitClientClose,
            ReplyPassive,
            AcceptData,
            StartTls,
            AcceptControl,
            ReceiveDataAndCut
        };
        Kind kind;
        QByteArray bytes;
        int number = 0;
        int intervalMs = 0;
    };

    explicit FakeFtpServer(std::vector<Step> script);
    ~FakeFtpServer() override;

    quint16 Port() const { return server_.serverPort(); }
    // The certificate and key that a StartTls step presents.
    void SetCertificate(const QString& certificatePath, const QString& keyPath)
    {
        certificatePath_ = certificatePath;
        keyPath_ = keyPath;
    }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

    // Runs the event loop until the script is through (or stopped) or the time is up.
    bool WaitDone(int timeoutMs = 10000);
    bool Done() const { return next_ >= script_.size() || stopped_; }
    QStringList Failures() const { return failures_; }

    // Every command line the client sent, without its CR LF.
    QStringList Commands() const { return commands_; }
    // The bytes of each data connection, in order.
    std::vector<QByteArray> DataReceived() const { return data_; }
    // What the intruder's connection received, and whether it was ever connected.
    QByteArray IntruderReceived() const { return intruderData_; }
    bool IntruderConnected() const { return intruderConnected_; }
    // The port of the latest passive reply, and the peer of its data connection.
    quint16 PassivePort() const { return passive_.serverPort(); }
    QHostAddress PassivePeer() const { return passivePeer_; }
    // The address and port the latest PORT command named.
    QHostAddress PortAddress() const { return portAddress_; }
    int PortNumber() const { return portNumber_; }
    bool DataConnected() const;

private:
    void OnNewConnection();
    void TakeControl(QTcpSocket* socket);
    bool AcceptControlAhead() const;
    void OnControlReadyRead();
    void Advance();
    void Fail(const QString& message);
    QByteArray NextLine();
    void OpenData(const QByteArray& sourceAddress);
    void WireData(QTcpSocket* socket);
    void ListenPassive(const QByteArray& replyTemplate);
    void OnPassiveConnection();
    void OpenIntruder(const QByteArray& sourceAddress);
    void StepDone();
    // A ReceiveDataAndCut step that has its bytes ends here.
    void CutWhenEnough();
    bool WaitingFor(std::initializer_list<Step::Kind> kinds) const;

    TlsReadyTcpServer server_;
    QString certificatePath_;
    QString keyPath_;
    QTcpSocket* control_ = nullptr;
    std::vector<QTcpSocket*> waitingControls_; // new sessions an AcceptControl step will take
    QTcpSocket* dataSocket_ = nullptr;
    QTcpServer passive_; // the data port of the latest passive reply
    QTcpSocket* intruder_ = nullptr;
    QByteArray intruderData_;
    bool intruderConnected_ = false;
    bool intruderEnded_ = false;
    std::vector<Step> script_;
    size_t next_ = 0;
    bool waiting_ = false; // the current step waits for an event
    bool stopped_ = false;
    bool advancing_ = false;
    QByteArray input_;
    QStringList lines_; // command lines not yet taken by an Expect step
    QStringList commands_;
    QStringList failures_;
    std::vector<QByteArray> data_;
    QHostAddress portAddress_;
    QHostAddress passivePeer_;
    bool passiveAccepted_ = false; // a connection came to the latest passive port
    int portNumber_ = -1;
    QTimer pause_;
    QTimer slowRead_;
    QTimer drip_;
};

// Script steps.
namespace fake {
using Step = FakeFtpServer::Step;
// Sends one reply line; CR LF is added.
inline Step Reply(const QByteArray& line)
{
    return {Step::Kind::Reply, line + "\r\n"};
}
// Sends these bytes exactly as they are.
inline Step Raw(const QByteArray& bytes)
{
    return {Step::Kind::Raw, bytes};
}
// The next command line must be exactly this.
inline Step Expect(const QByteArray& line)
{
    return {Step::Kind::Expect, line};
}
// The next command line must begin with this.
inline Step ExpectPrefix(const QByteArray& prefix)
{
    return {Step::Kind::ExpectPrefix, prefix};
}
// The next command line must be a PORT command; its address and port are kept.
inline Step ExpectPort()
{
    return {Step::Kind::ExpectPort, {}};
}
// No command may have come since the last Expect step: the client must still be waiting.
inline Step ExpectNoCommand()
{
    return {Step::Kind::ExpectNoCommand, {}};
}
// Connects to the address of the latest PORT, optionally from another local address.
inline Step ConnectData(const QByteArray& sourceAddress = {})
{
    return {Step::Kind::ConnectData, sourceAddress};
}
// Connects to the latest PORT like ConnectData and, in the same instant, a second time from
// 127.0.0.1: both reach the client's listener together. The second is the intruder.
inline Step ConnectDataWithIntruder()
{
    return {Step::Kind::ConnectDataWithIntruder, {}};
}
// A second connection to the latest PORT from 127.0.0.1 (a thief on the server's host); the
// script goes on at once. What it receives is kept apart from the data connections.
inline Step ConnectIntruder()
{
    return {Step::Kind::ConnectIntruder, {}};
}
// Waits until the intruder's connection has ended, whether refused or closed by the client.
inline Step AwaitIntruderEnd()
{
    return {Step::Kind::AwaitIntruderEnd, {}};
}
// Reads the data connection until the client closes it.
inline Step ReceiveData()
{
    return {Step::Kind::ReceiveData, {}};
}
// Reads the data connection until the client closes it, taking in at most bytesPerTick every
// tickMs: a server that writes slowly to its disk or limits its rate.
inline Step ReceiveDataSlowly(int bytesPerTick, int tickMs)
{
    return {Step::Kind::ReceiveDataSlowly, {}, bytesPerTick, tickMs};
}
// Reads the data connection until bytes have come, keeps exactly those and cuts the
// connection (a reset, not a close): an upload lost part of the way, of which the server
// holds the first bytes.
inline Step ReceiveDataAndCut(int bytes)
{
    return {Step::Kind::ReceiveDataAndCut, {}, bytes};
}
// From now on the data connection is not read, so the client's sends back up.
inline Step StopReadingData()
{
    return {Step::Kind::StopReadingData, {}};
}
inline Step SendData(const QByteArray& bytes)
{
    return {Step::Kind::SendData, bytes};
}
inline Step CloseData()
{
    return {Step::Kind::CloseData, {}};
}
inline Step Pause(int ms)
{
    return {Step::Kind::Pause, {}, ms};
}
// Sends the line every intervalMs until the client closes the control connection.
inline Step Drip(const QByteArray& line, int intervalMs)
{
    return {Step::Kind::Drip, line + "\r\n", 0, intervalMs};
}
// Listens on a new data port of 127.0.0.1 and sends the reply line, in which {p1} and {p2}
// stand for the port's high and low byte and {port} for the port: a PASV or EPSV reply, which
// may name any address (the data port stays on 127.0.0.1).
inline Step ReplyPassive(const QByteArray& lineTemplate)
{
    return {Step::Kind::ReplyPassive, lineTemplate};
}
// Takes up TLS on the control connection as the server (after a 234 reply), with the
// certificate of SetCertificate, and waits until the handshake is done.
inline Step StartTls()
{
    return {Step::Kind::StartTls, {}};
}
// Waits for the client's connection to the port of the latest ReplyPassive; it is the data
// connection from then on.
inline Step AcceptData()
{
    return {Step::Kind::AcceptData, {}};
}
inline Step CloseControl()
{
    return {Step::Kind::CloseControl, {}};
}
// Waits for the client's next control connection (a new session, as after a lost one) and
// plays the rest of the script on it; the earlier connection is dropped.
inline Step AcceptControl()
{
    return {Step::Kind::AcceptControl, {}};
}
// Waits until the client closes the control connection.
inline Step AwaitClientClose()
{
    return {Step::Kind::AwaitClientClose, {}};
}
} // namespace fake
