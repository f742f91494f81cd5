// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/IsDottedQuad.h"
#include "base/StripLineEnd.h"
#include "base/Outcome.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <functional>

class Socket;

// Results of SocketConnect.
constexpr int kConnectDone = 0;
constexpr int kConnectTimedOut = 2;
constexpr int kConnectRequestFailed = 4;

// The three socket operations of the FTP client, which return only when their outcome is
// known, and the two flags that the events of all three sockets share. Every wait here runs
// the event loop, so the sockets' handlers run inside it.
class SocketLayer {
public:
    // Failed sends leave a line for the log file with logToFile, when there is one.
    explicit SocketLayer(std::function<void(const QString&)> logToFile = {})
        : logToFile_(std::move(logToFile))
    {}

    bool Connected = false;     // set by a Connect event, cleared by the control's Close event
    bool SendReadyFlag = false; // set by the SendReady event of any socket

    // A send waiting for room, or for the peer to take in what was sent, gives up after this
    // long without progress of the connection.
    int stallTimeoutMs = 60 * 1000;

    // Connects within the time-out: kConnectDone, kConnectTimedOut, or kConnectRequestFailed
    // when the request fails at once or the attempt ends in an error (refused, no such host).
    // The deadline is tested before the flag, so a time-out of 0 always gives kConnectTimedOut.
    int SocketConnect(Socket& socket, int port, const QString& host, int timeoutSeconds);
    // SocketConnect in two halves: the request (false when it fails at once), and the wait
    // for its outcome until the deadline, which gives SocketConnect's result.
    bool RequestConnect(Socket& socket, int port, const QString& host);
    int AwaitConnect(Socket& socket, const QDeadlineTimer& deadline);

    // Queues the text, waiting for room as long as that connection keeps moving data. Data is
    // never dropped: it is sent whole or the outcome says why not (closed, stalled, error);
    // such failures also leave a "SendData Error: " line in the log file.
    Outcome<> SocketSend(Socket& socket, const QByteArray& text);

    // Waits until the peer has acknowledged every byte sent on the connection, as long as it
    // keeps taking data in: closing it earlier would hide from the sender whether, and how
    // fast, the peer takes in the rest. Ends early, failed, when stop() becomes true.
    // With leaveBytes, done once no more than that many are left unacknowledged.
    Outcome<> SocketDrain(Socket& socket, const std::function<bool()>& stop, qint64 leaveBytes = 0);

    // The connection is open but has made no progress for the stall time-out: a failed send
    // or drain on it failed for that reason.
    bool Stalled(const Socket& socket) const;

    void SocketClose(Socket& socket);

private:
    QString StallText() const;
    Failure Failed(const QString& reason);

    std::function<void(const QString&)> logToFile_;
};
