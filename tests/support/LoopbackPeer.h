// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/EventWait.h"

#include <QTcpServer>
#include <QTcpSocket>

// A plain TCP peer on 127.0.0.1 that takes one connection, for tests of the socket adapter.
struct LoopbackPeer {
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    LoopbackPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server,
                         [this] { socket = server.nextPendingConnection(); });
    }
    bool WaitAccepted()
    {
        return WaitUntil([this] { return socket != nullptr; }, 5000);
    }
};

// A port on 127.0.0.1 that refuses connections for as long as this lives: it is bound, so no
// listener of a test running meanwhile can take it, and nothing listens on it.
struct ClosedLoopbackPort {
    QTcpSocket holder;
    quint16 port = 0;
    ClosedLoopbackPort()
    {
        if (holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
            port = holder.localPort();
    }
};
