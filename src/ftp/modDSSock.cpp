/*
 * Gives event-driven sockets calls that return only when the work is done or has failed. Each wait
 * runs the event loop, so handlers, including those that set Connected, run before the call
 * returns. Connecting has a fixed deadline; sending and draining end only after a stretch without
 * progress, so a slow but moving transfer may continue.
 */
#include "ftp/modDSSock.h"

#include "ftp/DsSocket.h"
#include "shell/EventWait.h"
#include "shell/modTolvane.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace modDSSock {

int SocketLayer::SocketConnect(DsSocket& socket, int port, const QString& host, int timeoutSeconds)
{
    socket.RequestClose();
    const bool dotted = IsDottedQuad(host);
    // Cleared before the request, or a flag left from an earlier connection would end the wait at
    // once.
    Connected = false;
    // The range is checked before the cast to quint16, which would turn 65537 into port 1.
    if (port < 0 || port > 65535 || !socket.RequestConnect(host, quint16(port), dotted))
        return kConnectRequestFailed;
    const QDeadlineTimer deadline(std::max(0, timeoutSeconds) * 1000LL);
    for (;;) {
        DispatchEvents(int(std::min<qint64>(deadline.remainingTime(), 1000)));
        // Expiry is tested first, so a connection made in the last pass still counts as timed out.
        // The socket is not closed here; FtpLogin does that.
        if (deadline.hasExpired())
            return kConnectTimedOut;
        if (Connected)
            return kConnectDone;
        if (socket.ConnectFailed())
            return kConnectRequestFailed;
    }
}

SendOutcome SocketLayer::SocketSend(DsSocket& socket, const QByteArray& text)
{
    SendReadyFlag = false;
    DsSocket::SendResult result = socket.Send(text);
    while (result == DsSocket::SendResult::WouldBlock) {
        // Wait for room on this same connection; a SendReady of another socket is no reason
        // to try again, and a connection that stops moving data ends the wait.
        for (;;) {
            if (!socket.IsConnected())
                return Failed(QStringLiteral("Connection closed before the data was sent"));
            if (socket.CanTakeData())
                break;
            // With a limit of 60000 ms and 45000 ms idle, the wait lasts at most 15000 ms;
            // progress meanwhile lowers the idle time and extends it.
            const qint64 idle = socket.MillisecondsSinceProgress();
            if (idle >= stallTimeoutMs)
                return Failed(QStringLiteral("No progress for %1 seconds")
                                  .arg(stallTimeoutMs / 1000.0),
                              true);
            WaitUntil([&socket] { return socket.CanTakeData() || !socket.IsConnected(); },
                      int(stallTimeoutMs - idle));
        }
        // The whole text is offered again, not a remainder.
        result = socket.Send(text);
    }
    if (result == DsSocket::SendResult::Failed)
        return Failed(socket.ErrorText());
    return {};
}

SendOutcome SocketLayer::SocketDrain(DsSocket& socket, const std::function<bool()>& stop)
{
    const auto over = [&] {
        return socket.UnacknowledgedBytes() == 0 || !socket.IsConnected() || stop();
    };
    for (;;) {
        // A requested stop wins over the other outcomes and is not logged.
        if (stop())
            return {false, QStringLiteral("Stopped before the peer took in all data")};
        // Tested before the byte count, so a closed connection is a failure even with nothing left
        // unacknowledged.
        if (!socket.IsConnected())
            return Failed(QStringLiteral("Connection closed before the peer took in all data"));
        if (socket.UnacknowledgedBytes() == 0)
            return {};
        const qint64 idle = socket.MillisecondsSinceProgress();
        if (idle >= stallTimeoutMs)
            return Failed(QStringLiteral("No progress for %1 seconds").arg(stallTimeoutMs / 1000.0),
                          true);
        // The socket looks at its send queue every few milliseconds, which wakes this wait.
        WaitUntil(over, int(stallTimeoutMs - idle));
    }
}

SendOutcome SocketLayer::Failed(const QString& reason, bool stalled)
{
    app_.LogToFile("SendData Error: " + reason);
    return {false, reason, stalled};
}

void SocketLayer::SocketClose(DsSocket& socket)
{
    socket.RequestClose();
    Connected = false;
}

} // namespace modDSSock
