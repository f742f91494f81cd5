// SPDX-License-Identifier: GPL-3.0-or-later
// The key exchange group of the data connections' handshakes, against TLS servers that take
// one group each, as vsftpd does (P-256 only): a relay between client and server counts the
// ClientHello messages of each handshake, so a HelloRetryRequest shows as a second one.
#include "TestCertificate.h"
#include "base/EventWait.h"
#include "ftp/DataTlsConfiguration.h"
#include "ftp/Socket.h"

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>

namespace {

// Counts the ClientHello messages in what a TLS client sends: plain handshake records (type
// 22) whose first message is a ClientHello (type 1). Records may arrive in pieces.
struct ClientHelloCounter {
    QByteArray pending;
    int count = 0;
    void Feed(const QByteArray& bytes)
    {
        pending += bytes;
        while (pending.size() >= 5) {
            const int length = (quint8(pending[3]) << 8) | quint8(pending[4]);
            if (pending.size() < 5 + length)
                return;
            if (pending[0] == 22 && length > 0 && pending[5] == 1)
                ++count;
            pending.remove(0, 5 + length);
        }
    }
};

// A TLS server on 127.0.0.1 that offers only the given groups (none: OpenSSL's defaults,
// X25519 first), reached through a relay that counts each connection's ClientHellos.
class GroupServer {
public:
    GroupServer(const TestCertificate& certificate, const QList<QSslEllipticCurve>& groups)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QFile cert(certificate.CertificatePath()), key(certificate.KeyPath());
        EXPECT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        configuration.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
        configuration.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (!groups.isEmpty())
            configuration.setEllipticCurves(groups);
        tls_.setSslConfiguration(configuration);
        EXPECT_TRUE(tls_.listen(QHostAddress::LocalHost, 0));
        EXPECT_TRUE(relay_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&relay_, &QTcpServer::newConnection, &relay_, [this] { Relay(); });
    }

    quint16 Port() const { return relay_.serverPort(); }
    // The ClientHellos of the latest connection.
    int ClientHellos() const { return counters_.empty() ? 0 : counters_.back()->count; }

private:
    void Relay()
    {
        QTcpSocket* client = relay_.nextPendingConnection();
        auto* server = new QTcpSocket(client);
        auto counter = std::make_shared<ClientHelloCounter>();
        counters_.push_back(counter);
        server->connectToHost(QHostAddress::LocalHost, tls_.serverPort());
        QObject::connect(client, &QTcpSocket::readyRead, client, [client, server, counter] {
            const QByteArray bytes = client->readAll();
            counter->Feed(bytes);
            server->write(bytes);
        });
        QObject::connect(server, &QTcpSocket::readyRead, client,
                         [client, server] { client->write(server->readAll()); });
    }

    QSslServer tls_;
    QTcpServer relay_;
    std::vector<std::shared_ptr<ClientHelloCounter>> counters_;
};

// One client handshake through the relay with this configuration; the configuration after it,
// with the session kept for the next connection, as the FTP client keeps its control's.
QSslConfiguration Handshake(GroupServer& server, const QSslConfiguration& configuration)
{
    QSslSocket client;
    client.setSslConfiguration(configuration);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.Port());
    EXPECT_TRUE(WaitUntil([&] { return client.isEncrypted(); }, 10000))
        << client.errorString().toStdString();
    // A TLS 1.3 server sends the ticket to resume with after the handshake.
    WaitUntil([&] { return !client.sslConfiguration().sessionTicket().isEmpty(); }, 2000);
    QSslConfiguration after = client.sslConfiguration();
    client.disconnectFromHost();
    return after;
}

QSslEllipticCurve Curve(const char* name)
{
    return QSslEllipticCurve::fromShortName(QString::fromLatin1(name));
}

} // namespace

TEST(DataTls, DataConnectionsOfferTheGroupTheControlConnectionSettledOnFirst)
{
    QTemporaryDir dir;
    const TestCertificate certificate(dir.path(), QStringLiteral("localhost"));
    ASSERT_TRUE(certificate.IsValid()) << certificate.Error().toStdString();
    QSslConfiguration first = QSslConfiguration::defaultConfiguration();
    first.setPeerVerifyMode(QSslSocket::VerifyNone);
    first.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);

    const struct {
        const char* name;
        QList<QSslEllipticCurve> serverGroups;
        const char* settled; // nullptr: the group is not one Qt names (X25519)
        int controlHellos;   // 2: the control's handshake needed a retry
    } cases[] = {
        {"defaults", {}, nullptr, 1},
        {"p256-only-as-vsftpd", {Curve("prime256v1")}, "prime256v1", 2},
        {"p384-only", {Curve("secp384r1")}, "secp384r1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GroupServer server(certificate, c.serverGroups);
        const QSslConfiguration control = Handshake(server, first);
        EXPECT_EQ(server.ClientHellos(), c.controlHellos);

        const std::optional<QSslEllipticCurve> settled = SettledCurve(control);
        ASSERT_EQ(settled.has_value(), c.settled != nullptr);
        const QSslConfiguration data = DataTlsConfiguration(control);
        if (!c.settled) {
            // Nothing to learn: the data connections offer what the control connection did.
            EXPECT_EQ(data.ellipticCurves(), control.ellipticCurves());
        } else {
            EXPECT_EQ(*settled, Curve(c.settled));
            ASSERT_FALSE(data.ellipticCurves().isEmpty());
            EXPECT_EQ(data.ellipticCurves().front(), Curve(c.settled));
            EXPECT_EQ(data.ellipticCurves().count(Curve(c.settled)), 1);
            // X25519 stays on offer for a server that would take it.
            EXPECT_TRUE(data.ellipticCurves().contains(Curve("X25519")));
        }

        // A data connection as before: the control's own configuration, whose key share the
        // server asks again for when it settled on another group.
        Handshake(server, control);
        EXPECT_EQ(server.ClientHellos(), c.controlHellos);
        // With the settled group first, one ClientHello is enough.
        Handshake(server, data);
        EXPECT_EQ(server.ClientHellos(), 1);
    }
}

// The server counts an upload complete once the data connection's closing record has come:
// closing sends it at once, before the caller goes on to the next file's commands, not at the
// event loop's next turn. The server's side is peeked at without running the event loop.
TEST(DataTls, ClosingAnEncryptedConnectionSendsItsClosingRecordAtOnce)
{
    QTemporaryDir dir;
    const TestCertificate certificate(dir.path(), QStringLiteral("localhost"));
    ASSERT_TRUE(certificate.IsValid()) << certificate.Error().toStdString();
    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    QFile cert(certificate.CertificatePath()), key(certificate.KeyPath());
    ASSERT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    serving.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
    serving.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
    QSslServer server;
    server.setSslConfiguration(serving);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    Socket socket;
    bool encrypted = false;
    QObject::connect(&socket, &Socket::Encrypted, &socket, [&] { encrypted = true; });
    ASSERT_TRUE(socket.RequestConnectTo(QHostAddress::LocalHost, server.serverPort()));
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, 5000));
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.StartTls(client, QStringLiteral("localhost"), QString());
    QSslSocket* peer = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!peer && server.hasPendingConnections())
                peer = qobject_cast<QSslSocket*>(server.nextPendingConnection());
            return encrypted && peer && peer->isEncrypted();
        },
        10000));
    // Whatever the handshake left (tickets, acknowledgements) is taken in first.
    DispatchEvents(50);
    peer->readAll();

    socket.RequestClose();
    char byte = 0;
    const ssize_t waiting =
        ::recv(int(peer->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    EXPECT_EQ(waiting, 1) << "the closing record waits in this process";
}
