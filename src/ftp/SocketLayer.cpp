// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/SocketLayer.h"

#include "ftp/Socket.h"
#include "base/EventWait.h"

#include <QDeadlineTimer>
#include <algorithm>

// Blocks on an event-driven Socket by handing conditions to WaitUntil and testing the socket again
// once it returns. Connecting runs through RequestConnect, which clears the shared Connected flag,
// and then AwaitConnect, which reads it. Sending and draining ask the socket itself instead, and
// wait for stallTimeoutMs less the time already idle, so progress extends the wait.
int SocketLayer::SocketConnect(Socket& socket, int port, const QString& host, int timeoutSeconds)
{
    if (!RequestConnect(socket, port, host))
        return kConnectRequestFailed;
    return AwaitConnect(socket, QDeadlineTimer(std::max(0, timeoutSeconds) * 1000LL));
}

bool SocketLayer::RequestConnect(Socket& socket, int port, const QString& host)
{
    socket.RequestClose();
    const bool dotted = IsDottedQuad(host);
    // Cleared before the new request, or a flag left from an earlier connection would end
    // AwaitConnect at once with kConnectDone.
    Connected = false;
    // The range is tested before the cast, which would turn 65536 into port 0.
    return port >= 0 && port <= 65535 && socket.RequestConnect(host, quint16(port), dotted);
}

int SocketLayer::AwaitConnect(Socket& socket, const QDeadlineTimer& deadline)
{
    WaitUntil([&] { return deadline.hasExpired() || Connected || socket.ConnectFailed(); },
              deadline);
    // The deadline first: a time-out of 0 never counts a connection made in the meantime.
    if (deadline.hasExpired())
        return kConnectTimedOut;
    return Connected ? kConnectDone : kConnectRequestFailed;
}

Outcome<> SocketLayer::SocketSend(Socket& socket, const QByteArray& text)
{
    SendReadyFlag = false;
    Socket::SendResult result = socket.Send(text);
    while (result == Socket::SendResult::WouldBlock) {
        // Wait for room on this same connection; a SendReady of another socket is no reason
        // to try again, and a connection that stops moving data ends the wait.
        for (;;) {
            if (!socket.IsConnected())
                return Failed(QStringLiteral("Connection closed before the data was sent"));
            if (socket.CanTakeData())
                break;
            const qint64 idle = socket.MillisecondsSinceProgress();
            if (idle >= stallTimeoutMs)
                return Failed(StallText());
            // With a stall limit of 60000 ms and 45000 ms idle this waits at most 15000 ms; the
            // loop then measures the idle time afresh.
            WaitUntil([&socket] { return socket.CanTakeData() || !socket.IsConnected(); },
                      int(stallTimeoutMs - idle));
        }
        // WouldBlock queued nothing, so offering the whole text again duplicates no bytes.
        result = socket.Send(text);
    }
    if (result == Socket::SendResult::Failed)
        return Failed(socket.ErrorText());
    return {};
}

Outcome<> SocketLayer::SocketDrain(Socket& socket, const std::function<bool()>& stop,
                                   qint64 leaveBytes)
{
    const auto over = [&] {
        return socket.UnacknowledgedBytes() <= leaveBytes || !socket.IsConnected() || stop();
    };
    for (;;) {
        // Tested first, so a stop wins even when all data is acknowledged; it bypasses Failed and
        // leaves no log line.
        if (stop())
            return Failure{QStringLiteral("Stopped before the peer took in all data")};
        if (!socket.IsConnected())
            return Failed(QStringLiteral("Connection closed before the peer took in all data"));
        if (socket.UnacknowledgedBytes() <= leaveBytes)
            return {};
        const qint64 idle = socket.MillisecondsSinceProgress();
        if (idle >= stallTimeoutMs)
            return Failed(StallText());
        // The socket looks at its send queue every few milliseconds, which wakes this wait.
        WaitUntil(over, int(stallTimeoutMs - idle));
    }
}

bool SocketLayer::Stalled(const Socket& socket) const
{
    return socket.IsConnected() && socket.MillisecondsSinceProgress() >= stallTimeoutMs;
}

QString SocketLayer::StallText() const
{
    return QStringLiteral("No progress for %1 seconds").arg(stallTimeoutMs / 1000.0);
}

Failure SocketLayer::Failed(const QString& reason)
{
    // Calling an empty std::function would throw.
    if (logToFile_)
        logToFile_("SendData Error: " + reason);
    return Failure{reason};
}

void SocketLayer::SocketClose(Socket& socket)
{
    socket.RequestClose();
    // RequestClose raises no Close event, so the flag is cleared here.
    Connected = false;
}
