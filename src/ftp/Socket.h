// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <map>

class QSslSocket;
class QTcpServer;
class QTcpSocket;

// One event-driven TCP endpoint as the FTP client uses it: it connects out, listens for a
// peer, or carries a connection taken over from a listener. Its five events (Connect, Close,
// SendReady, Receive, Accept) are delivered on the thread that runs the event loop, and only
// while that loop runs.
class Socket : public QObject {
    Q_OBJECT
public:
    enum class SendResult { Queued, WouldBlock, Failed };
    // Why the listener turned a connection away.
    enum class Refusal { OtherAddress, NotWanted };

    // With more than this many bytes still unsent, Send queues nothing and reports WouldBlock,
    // so a large upload never holds more than this (plus one block) in memory.
    static constexpr qint64 kQueueBoundBytes = 256 * 1024;
    // A line longer than this is delivered in pieces: a peer that never sends a line end
    // cannot make the socket buffer without limit.
    static constexpr qint64 kMaxLineBytes = 64 * 1024;
    // A connection closed with data still queued gets this long to deliver it.
    static constexpr int kCloseLingerMs = 60 * 1000;
    // While sent bytes wait for the peer's acknowledgement, the kernel's send queue is looked
    // at this often: there is no event for data the peer has taken in.
    static constexpr int kAckPollMs = 5;

    explicit Socket(QObject* parent = nullptr);
    ~Socket() override;

    // Line mode: Receive delivers one line per event, split after each LF (kept in the data).
    void SetLineMode(bool on) { lineMode_ = on; }

    // Closes whatever was open, then starts connecting. A dotted host is taken as an IPv4
    // address, an IPv6 address as it is, anything else as a name to look up: over IPv4 when
    // the name has an IPv4 address (as PORT needs one), over IPv6 only when it has none.
    // False when the request fails at once.
    bool RequestConnect(const QString& host, quint16 port, bool dotted);
    // Closes whatever was open, then starts connecting to this address, of either family.
    bool RequestConnectTo(const QHostAddress& address, quint16 port);
    // Ends the connection or the listener. Data already queued is still delivered; no Close
    // event follows, as that event reports an end the program did not ask for.
    void RequestClose();
    // Ends the connection at once, dropping unsent data, so the peer sees it was cut short.
    void RequestAbort();

    // Closes whatever was open and listens on the given local address and port (0: any free one).
    bool RequestListen(const QHostAddress& localAddress, quint16 port = 0);
    // A listener set up so takes connections only from this address and closes any other
    // (RFC 2577, port stealing); a null address takes every connection.
    void AcceptOnlyFrom(const QHostAddress& peer) { acceptFrom_ = peer; }
    // Takes over the connection that the listener announced with Accept(socketId). False when
    // there is no such connection or this object carries a live connection already: a live
    // connection is never replaced.
    bool Adopt(Socket& listener, int socketId);
    // Turns away the connection announced with Accept(socketId), reporting it as Refused.
    void Refuse(int socketId, Refusal why);
    // The listener stops listening; connections it holds and has not handed over are refused
    // and reported. Connections that come later meet a closed port.
    void StopListening();

    // TLS on the open connection, this end the client (RFC 4217), with this configuration
    // (a data connection gets the control connection's, so that it resumes its session). The
    // certificate must be valid for peerName and trusted by the configuration's authorities;
    // with a pin (64 hex digits of a SHA-256 fingerprint) exactly that certificate is
    // accepted instead. Encrypted or TlsFailed follows; nothing is sent in clear text once
    // this is called.
    void StartTls(const QSslConfiguration& configuration, const QString& peerName,
                  const QString& pinnedFingerprint);
    bool IsEncrypted() const;
    // The configuration of the encrypted connection, with the session to resume.
    QSslConfiguration TlsConfiguration() const;
    // The SHA-256 fingerprint of the peer's certificate, "AB:CD:..."; empty without one.
    QString PeerFingerprint() const;
    // The certificate the latest handshake refused, no pin being given, because the check
    // failed (no authority vouches for it, it names another host, it has expired); null when
    // the latest handshake refused none.
    QSslCertificate UntrustedCertificate() const { return untrusted_; }
    // What the latest handshake's certificate check found; empty when it found nothing.
    QString TlsErrors() const { return tlsErrors_; }
    // Protocol and cipher of the encrypted connection, for the trace.
    QString TlsDescription() const;

    SendResult Send(const QByteArray& bytes);

    bool IsConnected() const;
    // The peer has ended the connection, though the end may not have been delivered yet.
    bool PeerEnded() const;
    bool IsListening() const;
    bool CanTakeData() const { return QueuedBytes() <= kQueueBoundBytes; }
    // Bytes given to Send that this object has not handed to the kernel yet.
    qint64 QueuedBytes() const;
    // Bytes given to Send that the peer has not acknowledged yet: those still queued here and
    // those in the kernel's send queue (SIOCOUTQ). They shrink only as the peer takes data in.
    qint64 UnacknowledgedBytes() const;
    // Time since the connection was set up, received data, or the peer acknowledged data it
    // was sent; very large when there is no connection. Data handed to the kernel is no
    // progress: the kernel may take megabytes that the peer reads only much later.
    qint64 MillisecondsSinceProgress() const;
    // The last connect attempt ended in an error before it was connected.
    bool ConnectFailed() const { return connectFailed_; }
    QString ErrorText() const { return errorText_; }

    // The listener's or the connection's local address as dotted IPv4 text, and its port.
    QString LocalDotAddr() const;
    quint16 LocalPort() const;
    QHostAddress LocalAddress() const;
    QHostAddress PeerAddress() const;
    int RefusedConnections() const { return refused_; }

signals:
    void Connect();
    void Close(int ErrorCode, const QString& ErrorDesc);
    void SendReady();
    void Receive(const QByteArray& ReceiveData);
    void Accept(int SocketID);

    // Beyond the five events: the connection ended, whichever side ended it.
    void Ended();
    // The listener closed a connection it does not accept.
    void Refused(const QHostAddress& peer, Socket::Refusal why);
    // The TLS handshake completed, and the certificate was accepted.
    void Encrypted();
    // The TLS handshake failed or the certificate was not accepted; the connection is closed.
    void TlsFailed(const QString& reason);
    // Send queued this many bytes.
    void Queued(qint64 bytes);
    // The connection made progress, as MillisecondsSinceProgress counts it.
    void Progress();

private:
    void Attach(QTcpSocket* socket, bool alreadyConnected);
    void Release(bool abort);
    void CloseListener();
    void OnConnected();
    void OnReadyRead();
    void OnBytesWritten();
    void OnDisconnected();
    void OnError();
    void OnNewConnection();
    void ReportPeerEnd(int errorCode, const QString& errorDesc);
    void MarkProgress();
    void PollAcknowledged();
    void RefuseSocket(QTcpSocket* socket, Refusal why);
    void RetryOverIpv6();
    void OnTlsErrors();
    void OnEncrypted();
    void EndTls(const QString& reason);
    QSslSocket* Tls() const;

    QTcpSocket* socket_ = nullptr;
    QTcpServer* server_ = nullptr;
    std::map<int, QTcpSocket*> pending_;
    int nextSocketId_ = 1;
    QHostAddress acceptFrom_;
    int refused_ = 0;
    bool lineMode_ = false;
    bool wouldBlockReported_ = false;
    bool connectFailed_ = false;
    bool everConnected_ = false;
    bool endReported_ = false;
    QString errorText_;
    QString pin_;               // the pinned fingerprint of the TLS handshake under way
    QString tlsErrors_;         // what the certificate check found, for the failure's reason
    QSslCertificate untrusted_; // refused by the latest handshake, for the user to judge
    bool tlsStarted_ = false;
    QString lookupName_; // the name being connected to over IPv4, tried over IPv6 next
    quint16 lookupPort_ = 0;
    QElapsedTimer progress_;
    QTimer ackPoll_;
    qint64 sentBytes_ = 0;         // given to Send on this connection
    qint64 acknowledgedBytes_ = 0; // of those, acknowledged by the peer when last looked at
    // Counts the connections this object has carried, so a handler that closes or replaces
    // the connection ends the delivery of data that belonged to the old one.
    quint64 generation_ = 0;
};
