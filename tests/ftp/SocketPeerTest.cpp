// SPDX-License-Identifier: GPL-3.0-or-later
// Small writes go out at once, and a peer's end is seen before its event is delivered.
#include "LoopbackPeer.h"
#include "base/EventWait.h"
#include "ftp/Socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whether the connection of this process from the local port to the peer's port has Nagle's
// algorithm off; nullopt when there is no such connection.
std::optional<bool> NoDelayOnPort(quint16 port, quint16 peerPort)
{
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port)
            continue;
        sockaddr_in peer{};
        size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            ntohs(peer.sin_port) != peerPort)
            continue;
        int on = 0;
        socklen_t length = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0)
            continue;
        return on != 0;
    }
    return std::nullopt;
}

struct Pair {
    LoopbackPeer peer;
    Socket socket;
    int closeEvents = 0;
    Pair()
    {
        QObject::connect(&socket, &Socket::Close, &socket, [this] { ++closeEvents; });
        EXPECT_TRUE(socket.RequestConnect("127.0.0.1", peer.server.serverPort(), true));
        EXPECT_TRUE(WaitUntil([&] { return socket.IsConnected() && peer.socket; }, 5000));
    }
};

} // namespace

// Connections made and connections taken over from a listener alike.
TEST(SocketPeer, NagleIsOffOnEveryConnection)
{
    Pair out;
    EXPECT_EQ(NoDelayOnPort(out.socket.LocalPort(), out.peer.server.serverPort()),
              std::optional<bool>(true));

    Socket listener;
    Socket adopted;
    int id = 0;
    QObject::connect(&listener, &Socket::Accept, &listener, [&](int socketId) { id = socketId; });
    ASSERT_TRUE(listener.RequestListen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return id != 0; }, 5000));
    ASSERT_TRUE(adopted.Adopt(listener, id));
    EXPECT_EQ(NoDelayOnPort(adopted.LocalPort(), client.localPort()), std::optional<bool>(true));
}

TEST(SocketPeer, PeerEndedSeesTheEndBeforeItsEvent)
{
    {
        Pair p;
        EXPECT_FALSE(p.socket.PeerEnded());
        p.peer.socket->abort();
        ::usleep(50 * 1000); // the kernel delivers at once on loopback; the event loop has not run
        EXPECT_EQ(p.closeEvents, 0);
        EXPECT_TRUE(p.socket.PeerEnded());
    }
    {
        // What the peer sent before its end is still to be read: not ended yet.
        Pair p;
        p.peer.socket->write("226 done\r\n");
        p.peer.socket->flush();
        p.peer.socket->disconnectFromHost();
        ::usleep(50 * 1000);
        EXPECT_FALSE(p.socket.PeerEnded());
    }
    Socket never;
    EXPECT_TRUE(never.PeerEnded());
}
