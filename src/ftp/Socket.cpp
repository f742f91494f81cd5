// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/Socket.h"

#include "ftp/CertificateText.h"

#include <QCryptographicHash>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <limits>
#include <linux/sockios.h>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

QString DottedIPv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

bool SameHost(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

// A listener whose connections can take up TLS: each is a QSslSocket, still in clear text.
class TlsReadyServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

QString Fingerprint(const QSslCertificate& certificate)
{
    const QByteArray hex = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2));
    return pairs.join(':');
}

// Lets a closed connection deliver what is still queued, then frees it; a peer that stops
// reading cannot keep it alive for ever. The time limit is the socket's own child and goes with
// it: a free-standing single-shot timer would outlive every connection for the whole minute, and
// a run of many files would pile them up.
void Linger(QTcpSocket* socket)
{
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, socket, &QAbstractSocket::abort);
    limit->start(Socket::kCloseLingerMs);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // Under TLS the close leaves a closing record (close_notify) queued: it goes out now, not
    // at the event loop's next turn, after whatever the caller does next (the next file's
    // commands), since the server counts the file complete only once it has come.
    socket->flush();
}

// Commands, replies and the last piece of a file are small writes that the peer answers:
// Nagle's algorithm would hold each back until the peer's delayed acknowledgement of the
// previous one, a stall of up to 40 ms (or a whole round trip) per exchange.
void NoDelay(QTcpSocket* socket)
{
    if (socket)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

} // namespace

Socket::Socket(QObject* parent) : QObject(parent)
{
    ackPoll_.setInterval(kAckPollMs);
    connect(&ackPoll_, &QTimer::timeout, this, &Socket::PollAcknowledged);
}

Socket::~Socket()
{
    // Children go with the object; nothing may be reported from a half-destroyed one.
    if (socket_)
        socket_->disconnect(this);
}

bool Socket::RequestConnect(const QString& host, quint16 port, bool dotted)
{
    RequestClose();
    connectFailed_ = false;
    errorText_.clear();
    QString target = host;
    if (dotted) {
        const QHostAddress address(host.trimmed());
        if (address.isNull()) {
            errorText_ = QStringLiteral("Not a valid address");
            return false;
        }
        target = address.toString();
    }
    if (target.trimmed().isEmpty()) {
        errorText_ = QStringLiteral("No host given");
        return false;
    }
    const QHostAddress literal(target);
    if (!dotted && literal.protocol() == QAbstractSocket::IPv6Protocol)
        return RequestConnectTo(literal, port);
    auto* socket = new QSslSocket(this);
    Attach(socket, false);
    if (!dotted) {
        lookupName_ = target;
        lookupPort_ = port;
    }
    socket->connectToHost(target, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    return true;
}

void Socket::RetryOverIpv6()
{
    // The name has no IPv4 address: the same attempt over IPv6, on a fresh socket.
    QTcpSocket* old = socket_;
    old->disconnect(this);
    old->abort();
    old->deleteLater();
    const QString name = lookupName_;
    const quint16 port = lookupPort_;
    auto* socket = new QSslSocket(this);
    Attach(socket, false);
    errorText_.clear();
    socket->connectToHost(name, port, QIODevice::ReadWrite, QAbstractSocket::IPv6Protocol);
}

bool Socket::RequestConnectTo(const QHostAddress& address, quint16 port)
{
    RequestClose();
    connectFailed_ = false;
    errorText_.clear();
    if (address.isNull() || port == 0) {
        errorText_ = QStringLiteral("Not a valid address");
        return false;
    }
    auto* socket = new QSslSocket(this);
    Attach(socket, false);
    socket->connectToHost(address, port);
    return true;
}

void Socket::RequestClose()
{
    Release(false);
    CloseListener();
}

void Socket::RequestAbort()
{
    Release(true);
    CloseListener();
}

void Socket::Release(bool abort)
{
    if (!socket_)
        return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    ++generation_;
    wouldBlockReported_ = false;
    ackPoll_.stop();
    socket->disconnect(this);
    if (abort || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
    } else {
        Linger(socket);
    }
    if (!endReported_) {
        endReported_ = true;
        emit Ended();
    }
}

void Socket::CloseListener()
{
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    for (auto& [id, socket] : pending_) {
        socket->abort();
        socket->deleteLater();
    }
    pending_.clear();
}

void Socket::StopListening()
{
    if (!server_)
        return;
    QTcpServer* server = server_;
    server_ = nullptr;
    server->disconnect(this);
    // Connections the kernel has completed already are taken in (close() would drop them
    // unseen) and refused with a report, so that the log shows who tried; those that come
    // once the port is closed are reset by the kernel.
    server->waitForNewConnection(0);
    while (QTcpSocket* socket = server->nextPendingConnection())
        RefuseSocket(socket, Refusal::NotWanted);
    server->close();
    server->deleteLater();
    const std::map<int, QTcpSocket*> waiting = std::move(pending_);
    pending_.clear();
    for (const auto& [id, socket] : waiting)
        RefuseSocket(socket, Refusal::NotWanted);
}

void Socket::Refuse(int socketId, Refusal why)
{
    const auto it = pending_.find(socketId);
    if (it == pending_.end())
        return;
    QTcpSocket* socket = it->second;
    pending_.erase(it);
    RefuseSocket(socket, why);
}

void Socket::RefuseSocket(QTcpSocket* socket, Refusal why)
{
    ++refused_;
    const QHostAddress peer = socket->peerAddress();
    socket->abort();
    socket->deleteLater();
    emit Refused(peer, why);
}

bool Socket::RequestListen(const QHostAddress& localAddress, quint16 port)
{
    RequestClose();
    errorText_.clear();
    auto* server = new TlsReadyServer(this);
    if (!server->listen(localAddress, port)) {
        errorText_ = server->errorString();
        delete server;
        return false;
    }
    server_ = server;
    connect(server_, &QTcpServer::newConnection, this, &Socket::OnNewConnection);
    return true;
}

void Socket::OnNewConnection()
{
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (!socket)
            break;
        if (!acceptFrom_.isNull() && !SameHost(socket->peerAddress(), acceptFrom_)) {
            RefuseSocket(socket, Refusal::OtherAddress);
            continue;
        }
        socket->setParent(this);
        const int id = nextSocketId_++;
        pending_[id] = socket;
        emit Accept(id);
    }
}

bool Socket::Adopt(Socket& listener, int socketId)
{
    const auto it = listener.pending_.find(socketId);
    if (it == listener.pending_.end() || IsConnected())
        return false;
    QTcpSocket* socket = it->second;
    listener.pending_.erase(it);
    RequestClose();
    socket->setParent(this);
    connectFailed_ = false;
    errorText_.clear();
    Attach(socket, true);
    // Data or the end may have come before the hand-over; report them as events of their own.
    const quint64 generation = generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != generation_ || !socket_)
            return;
        if (socket_->bytesAvailable() > 0)
            OnReadyRead();
        if (socket_ && generation == generation_ &&
            socket_->state() == QAbstractSocket::UnconnectedState)
            OnDisconnected();
    });
    return true;
}

void Socket::Attach(QTcpSocket* socket, bool alreadyConnected)
{
    socket_ = socket;
    tlsStarted_ = false;
    lookupName_.clear();
    pin_.clear();
    tlsErrors_.clear();
    ++generation_;
    endReported_ = false;
    wouldBlockReported_ = false;
    everConnected_ = alreadyConnected;
    sentBytes_ = 0;
    acknowledgedBytes_ = 0;
    progress_.start();
    if (alreadyConnected)
        NoDelay(socket);
    connect(socket, &QAbstractSocket::connected, this, &Socket::OnConnected);
    // channelReadyRead, unlike readyRead, is also emitted while a handler of this socket is
    // still running, so the handler's own waits go on receiving (a reply during an upload).
    connect(socket, &QAbstractSocket::channelReadyRead, this, &Socket::OnReadyRead);
    connect(socket, &QAbstractSocket::bytesWritten, this, &Socket::OnBytesWritten);
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &Socket::OnBytesWritten);
    connect(socket, &QAbstractSocket::disconnected, this, &Socket::OnDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Socket::OnError);
}

QSslSocket* Socket::Tls() const
{
    return qobject_cast<QSslSocket*>(socket_);
}

void Socket::StartTls(const QSslConfiguration& configuration, const QString& peerName,
                      const QString& pinnedFingerprint)
{
    QSslSocket* tls = Tls();
    if (!tls || !IsConnected()) {
        EndTls(QStringLiteral("the connection is not open"));
        return;
    }
    tlsStarted_ = true;
    pin_ = pinnedFingerprint;
    tlsErrors_.clear();
    untrusted_.clear();
    connect(tls, &QSslSocket::encrypted, this, &Socket::OnEncrypted);
    connect(tls, &QSslSocket::sslErrors, this, &Socket::OnTlsErrors);
    tls->setSslConfiguration(configuration);
    tls->setPeerVerifyName(peerName);
    tls->startClientEncryption();
}

void Socket::OnTlsErrors()
{
    QSslSocket* tls = Tls();
    if (!tls)
        return;
    const QSslCertificate certificate = tls->peerCertificate();
    // The pinned certificate stands in for the authorities and the name: exactly it passes.
    if (!pin_.isEmpty() && !certificate.isNull() && Fingerprint(certificate).remove(':') == pin_) {
        tls->ignoreSslErrors();
        return;
    }
    QStringList found;
    for (const QSslError& error : tls->sslHandshakeErrors())
        found << error.errorString();
    tlsErrors_ = pin_.isEmpty() || certificate.isNull()
                     ? found.join("; ")
                     : ChangedCertificateText(pin_, Fingerprint(certificate));
    if (pin_.isEmpty())
        untrusted_ = certificate;
}

void Socket::OnEncrypted()
{
    QSslSocket* tls = Tls();
    if (!tls)
        return;
    // With a pin, a certificate the authorities accept is still not the one the user chose.
    if (!pin_.isEmpty() && Fingerprint(tls->peerCertificate()).remove(':') != pin_) {
        tlsErrors_ = ChangedCertificateText(pin_, Fingerprint(tls->peerCertificate()));
        EndTls(tlsErrors_);
        return;
    }
    MarkProgress();
    emit Encrypted();
}

void Socket::EndTls(const QString& reason)
{
    QString text = reason;
    if (QSslSocket* tls = Tls(); tls && !tls->peerCertificate().isNull())
        text += "; the server's certificate has the fingerprint sha256:" +
                Fingerprint(tls->peerCertificate());
    Release(true);
    emit TlsFailed(text);
}

bool Socket::IsEncrypted() const
{
    const QSslSocket* tls = Tls();
    return tls && tls->isEncrypted() && IsConnected();
}

QSslConfiguration Socket::TlsConfiguration() const
{
    const QSslSocket* tls = Tls();
    return tls ? tls->sslConfiguration() : QSslConfiguration();
}

QString Socket::PeerFingerprint() const
{
    const QSslSocket* tls = Tls();
    return tls && !tls->peerCertificate().isNull() ? Fingerprint(tls->peerCertificate())
                                                   : QString();
}

QString Socket::TlsDescription() const
{
    const QSslSocket* tls = Tls();
    if (!tls)
        return QString();
    const QSslCipher cipher = tls->sessionCipher();
    return cipher.protocolString() + " " + cipher.name();
}

void Socket::OnConnected()
{
    everConnected_ = true;
    NoDelay(socket_);
    MarkProgress();
    emit Connect();
}

void Socket::MarkProgress()
{
    progress_.start();
    emit Progress();
}

void Socket::OnReadyRead()
{
    if (!socket_)
        return;
    if (socket_->bytesAvailable() > 0)
        MarkProgress();
    if (!socket_)
        return;
    const quint64 generation = generation_;
    QTcpSocket* socket = socket_;
    if (!lineMode_) {
        const QByteArray data = socket->readAll();
        if (!data.isEmpty())
            emit Receive(data);
        return;
    }
    // Lines are taken from the socket's own buffer one at a time, so a nested delivery
    // (started by a wait inside a handler) carries on in order where this one stopped.
    while (generation == generation_ &&
           (socket->canReadLine() || socket->bytesAvailable() >= kMaxLineBytes)) {
        const QByteArray line = socket->readLine(kMaxLineBytes + 1);
        if (line.isEmpty())
            break;
        emit Receive(line);
    }
}

void Socket::OnBytesWritten()
{
    if (wouldBlockReported_ && CanTakeData()) {
        wouldBlockReported_ = false;
        emit SendReady();
    }
}

void Socket::OnDisconnected()
{
    if (!socket_)
        return;
    const quint64 generation = generation_;
    // What arrived before the end is delivered first; a last line without LF included.
    OnReadyRead();
    if (generation != generation_ || !socket_)
        return;
    if (socket_->bytesAvailable() > 0) {
        const QByteArray rest = socket_->readAll();
        emit Receive(rest);
        if (generation != generation_ || !socket_)
            return;
    }
    ReportPeerEnd(0, QString());
}

void Socket::OnError()
{
    if (!socket_)
        return;
    errorText_ = socket_->errorString();
    if (tlsStarted_ && !IsEncrypted()) {
        // The handshake failed: the certificate was refused, or the peer broke it off.
        EndTls(tlsErrors_.isEmpty() ? errorText_ : tlsErrors_);
        return;
    }
    if (everConnected_)
        return; // disconnected() follows and reports the end
    if (socket_->error() == QAbstractSocket::HostNotFoundError && !lookupName_.isEmpty()) {
        RetryOverIpv6();
        return;
    }
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        // The connect attempt failed: refused, unreachable or a name that does not resolve.
        connectFailed_ = true;
        ReportPeerEnd(int(socket_->error()), errorText_);
    }
}

void Socket::ReportPeerEnd(int errorCode, const QString& errorDesc)
{
    if (endReported_)
        return;
    endReported_ = true;
    emit Close(errorCode, errorDesc);
    emit Ended();
}

Socket::SendResult Socket::Send(const QByteArray& bytes)
{
    if (!IsConnected()) {
        errorText_ = QStringLiteral("Socket is not connected");
        return SendResult::Failed;
    }
    if (!CanTakeData()) {
        wouldBlockReported_ = true;
        return SendResult::WouldBlock;
    }
    if (socket_->write(bytes) != bytes.size()) {
        errorText_ = socket_->errorString();
        return SendResult::Failed;
    }
    // Hand what the kernel takes over now, instead of one block per turn of the event loop.
    socket_->flush();
    sentBytes_ += bytes.size();
    if (!ackPoll_.isActive())
        ackPoll_.start();
    emit Queued(bytes.size());
    return SendResult::Queued;
}

void Socket::PollAcknowledged()
{
    if (!IsConnected()) {
        ackPoll_.stop();
        return;
    }
    const qint64 unacknowledged = UnacknowledgedBytes();
    const qint64 acknowledged = sentBytes_ - unacknowledged;
    if (unacknowledged == 0)
        ackPoll_.stop();
    if (acknowledged > acknowledgedBytes_) {
        acknowledgedBytes_ = acknowledged;
        MarkProgress();
    }
}

bool Socket::IsConnected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool Socket::PeerEnded() const
{
    if (!IsConnected())
        return true;
    const qintptr descriptor = socket_->socketDescriptor();
    if (descriptor < 0)
        return false;
    // Peeking takes nothing: 0 bytes is the peer's end, waiting to be read after what came.
    char byte = 0;
    const ssize_t n = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool Socket::IsListening() const
{
    return server_ && server_->isListening();
}

qint64 Socket::QueuedBytes() const
{
    if (!socket_)
        return 0;
    const QSslSocket* tls = Tls();
    return socket_->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

qint64 Socket::UnacknowledgedBytes() const
{
    if (!socket_)
        return 0;
    int inKernel = 0;
    const qintptr descriptor = socket_->socketDescriptor();
    // SIOCOUTQ: bytes in the send queue the peer has not acknowledged (tcp(7)).
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &inKernel) != 0)
        inKernel = 0;
    // With TLS, records it has not handed to the kernel yet count too (QueuedBytes).
    return QueuedBytes() + inKernel;
}

qint64 Socket::MillisecondsSinceProgress() const
{
    if (!socket_ || !progress_.isValid())
        return std::numeric_limits<qint64>::max();
    return progress_.elapsed();
}

QString Socket::LocalDotAddr() const
{
    return DottedIPv4(LocalAddress());
}

quint16 Socket::LocalPort() const
{
    if (server_)
        return server_->serverPort();
    return socket_ ? socket_->localPort() : 0;
}

QHostAddress Socket::LocalAddress() const
{
    if (server_)
        return server_->serverAddress();
    return socket_ ? socket_->localAddress() : QHostAddress();
}

QHostAddress Socket::PeerAddress() const
{
    return socket_ ? socket_->peerAddress() : QHostAddress();
}
