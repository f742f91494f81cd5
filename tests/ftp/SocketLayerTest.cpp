// SPDX-License-Identifier: GPL-3.0-or-later
#include "FtpFixture.h"
#include "LoopbackPeer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// The socket layer over one socket of its own, with the events that set its flags wired as
// the FTP client wires them; failed sends go to the program's log file.
struct LayerFixture : AppFixture {
    // Declared before the socket and so destroyed after it: the handlers connected below write to
    // the layer's flags and must not outlive it.
    SocketLayer layer{[this](const QString& text) { app->LogToFile(text); }};
    Socket socket;

    explicit LayerFixture(QStringList arguments = {}) : AppFixture(arguments)
    {
        socket.SetLineMode(true);
        QObject::connect(&socket, &Socket::Connect, &socket, [this] { layer.Connected = true; });
        QObject::connect(&socket, &Socket::Close, &socket, [this] { layer.Connected = false; });
        QObject::connect(&socket, &Socket::SendReady, &socket,
                         [this] { layer.SendReadyFlag = true; });
    }
};

} // namespace

TEST(SocketConnect, ResultsForEachOutcome)
{
    LoopbackPeer peer;
    LayerFixture f;
    SocketLayer& layer = f.layer;

    // The same socket serves all the attempts in this test, so each call has to cope with what the
    // last one left, including a connection that is still open.
    EXPECT_EQ(layer.SocketConnect(f.socket, peer.server.serverPort(), "127.0.0.1", 5),
              kConnectDone);
    EXPECT_TRUE(layer.Connected);
    EXPECT_TRUE(f.socket.IsConnected());

    // A name is looked up; "localhost" is in /etc/hosts.
    EXPECT_EQ(layer.SocketConnect(f.socket, peer.server.serverPort(), "localhost", 5),
              kConnectDone);

    const ClosedLoopbackPort closed;
    EXPECT_EQ(layer.SocketConnect(f.socket, closed.port, "127.0.0.1", 5), kConnectRequestFailed);
    // The flag was true from the connection to "localhost", so the failed attempt must have
    // cleared it.
    EXPECT_FALSE(layer.Connected);

    // Ports end at 65535. Cut to 16 bits, 70000 would become 4464 and the client would try a wrong
    // port instead of failing.
    EXPECT_EQ(layer.SocketConnect(f.socket, 70000, "127.0.0.1", 5), kConnectRequestFailed);
    EXPECT_EQ(layer.SocketConnect(f.socket, 21, "", 5), kConnectRequestFailed);
}

TEST(SocketConnect, TimeOutZeroTimesOutEvenWhenTheServerListens)
{
    // The peer listens, so only the time limit of zero can be the reason for the failure, and the
    // result must say so.
    LoopbackPeer peer;
    LayerFixture f;
    EXPECT_EQ(f.layer.SocketConnect(f.socket, peer.server.serverPort(), "127.0.0.1", 0),
              kConnectTimedOut);
}

TEST(SocketConnect, UnresolvableNameFailsWithoutWaitingOutTheTimeOut)
{
    LayerFixture f;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(f.layer.SocketConnect(f.socket, 21, "nonexistent.invalid", 20),
              kConnectRequestFailed);
    // Well below the limit of 20 seconds, so the failure came from the name lookup and not from
    // the clock. The top-level name "invalid" is reserved and never resolves.
    EXPECT_LT(clock.elapsed(), 15000);
}

TEST(SocketSend, SendsEverythingInOrderThroughASlowReader)
{
    LoopbackPeer peer;
    LayerFixture f;
    Socket& socket = f.socket;
    socket.SetLineMode(false);
    ASSERT_EQ(f.layer.SocketConnect(socket, peer.server.serverPort(), "127.0.0.1", 5), 0);
    // The peer accepts through its event loop, so its socket can still be null when the client is
    // already connected.
    ASSERT_TRUE(WaitUntil([&] { return peer.socket != nullptr; }, 5000));

    // The reader takes small bites, so the sender runs into would-block again and again.
    QByteArray got;
    QTimer bite;
    QObject::connect(&bite, &QTimer::timeout, &bite, [&] { got += peer.socket->read(256 * 1024); });
    // Once this buffer is full, Qt stops reading from the kernel and TCP holds the sender back. It
    // also limits a bite to what the buffer holds, whatever read() asks for.
    peer.socket->setReadBufferSize(64 * 1024);
    bite.start(1);
    qint64 mostQueued = 0;
    QObject::connect(&socket, &Socket::Queued, &socket,
                     [&] { mostQueued = std::max(mostQueued, socket.QueuedBytes()); });

    const QByteArray payload = RandomBytes(12 * 1024 * 1024, 7);
    // 12 MiB are 12582912 bytes: 393 full blocks and a last one of 6912, which mid() cuts to what
    // is left.
    for (qsizetype at = 0; at < payload.size(); at += 32000) {
        const Outcome<> out = f.layer.SocketSend(socket, payload.mid(at, 32000));
        ASSERT_TRUE(out) << out.Reason().toStdString();
    }
    // The last SocketSend can return while bytes are still queued or on their way, so the end is
    // judged by what the reader has.
    ASSERT_TRUE(WaitUntil([&] { return got.size() == payload.size(); }, 20000));
    EXPECT_TRUE(got == payload);
    // One block of 32000 bytes may go on top of the bound, as a send that starts below it still
    // queues its whole block.
    EXPECT_LE(mostQueued, Socket::kQueueBoundBytes + 32000);
}

TEST(SocketSend, APeerThatStopsReadingEndsTheSendAfterTheStallTimeOut)
{
    LoopbackPeer peer;
    LayerFixture f({"/L"});
    f.layer.stallTimeoutMs = 300;
    Socket& socket = f.socket;
    ASSERT_EQ(f.layer.SocketConnect(socket, peer.server.serverPort(), "127.0.0.1", 5), 0);
    ASSERT_TRUE(WaitUntil([&] { return peer.socket != nullptr; }, 5000));
    // Nobody reads from the peer, so after one byte its side stops and the kernel's buffers fill
    // up.
    peer.socket->setReadBufferSize(1);

    const QByteArray block(32000, 's');
    Outcome<> out;
    qint64 sent = 0;
    // Ends at the first failed send. The limit of 20000 blocks, 640 million bytes, only keeps the
    // test from running on if no stall comes.
    for (int i = 0; i < 20000 && out; ++i) {
        out = f.layer.SocketSend(socket, block);
        if (out)
            sent += block.size();
    }
    ASSERT_FALSE(out) << "the kernel took " << sent << " bytes without a stall";
    EXPECT_TRUE(out.Reason().startsWith("No progress for 0.3 seconds"))
        << out.Reason().toStdString();
    // Tells a stall from other failures; the test below expects false for a socket that was never
    // connected.
    EXPECT_TRUE(f.layer.Stalled(socket));
    const QByteArray log = ReadFile(f.app->paths.LogFilePath());
    EXPECT_TRUE(log.contains("\tSendData Error: No progress for 0.3 seconds\r\n"))
        << log.toStdString();
}

TEST(SocketSend, ErrorOtherThanWouldBlockLeavesOneLogFileLine)
{
    LayerFixture f({"/L"});
    // The socket was never connected, so the send fails at once, with no stall to wait for.
    const Outcome<> out = f.layer.SocketSend(f.socket, "QUIT\r\n");
    EXPECT_FALSE(out);
    EXPECT_FALSE(f.layer.Stalled(f.socket));
    const QByteArray log = ReadFile(f.app->paths.LogFilePath());
    EXPECT_EQ(log.count('\n'), 1);
    EXPECT_TRUE(log.endsWith("\tSendData Error: Socket is not connected\r\n")) << log.toStdString();
    // The failure goes to the log file alone and must not bring up a dialog.
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}
