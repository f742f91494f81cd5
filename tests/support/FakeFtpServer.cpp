// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeFtpServer.h"

#include "base/EventWait.h"

#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>

// Makes a QSslSocket in place of the plain QTcpSocket that QTcpServer makes by default. It speaks
// plain text until encryption is started, which lets a connection take up TLS halfway, as the
// StartTls step does.
void TlsReadyTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (socket->setSocketDescriptor(descriptor))
        addPendingConnection(socket);
    else
        delete socket;
}

FakeFtpServer::FakeFtpServer(std::vector<Step> script) : script_(std::move(script))
{
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, [this] { StepDone(); });
    // The ticks drain what the limited read buffer holds. With a limit of 1000 bytes and a tick of
    // 100 ms the client gets rid of roughly 10000 bytes a second.
    connect(&slowRead_, &QTimer::timeout, this, [this] {
        if (dataSocket_)
            data_.back() += dataSocket_->readAll();
    });
    // Repeats the bytes of the current Drip step at each tick; the step ends when the client
    // closes the control connection.
    connect(&drip_, &QTimer::timeout, this, [this] {
        if (control_ && WaitingFor({Step::Kind::Drip}))
            control_->write(script_[next_].bytes);
    });
    connect(&server_, &QTcpServer::newConnection, this, &FakeFtpServer::OnNewConnection);
    connect(&passive_, &QTcpServer::newConnection, this, &FakeFtpServer::OnPassiveConnection);
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    server_.listen(QHostAddress::LocalHost, 0);
}

FakeFtpServer::~FakeFtpServer()
{
    // Sockets that close during teardown must no longer reach the handlers, which use the members
    // of this object.
    if (control_)
        control_->disconnect(this);
    for (QTcpSocket* waiting : waitingControls_)
        waiting->disconnect(this);
    if (dataSocket_)
        dataSocket_->disconnect(this);
    if (intruder_)
        intruder_->disconnect(this);
}

// True while the script is held at its current step and that step is one of kinds. The socket
// handlers ask this before they end a step, so an event that comes at another time does not move
// the script.
bool FakeFtpServer::WaitingFor(std::initializer_list<Step::Kind> kinds) const
{
    if (!waiting_ || next_ >= script_.size())
        return false;
    for (const Step::Kind kind : kinds)
        if (script_[next_].kind == kind)
            return true;
    return false;
}

// The step that waited for an event has seen it; the script goes on.
void FakeFtpServer::StepDone()
{
    waiting_ = false;
    ++next_;
    // When the event fires inside a running step, Advance returns at once and the loop already on
    // the stack goes on from the new next_.
    Advance();
}

bool FakeFtpServer::WaitDone(int timeoutMs)
{
    return WaitUntil([this] { return Done(); }, timeoutMs);
}

bool FakeFtpServer::DataConnected() const
{
    // dataSocket_ stays set after the connection has ended, so the pointer alone does not tell.
    return dataSocket_ && dataSocket_->state() == QAbstractSocket::ConnectedState;
}

void FakeFtpServer::OnNewConnection()
{
    QTcpSocket* socket = server_.nextPendingConnection();
    if (!socket)
        return;
    // The first client starts the script, since Advance runs no step without a control connection.
    // Later clients are queued while an AcceptControl step lies ahead.
    if (!control_) {
        TakeControl(socket);
        Advance();
        return;
    }
    if (!AcceptControlAhead()) {
        socket->abort(); // one client per session of the script
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    waitingControls_.push_back(socket);
    // next_ stays where it is: Advance enters the AcceptControl step again, which now finds the
    // socket in the queue and moves on itself.
    if (WaitingFor({Step::Kind::AcceptControl})) {
        waiting_ = false;
        Advance();
    }
}

bool FakeFtpServer::AcceptControlAhead() const
{
    // Starts at the current step, because the script may be waiting in AcceptControl right now.
    for (size_t i = next_; i < script_.size(); ++i)
        if (script_[i].kind == Step::Kind::AcceptControl)
            return true;
    return false;
}

void FakeFtpServer::TakeControl(QTcpSocket* socket)
{
    if (control_) {
        // The old session loses its handlers before it is aborted, so its end is not taken for an
        // event of the new one.
        control_->disconnect(this);
        control_->abort();
        control_->deleteLater();
    }
    // Input left over from the old session must not answer an Expect of the new one. commands_ is
    // kept, so it spans the sessions.
    input_.clear();
    lines_.clear();
    control_ = socket;
    control_->setParent(this);
    connect(control_, &QTcpSocket::readyRead, this, &FakeFtpServer::OnControlReadyRead);
    connect(control_, &QTcpSocket::disconnected, this, [this] {
        // A close by the client is what these two steps wait for. In another waiting step it is a
        // failure, except in AcceptControl, where the old session may end before the next one
        // comes.
        if (WaitingFor({Step::Kind::AwaitClientClose, Step::Kind::Drip})) {
            drip_.stop();
            StepDone();
        } else if (!Done() && waiting_ && !WaitingFor({Step::Kind::AcceptControl})) {
            Fail(QStringLiteral("the client closed the control connection at step %1").arg(next_));
        }
    });
    // What came before the session was taken is its first input.
    if (control_->bytesAvailable() > 0)
        OnControlReadyRead();
}

void FakeFtpServer::OnControlReadyRead()
{
    input_ += control_->readAll();
    qsizetype end;
    // TCP may split or join commands, so only complete lines are taken out: "USER a\r\nPA" yields
    // "USER a" and leaves "PA" in input_ for the next read.
    while ((end = input_.indexOf("\r\n")) >= 0) {
        const QString line = QString::fromUtf8(input_.left(end));
        input_.remove(0, end + 2);
        // commands_ keeps the record of what came, while lines_ is the queue that the Expect steps
        // use up.
        commands_ << line;
        lines_ << line;
    }
    if (waiting_) {
        waiting_ = false;
        Advance();
    }
}

QByteArray FakeFtpServer::NextLine()
{
    return lines_.isEmpty() ? QByteArray() : lines_.takeFirst().toUtf8();
}

void FakeFtpServer::Fail(const QString& message)
{
    failures_ << message;
    // Advance runs no further step once this is set.
    stopped_ = true;
}

// Connects to the address and port of the latest PORT command, so an ExpectPort step has to come
// first. A sourceAddress sets the local end, which is the address the client sees; an empty one
// leaves the choice to the system.
void FakeFtpServer::OpenData(const QByteArray& sourceAddress)
{
    if (dataSocket_) {
        // Without this, the abort of the old socket could pass for the end of the new transfer.
        dataSocket_->disconnect(this);
        dataSocket_->abort();
        dataSocket_->deleteLater();
    }
    dataSocket_ = new QTcpSocket(this);
    QTcpSocket* socket = dataSocket_;
    connect(socket, &QTcpSocket::connected, this, [this] {
        if (WaitingFor({Step::Kind::ConnectData, Step::Kind::ConnectDataWithIntruder}))
            StepDone();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        if (WaitingFor({Step::Kind::ConnectData, Step::Kind::ConnectDataWithIntruder}))
            Fail("the data connection failed: " + socket->errorString());
    });
    WireData(socket);
    if (!sourceAddress.isEmpty() && !socket->bind(QHostAddress(QString::fromLatin1(sourceAddress))))
        Fail("cannot bind the data connection to " + QString::fromLatin1(sourceAddress));
    socket->connectToHost(portAddress_, quint16(portNumber_));
}

void FakeFtpServer::ListenPassive(const QByteArray& replyTemplate)
{
    // A new listener for each passive reply, with the flag cleared so that an earlier connection
    // does not satisfy the next AcceptData. It listens before the reply goes out, because the
    // client may connect as soon as it has read the port.
    passive_.close();
    passiveAccepted_ = false;
    if (!passive_.listen(QHostAddress::LocalHost, 0)) {
        Fail("cannot listen for a passive data connection: " + passive_.errorString());
        return;
    }
    const quint16 port = passive_.serverPort();
    QByteArray line = replyTemplate;
    // Port 50000 gives 195 for {p1} and 80 for {p2}, as 195 * 256 + 80 = 50000.
    line.replace("{p1}", QByteArray::number(port / 256))
        .replace("{p2}", QByteArray::number(port % 256))
        .replace("{port}", QByteArray::number(port));
    control_->write(line + "\r\n");
}

void FakeFtpServer::OnPassiveConnection()
{
    while (QTcpSocket* socket = passive_.nextPendingConnection()) {
        if (dataSocket_) {
            dataSocket_->disconnect(this);
            dataSocket_->abort();
            dataSocket_->deleteLater();
        }
        dataSocket_ = socket;
        socket->setParent(this);
        passivePeer_ = socket->peerAddress();
        // The client may connect before the script reaches AcceptData; the flag lets that step
        // pass at once.
        passiveAccepted_ = true;
        WireData(socket);
        // Bytes that came before the handlers were connected may cause no further readyRead.
        if (socket->bytesAvailable() > 0)
            data_.back() += socket->readAll();
        if (WaitingFor({Step::Kind::AcceptData}))
            StepDone();
    }
}

void FakeFtpServer::WireData(QTcpSocket* socket)
{
    // Opens a new entry for this connection; the handlers write to the last entry, so the previous
    // socket must have lost its handlers by now.
    data_.emplace_back();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // A size of 0 means no limit. Under a limit the bytes stay in the socket, so that its
        // buffer fills and TCP holds the client back.
        if (socket->readBufferSize() == 0)
            data_.back() += socket->readAll();
        CutWhenEnough();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // Takes the rest at the end of a normal or slow transfer. After StopReadingData the limit
        // is set and the timer idle, so what was left unread stays out of data_.
        if (socket->readBufferSize() == 0 || slowRead_.isActive())
            data_.back() += socket->readAll();
        if (WaitingFor({Step::Kind::ReceiveData, Step::Kind::ReceiveDataSlowly})) {
            slowRead_.stop();
            StepDone();
        }
    });
}

void FakeFtpServer::CutWhenEnough()
{
    if (!WaitingFor({Step::Kind::ReceiveDataAndCut}) || !dataSocket_)
        return;
    const int wanted = script_[next_].number;
    if (data_.back().size() < wanted)
        return;
    // More may have arrived than asked for: with 1000 wanted and 1460 received, 1000 are kept.
    data_.back().truncate(wanted);
    // Handlers and pointer go before the abort, so the cut does not count as a normal end of data.
    // deleteLater is needed because this can run inside the socket's own readyRead signal.
    QTcpSocket* socket = std::exchange(dataSocket_, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    StepDone();
}

// Makes a second connection to the port the client named, from sourceAddress, and records whether
// it connected, what it was sent and whether it ended.
void FakeFtpServer::OpenIntruder(const QByteArray& sourceAddress)
{
    if (intruder_) {
        intruder_->disconnect(this);
        intruder_->abort();
        intruder_->deleteLater();
    }
    intruder_ = new QTcpSocket(this);
    intruderConnected_ = false;
    intruderEnded_ = false;
    QTcpSocket* socket = intruder_;
    const auto ended = [this] {
        intruderEnded_ = true;
        if (WaitingFor({Step::Kind::AwaitIntruderEnd}))
            StepDone();
    };
    connect(socket, &QTcpSocket::connected, this, [this] { intruderConnected_ = true; });
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { intruderData_ += socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, ended] {
        intruderData_ += socket->readAll();
        ended();
    });
    // A refused connection never was connected and so emits no disconnected; its error is its end.
    // For an error on an open connection the state is not yet unconnected, and the handler above
    // reports the end.
    connect(socket, &QTcpSocket::errorOccurred, this, [socket, ended] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            ended();
    });
    if (!socket->bind(QHostAddress(QString::fromLatin1(sourceAddress))))
        Fail("cannot bind the intruder to " + QString::fromLatin1(sourceAddress));
    socket->connectToHost(portAddress_, quint16(portNumber_));
}

// Runs the script from next_. A step moves next_ itself, or sets waiting_ and stays current until
// its event comes, or fails and stops the loop.
void FakeFtpServer::Advance()
{
    // Steps run one after another until one has to wait for an event of the client.
    if (advancing_)
        return;
    // Steps can emit signals that lead back here; the flag keeps the loop from running inside
    // itself and starting a step twice.
    advancing_ = true;
    while (!stopped_ && !waiting_ && next_ < script_.size() && control_) {
        const Step& step = script_[next_];
        switch (step.kind) {
        case Step::Kind::Reply:
        case Step::Kind::Raw:
            // The bytes go out as they are, so the script supplies the line ends; ListenPassive
            // adds its own.
            control_->write(step.bytes);
            ++next_;
            break;
        case Step::Kind::Expect:
        case Step::Kind::ExpectPrefix:
        case Step::Kind::ExpectPort: {
            if (lines_.isEmpty()) {
                // The step stays current; OnControlReadyRead clears waiting_ and enters it again
                // with the new line.
                waiting_ = true;
                break;
            }
            const QByteArray line = NextLine();
            if (step.kind == Step::Kind::Expect && line != step.bytes) {
                Fail(QStringLiteral("expected \"%1\", got \"%2\"")
                         .arg(QString::fromUtf8(step.bytes), QString::fromUtf8(line)));
                break;
            }
            if (step.kind == Step::Kind::ExpectPrefix && !line.startsWith(step.bytes)) {
                Fail(QStringLiteral("expected \"%1...\", got \"%2\"")
                         .arg(QString::fromUtf8(step.bytes), QString::fromUtf8(line)));
                break;
            }
            if (step.kind == Step::Kind::ExpectPort) {
                static const QRegularExpression port(
                    "^PORT (\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)$");
                const auto m = port.match(QString::fromUtf8(line));
                if (!m.hasMatch()) {
                    Fail("expected a PORT command, got \"" + QString::fromUtf8(line) + "\"");
                    break;
                }
                portAddress_ = QHostAddress(
                    QStringLiteral("%1.%2.%3.%4")
                        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4)));
                portNumber_ = m.captured(5).toInt() * 256 + m.captured(6).toInt();
            }
            ++next_;
            break;
        }
        case Step::Kind::ExpectNoCommand:
            // Judges only the lines read so far and does not wait for one; a Pause before it gives
            // a command time to arrive.
            if (!lines_.isEmpty()) {
                Fail("a command came while the server was still busy: \"" + lines_.first() + "\"");
                break;
            }
            ++next_;
            break;
        case Step::Kind::ConnectData:
            // Set before the socket is opened, so that a result during the call already counts for
            // this step.
            waiting_ = true;
            OpenData(step.bytes);
            break;
        case Step::Kind::ConnectDataWithIntruder:
            waiting_ = true;
            // The step ends with the data connection; how the intruder fares does not matter here.
            OpenData({});
            OpenIntruder("127.0.0.1");
            break;
        case Step::Kind::ConnectIntruder:
            OpenIntruder("127.0.0.1");
            ++next_;
            break;
        case Step::Kind::AwaitIntruderEnd:
            if (!intruder_ || intruderEnded_)
                ++next_;
            else
                waiting_ = true;
            break;
        case Step::Kind::ReceiveData:
        case Step::Kind::ReceiveDataSlowly:
            // The client may have sent everything and closed before the script got here. No
            // disconnected signal would follow, so the rest is read and the step passes.
            if (!dataSocket_ || dataSocket_->state() == QAbstractSocket::UnconnectedState) {
                if (dataSocket_)
                    data_.back() += dataSocket_->readAll();
                ++next_;
                break;
            }
            waiting_ = true;
            if (step.kind == Step::Kind::ReceiveDataSlowly) {
                dataSocket_->setReadBufferSize(step.number);
                data_.back() += dataSocket_->readAll();
                slowRead_.start(step.intervalMs);
            } else if (dataSocket_->readBufferSize() != 0) {
                // Lifts a limit left by StopReadingData or a slow transfer, then reads what was
                // held back, for which no new readyRead need come.
                dataSocket_->setReadBufferSize(0);
                data_.back() += dataSocket_->readAll();
            }
            break;
        case Step::Kind::ReceiveDataAndCut:
            if (!dataSocket_) {
                Fail(QStringLiteral("no data connection to cut"));
                break;
            }
            waiting_ = true;
            dataSocket_->setReadBufferSize(0);
            data_.back() += dataSocket_->readAll();
            // Its end is for the readyRead handler, which runs once this step returns.
            QTimer::singleShot(0, this, [this] { CutWhenEnough(); });
            break;
        case Step::Kind::StopReadingData:
            if (dataSocket_)
                dataSocket_->setReadBufferSize(1); // Qt stops reading once this much is held
            ++next_;
            break;
        case Step::Kind::SendData:
            if (dataSocket_)
                dataSocket_->write(step.bytes);
            ++next_;
            break;
        case Step::Kind::CloseData:
            // Closes after the bytes of earlier SendData steps have been written, unlike abort,
            // which drops them.
            if (dataSocket_)
                dataSocket_->disconnectFromHost();
            ++next_;
            break;
        case Step::Kind::Pause:
            waiting_ = true;
            pause_.start(step.number);
            break;
        case Step::Kind::Drip:
            waiting_ = true;
            drip_.start(step.intervalMs);
            break;
        case Step::Kind::ReplyPassive:
            ListenPassive(step.bytes);
            ++next_;
            break;
        case Step::Kind::AcceptData:
            if (passiveAccepted_)
                ++next_;
            else
                waiting_ = true;
            break;
        case Step::Kind::StartTls: {
            auto* tls = qobject_cast<QSslSocket*>(control_);
            if (!tls) {
                Fail(QStringLiteral("the control connection cannot take up TLS"));
                break;
            }
            // The handlers below stay connected after the step, hence their check that StartTls is
            // still the step waited for.
            waiting_ = true;
            connect(tls, &QSslSocket::encrypted, this, [this] {
                if (WaitingFor({Step::Kind::StartTls}))
                    StepDone();
            });
            connect(tls, &QSslSocket::errorOccurred, this, [this, tls] {
                if (WaitingFor({Step::Kind::StartTls}))
                    Fail("the TLS handshake failed: " + tls->errorString());
            });
            tls->setLocalCertificate(certificatePath_);
            tls->setPrivateKey(keyPath_);
            tls->startServerEncryption();
            break;
        }
        case Step::Kind::AcceptControl:
            if (waitingControls_.empty()) {
                waiting_ = true;
                break;
            }
            // The client that has waited longest comes first. Lines it has already sent are queued
            // during this call, ready for the next Expect.
            TakeControl(waitingControls_.front());
            waitingControls_.erase(waitingControls_.begin());
            ++next_;
            break;
        case Step::Kind::CloseControl:
            // control_ stays set, so the script runs on, for instance to an AcceptControl that
            // replaces it.
            control_->disconnectFromHost();
            ++next_;
            break;
        case Step::Kind::AwaitClientClose:
            // If the client has already closed, its signal is past and waiting for it would hang
            // the script.
            if (control_->state() == QAbstractSocket::UnconnectedState)
                ++next_;
            else
                waiting_ = true;
            break;
        }
    }
    advancing_ = false;
}
