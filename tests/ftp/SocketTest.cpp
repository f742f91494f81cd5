// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackPeer.h"
#include "QtPrinters.h"
#include "ftp/Socket.h"
#include "base/EventWait.h"

#include <QAbstractEventDispatcher>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks Socket over real loopback TCP, with plain Qt sockets at the other end. The stream tests
// build a Connected, which opens a connection to a LoopbackPeer and records received pieces and
// close events. The listener tests connect QTcpSocket clients to a listening Socket and pass the
// id from Accept on to Adopt. Both ends share one thread, so the tests run the event loop through
// WaitUntil or DispatchEvents, with limits in milliseconds, before they check what has arrived.
struct Connected {
    LoopbackPeer peer;
    Socket dss;
    QList<QByteArray> received;
    int closeEvents = 0;
    int endedEvents = 0;
    Connected(bool lineMode)
    {
        // The mode and the handlers are set before the connect request, so the first bytes and
        // events already meet them.
        dss.SetLineMode(lineMode);
        QObject::connect(&dss, &Socket::Receive, &dss,
                         [this](const QByteArray& d) { received << d; });
        QObject::connect(&dss, &Socket::Close, &dss, [this] { ++closeEvents; });
        QObject::connect(&dss, &Socket::Ended, &dss, [this] { ++endedEvents; });
        bool connected = false;
        QObject::connect(&dss, &Socket::Connect, &dss, [&connected] { connected = true; });
        EXPECT_TRUE(dss.RequestConnect("127.0.0.1", peer.server.serverPort(), true));
        // The peer gets its socket in an event of its own, so Connect alone is not enough: the
        // tests dereference peer.socket straight away. The checks are EXPECT because gtest's
        // ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(WaitUntil([&] { return connected && peer.socket; }, 5000));
    }
};

} // namespace

TEST(Socket, LineModeDeliversOneLinePerEventSplitAtLf)
{
    Connected c(true);
    // One write carries two whole lines and a start. "partial" must be held back, so the count
    // stops at 2 until the LF below completes it.
    c.peer.socket->write("220-first\r\n220 second\r\npartial");
    ASSERT_TRUE(WaitUntil([&] { return c.received.size() == 2; }, 5000));
    c.peer.socket->write(" end\n");
    ASSERT_TRUE(WaitUntil([&] { return c.received.size() == 3; }, 5000));
    // The extra parentheses keep the preprocessor from taking the commas in the braces for macro
    // arguments.
    EXPECT_EQ(c.received, (QList<QByteArray>{"220-first\r\n", "220 second\r\n", "partial end\n"}));
}

TEST(Socket, LineWithoutLineEndIsDeliveredInBoundedPieces)
{
    Connected c(true);
    // With the LF this is 3 * kMaxLineBytes + 11 bytes. Pieces of at most kMaxLineBytes + 1 bytes
    // cannot hold that in three, so at least four must come.
    const QByteArray flood(3 * Socket::kMaxLineBytes + 10, 'x');
    c.peer.socket->write(flood + "\n220 ok\r\n");
    // The reply after the flood must arrive as a line of its own, which shows that splitting at LF
    // works again once the long line has ended.
    ASSERT_TRUE(WaitUntil(
        [&] { return !c.received.isEmpty() && c.received.last() == "220 ok\r\n"; }, 5000));
    QByteArray joined;
    // Stops one short of the end to leave out "220 ok". The joined pieces must give back the flood
    // and its LF with nothing lost or added at the cuts.
    for (int i = 0; i + 1 < c.received.size(); ++i) {
        EXPECT_LE(c.received[i].size(), Socket::kMaxLineBytes + 1);
        joined += c.received[i];
    }
    EXPECT_EQ(joined, flood + "\n");
}

TEST(Socket, PeerEndDeliversTheLastDataThenOneCloseEvent)
{
    Connected c(true);
    // Without an LF this text is no complete line, so in line mode it is the peer's end that
    // brings it out. It must already be in received when the wait for Close returns.
    c.peer.socket->write("last line without end");
    c.peer.socket->disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return c.closeEvents > 0; }, 5000));
    EXPECT_EQ(c.received, QList<QByteArray>{"last line without end"});
    // Gives a second Close or Ended time to show up; the wait above returns at the first one.
    DispatchEvents(50);
    EXPECT_EQ(c.closeEvents, 1);
    EXPECT_EQ(c.endedEvents, 1);
    EXPECT_FALSE(c.dss.IsConnected());
}

TEST(Socket, LocalCloseRaisesNoCloseEventButDeliversQueuedData)
{
    Connected c(false);
    const QByteArray payload(600 * 1024, 'p');
    QByteArray got;
    QObject::connect(c.peer.socket, &QTcpSocket::readyRead, c.peer.socket,
                     [&] { got += c.peer.socket->readAll(); });
    // Queue more than the bound in two sends, then close at once.
    EXPECT_EQ(c.dss.Send(payload.left(300 * 1024)), Socket::SendResult::Queued);
    c.dss.RequestClose();
    // No events run between RequestClose and this check, so Ended has to be raised within the call
    // itself.
    EXPECT_EQ(c.endedEvents, 1);
    ASSERT_TRUE(
        WaitUntil([&] { return c.peer.socket->state() != QAbstractSocket::ConnectedState; }, 5000));
    // Picks up what may still sit in the peer's buffer when its state changes; QTcpSocket keeps
    // unread data readable after the disconnect.
    got += c.peer.socket->readAll();
    EXPECT_EQ(got, payload.left(300 * 1024));
    EXPECT_EQ(c.closeEvents, 0);
}

TEST(Socket, SendReportsWouldBlockPastTheBoundThenSendReady)
{
    Connected c(false);
    // With a full read buffer Qt stops reading from the kernel, so first the kernel's buffers fill
    // and then the queue in dss.
    c.peer.socket->setReadBufferSize(1); // the peer reads nothing for now
    const QByteArray block(32000, 'b');
    int queuedCalls = 0;
    Socket::SendResult result = Socket::SendResult::Queued;
    // The count only ends the loop if WouldBlock never comes. Dispatching after each send lets
    // queued bytes move on to the kernel, so the bound is reached only once the kernel takes no
    // more.
    for (; queuedCalls < 100000; ++queuedCalls) {
        result = c.dss.Send(block);
        if (result != Socket::SendResult::Queued)
            break;
        DispatchEvents(1);
    }
    ASSERT_EQ(result, Socket::SendResult::WouldBlock);
    // Nothing of the refused block was queued, and never more than the bound plus a block.
    EXPECT_LE(c.dss.QueuedBytes(), Socket::kQueueBoundBytes + block.size());
    // The last accepted block may carry the queue past the bound. With blocks of 32000 bytes, the
    // queue therefore ends between the bound plus 1 and the bound plus 32000.
    EXPECT_GT(c.dss.QueuedBytes(), Socket::kQueueBoundBytes);
    const qint64 queuedBefore = c.dss.QueuedBytes();
    EXPECT_EQ(c.dss.Send(block), Socket::SendResult::WouldBlock);
    EXPECT_EQ(c.dss.QueuedBytes(), queuedBefore);

    bool ready = false;
    QObject::connect(&c.dss, &Socket::SendReady, &c.dss, [&] { ready = true; });
    c.peer.socket->setReadBufferSize(0);
    QObject::connect(c.peer.socket, &QTcpSocket::readyRead, c.peer.socket,
                     [&] { c.peer.socket->readAll(); });
    // Zero lifts the buffer limit, but bytes that arrived before the handler was connected have
    // had their readyRead already. This read takes them and lets the flow start again.
    c.peer.socket->readAll();
    ASSERT_TRUE(WaitUntil([&] { return ready; }, 10000));
    EXPECT_TRUE(c.dss.CanTakeData());
    EXPECT_EQ(c.dss.Send(block), Socket::SendResult::Queued);
}

TEST(Socket, SendOnAClosedSocketFailsWithAReason)
{
    Socket dss;
    EXPECT_EQ(dss.Send("x"), Socket::SendResult::Failed);
    EXPECT_FALSE(dss.ErrorText().isEmpty());
}

TEST(Socket, RefusedConnectIsReportedAsAFailedAttempt)
{
    const ClosedLoopbackPort closed;
    ASSERT_NE(closed.port, 0);
    Socket dss;
    int closes = 0;
    QObject::connect(&dss, &Socket::Close, &dss, [&] { ++closes; });
    // The request itself succeeds; the refusal comes later through the event loop, as
    // ConnectFailed together with one Close.
    ASSERT_TRUE(dss.RequestConnect("127.0.0.1", closed.port, true));
    ASSERT_TRUE(WaitUntil([&] { return dss.ConnectFailed(); }, 5000));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(dss.ErrorText().isEmpty());
}

TEST(Socket, ListenerHandsTheConnectionOverAndReportsItsAddress)
{
    Socket listener, data;
    ASSERT_TRUE(listener.RequestListen(QHostAddress("127.0.0.1")));
    EXPECT_EQ(listener.LocalDotAddr(), "127.0.0.1");
    EXPECT_NE(listener.LocalPort(), 0);
    QList<QByteArray> received;
    int closes = 0;
    QObject::connect(&listener, &Socket::Accept, &listener,
                     [&](int id) { EXPECT_TRUE(data.Adopt(listener, id)); });
    QObject::connect(&data, &Socket::Receive, &data, [&](const QByteArray& d) { received << d; });
    QObject::connect(&data, &Socket::Close, &data, [&] { ++closes; });

    // The peer writes and closes at once: the data and the end still reach the new owner.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress("127.0.0.1"), listener.LocalPort());
    // This can succeed before the listener has handled any event, since the kernel completes the
    // handshake for a listening port by itself.
    ASSERT_TRUE(peer.waitForConnected(5000));
    peer.write("hello");
    peer.disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return closes == 1; }, 5000));
    // Outside line mode TCP may deliver the five bytes in several pieces, so only the joined text
    // is compared.
    EXPECT_EQ(received.join(), "hello");
    EXPECT_TRUE(listener.IsListening());
}

TEST(Socket, ListenerClosesConnectionsFromOtherAddressesAndKeepsWaiting)
{
    Socket listener, data;
    ASSERT_TRUE(listener.RequestListen(QHostAddress("127.0.0.1")));
    listener.AcceptOnlyFrom(QHostAddress("127.0.0.1"));
    int accepts = 0;
    QObject::connect(&listener, &Socket::Accept, &listener, [&](int id) {
        ++accepts;
        data.Adopt(listener, id);
    });

    QTcpSocket thief;
    ASSERT_TRUE(thief.bind(QHostAddress("127.0.0.2"))) << "loopback 127.0.0.2 unavailable";
    thief.connectToHost(QHostAddress("127.0.0.1"), listener.LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return listener.RefusedConnections() == 1; }, 5000));
    ASSERT_TRUE(
        WaitUntil([&] { return thief.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(accepts, 0);

    QTcpSocket server;
    server.connectToHost(QHostAddress("127.0.0.1"), listener.LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return accepts == 1 && data.IsConnected(); }, 5000));
    EXPECT_EQ(listener.RefusedConnections(), 1);
}

TEST(Socket, AWaitInsideAReceiveHandlerGoesOnReceivingInOrder)
{
    Connected c(true);
    QList<QByteArray> order;
    bool nested = false;
    QObject::connect(&c.dss, &Socket::Receive, &c.dss, [&](const QByteArray& line) {
        order << line;
        // The flag lets only the first call write and wait. WaitUntil runs the event loop inside
        // this handler, so the calls for the next two lines nest within it; each appends its line
        // before anything else, which keeps order true to arrival.
        if (line == "150 go\r\n" && !nested) {
            nested = true;
            c.peer.socket->write("426 cut\r\n");
            // The handler waits, as an upload does; the next line must still arrive.
            EXPECT_TRUE(WaitUntil([&] { return order.size() >= 3; }, 5000));
        }
    });
    c.peer.socket->write("150 go\r\n226 also\r\n");
    ASSERT_TRUE(WaitUntil([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (QList<QByteArray>{"150 go\r\n", "226 also\r\n", "426 cut\r\n"}));
}

TEST(Socket, UnacknowledgedBytesShrinkOnlyAsThePeerTakesDataIn)
{
    Connected c(false);
    c.peer.socket->setReadBufferSize(1); // the peer reads nothing for now
    int progressEvents = 0;
    QObject::connect(&c.dss, &Socket::Progress, &c.dss, [&] { ++progressEvents; });
    // Far more than the kernel's buffers on both sides hold, so the peer's window closes.
    const QByteArray block(32000, 'u');
    qint64 sent = 0;
    // The cap of 64 MiB ends the loop after at most 2098 blocks. A refused block is not added to
    // sent, so the total can be compared with what the peer reads at the end.
    while (sent < 64 * 1024 * 1024 && c.dss.Send(block) == Socket::SendResult::Queued) {
        sent += block.size();
        DispatchEvents(1);
    }
    // The peer's kernel may take a little more for a while; wait until it takes nothing.
    qint64 stuck = -1;
    // Runs until two readings 250 ms apart agree, for at most 30 rounds or about 7.5 seconds.
    // Starting from -1 forces at least one round, and the predicate that is never true turns
    // WaitUntil into a plain wait that still handles events.
    for (int i = 0; i < 30 && c.dss.UnacknowledgedBytes() != stuck; ++i) {
        stuck = c.dss.UnacknowledgedBytes();
        WaitUntil([] { return false; }, 250);
    }
    ASSERT_EQ(c.dss.UnacknowledgedBytes(), stuck);
    EXPECT_GT(stuck, c.dss.QueuedBytes()) << "the kernel holds bytes the peer has not taken";
    // Data handed to the kernel but not taken in is no progress.
    progressEvents = 0;
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(c.dss.UnacknowledgedBytes(), stuck);
    EXPECT_GE(c.dss.MillisecondsSinceProgress(), 300);
    EXPECT_EQ(progressEvents, 0);

    // The peer takes everything in: progress, and nothing is left unacknowledged.
    QByteArray got;
    c.peer.socket->setReadBufferSize(0);
    QObject::connect(c.peer.socket, &QTcpSocket::readyRead, c.peer.socket,
                     [&] { got += c.peer.socket->readAll(); });
    got += c.peer.socket->readAll();
    ASSERT_TRUE(WaitUntil([&] { return c.dss.UnacknowledgedBytes() == 0; }, 20000));
    // The kernel's count is read at once; progress is told by the next poll of it.
    EXPECT_TRUE(WaitUntil([&] { return progressEvents > 0; }, 2000));
    EXPECT_LT(c.dss.MillisecondsSinceProgress(), 1000);
    // Acknowledged means taken in by the peer's kernel, so the peer's own socket may still have
    // data to read when the count reaches zero.
    ASSERT_TRUE(WaitUntil([&] { return got.size() == sent; }, 20000));
}

TEST(Socket, AdoptNeverReplacesALiveConnection)
{
    Socket listener, data;
    ASSERT_TRUE(listener.RequestListen(QHostAddress("127.0.0.1")));
    QList<int> ids;
    QObject::connect(&listener, &Socket::Accept, &listener, [&](int id) { ids << id; });
    QTcpSocket first, second;
    first.connectToHost(QHostAddress("127.0.0.1"), listener.LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return ids.size() == 1; }, 5000));
    second.connectToHost(QHostAddress("127.0.0.1"), listener.LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return ids.size() == 2; }, 5000));
    // Both connections wait in the listener under their ids. The second Adopt must fail and leave
    // the first connection in place, which the text arriving at first confirms.
    EXPECT_TRUE(data.Adopt(listener, ids[0]));
    EXPECT_FALSE(data.Adopt(listener, ids[1]));
    ASSERT_TRUE(data.IsConnected());
    EXPECT_EQ(data.LocalPort(), listener.LocalPort());
    QByteArray got;
    QObject::connect(&first, &QTcpSocket::readyRead, &first, [&] { got += first.readAll(); });
    EXPECT_EQ(data.Send("to the first"), Socket::SendResult::Queued);
    ASSERT_TRUE(WaitUntil([&] { return got == "to the first"; }, 5000));
}

TEST(Socket, StopListeningRefusesAndReportsWhatIsQueuedThenThePortIsClosed)
{
    Socket listener, data;
    ASSERT_TRUE(listener.RequestListen(QHostAddress("127.0.0.1")));
    // Kept now because the port is still needed after the listener has stopped.
    const quint16 port = listener.LocalPort();
    QList<QHostAddress> refused;
    QObject::connect(&listener, &Socket::Refused, &listener,
                     [&](const QHostAddress& peer, Socket::Refusal why) {
                         EXPECT_EQ(why, Socket::Refusal::NotWanted);
                         refused << peer;
                     });
    // StopListening runs inside the Accept handler, while the second connection is still waiting
    // its turn; that one must then be refused as NotWanted.
    QObject::connect(&listener, &Socket::Accept, &listener, [&](int id) {
        if (data.Adopt(listener, id))
            listener.StopListening();
    });
    // Both connections are complete in the kernel before the listener hears of the first.
    QTcpSocket first, second;
    first.connectToHost(QHostAddress("127.0.0.1"), port);
    second.connectToHost(QHostAddress("127.0.0.1"), port);
    ASSERT_TRUE(WaitUntil([&] { return data.IsConnected() && !refused.isEmpty(); }, 5000));
    EXPECT_EQ(refused, QList<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_FALSE(listener.IsListening());
    ASSERT_TRUE(
        WaitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }, 5000));

    QTcpSocket late;
    late.connectToHost(QHostAddress("127.0.0.1"), port);
    ASSERT_TRUE(WaitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
    // The kernel turned the late client away, as nothing listens on the port any more, so the
    // listener has no further refusal to report.
    EXPECT_EQ(refused.size(), 1);
}

// A closed connection that has delivered everything leaves nothing behind: not the socket, and
// not its time limit either (a free-standing timer would stay a minute per file, and a run of
// many files would pile them up on the event dispatcher).
TEST(Socket, AGracefulCloseLeavesNothingWaitingOnceTheDataIsDelivered)
{
    // Lets leftovers of earlier tests finish first, so that they do not count in the baseline.
    DispatchEvents(20);
    const auto waiting = [] { return QAbstractEventDispatcher::instance()->children().size(); };
    const qsizetype before = waiting();
    // Each round destroys its Connected. One object left on the dispatcher per close would raise
    // the count by 20.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        Connected c(false);
        QByteArray got;
        QObject::connect(c.peer.socket, &QTcpSocket::readyRead, c.peer.socket,
                         [&] { got += c.peer.socket->readAll(); });
        EXPECT_EQ(c.dss.Send(QByteArray(1000, 'd')), Socket::SendResult::Queued);
        c.dss.RequestClose();
        ASSERT_TRUE(WaitUntil(
            [&] { return c.peer.socket->state() != QAbstractSocket::ConnectedState; }, 5000));
        got += c.peer.socket->readAll();
        EXPECT_EQ(got.size(), 1000);
        DispatchEvents(20);
    }
    EXPECT_EQ(waiting(), before);
}
