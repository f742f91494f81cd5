// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/AuthTlsProbe.h"

#include "base/EventWait.h"

#include <QTcpSocket>

// Asks an FTP server over a short-lived socket whether it takes AUTH TLS, waiting for one final
// reply to the connection and one to the command. Both waits share a buffer, so bytes that follow
// the first reply are kept for the second. "220 Hi" gives 220, "220-Hi" gives 0 and is read past.
int FinalReplyCode(const QByteArray& line)
{
    if (line.size() < 4 || line[3] != ' ')
        return 0;
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return 0;
    return line.left(3).toInt();
}

namespace {

// The code of the next final reply, or 0 when none came in time or the connection ended.
int NextFinalReply(QTcpSocket& socket, QByteArray& pending, int timeoutMs)
{
    int code = 0;
    WaitUntil(
        [&] {
            pending += socket.readAll();
            // One read may bring several lines or part of one; an unfinished tail stays in pending
            // until more arrives.
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QByteArray line = pending.left(end).trimmed();
                pending.remove(0, end + 1);
                if ((code = FinalReplyCode(line)) != 0)
                    return true;
            }
            return socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable();
        },
        timeoutMs);
    return code;
}

} // namespace

Outcome<bool> ServerOffersTls(const QString& host, int port, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    // Each of the three waits gets the full timeoutMs, so 10000 can add up to 30 seconds.
    WaitUntil(
        [&] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    if (socket.state() != QAbstractSocket::ConnectedState)
        return Failure{QStringLiteral("%1:%2 cannot be reached: %3")
                           .arg(host)
                           .arg(port)
                           .arg(socket.errorString())};
    QByteArray pending;
    const int greeting = NextFinalReply(socket, pending, timeoutMs);
    // Integer division keeps the first digit: 220 gives 2, while 421 and the 0 of a time-out fail
    // here.
    if (greeting / 100 != 2)
        return Failure{QStringLiteral("%1:%2 sent no greeting").arg(host).arg(port)};
    socket.write("AUTH TLS\r\n");
    const int answer = NextFinalReply(socket, pending, timeoutMs);
    socket.abort();
    if (answer == 0)
        return Failure{QStringLiteral("%1:%2 did not answer AUTH TLS").arg(host).arg(port)};
    return answer == 234;
}
