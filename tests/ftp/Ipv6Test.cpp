// SPDX-License-Identifier: GPL-3.0-or-later
// IPv6: an address in brackets or a name with only IPv6 addresses, EPRT in active mode and
// EPSV in passive mode, against vsftpd listening on ::1 only.
#include "FtpFixture.h"
#include "TraceCapture.h"
#include "VsftpdServer.h"

#include <QHostInfo>

using State = TransferRecord::State;

namespace {

// The settings are written in the constructor body, after the FtpFixture base exists and before a
// test calls LogIn. With tls false, the fixture's own security setting stays as it was.
struct Ipv6Session : FtpFixture {
    Ipv6Session(ConnectionSettings::Mode mode, bool tls, const QString& pin = QString())
    {
        app->extensions.connection.mode = mode;
        if (tls)
            app->extensions.connection.security = ConnectionSettings::Security::Tls;
        app->extensions.connection.trustedCertificate = pin;
    }
};

// A name of this machine that resolves to ::1 and to no IPv4 address; empty when there is none.
QString Ipv6OnlyName()
{
    // The names are tried in this order and the first that fits is returned. A lookup that fails
    // gives an empty address list, so the loop moves on.
    for (const char* name : {"ip6-localhost", "ip6-loopback", "localhost6"}) {
        const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
        // The check for an empty list is needed because all_of is true for an empty range, so an
        // unknown name would otherwise count as IPv6 only.
        const bool onlyV6 =
            !addresses.isEmpty() &&
            std::all_of(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
                return a.protocol() == QAbstractSocket::IPv6Protocol;
            });
        if (onlyV6 && addresses.contains(QHostAddress(QHostAddress::LocalHostIPv6)))
            return QString::fromLatin1(name);
    }
    return QString();
}

} // namespace

TEST(Ipv6, UploadsOverEprtAndEpsvArriveByteForByte)
{
    const struct {
        const char* name;
        ConnectionSettings::Mode mode;
        bool tls;
        // Matched as a substring of the trace lines. In EPRT, 2 is the protocol number for IPv6;
        // the port that follows is left out because it differs between transfers.
        const char* dataCommand;
    } cases[] = {
        {"active", ConnectionSettings::Mode::Active, false, "> EPRT |2|::1|"},
        {"passive", ConnectionSettings::Mode::Passive, false, "> EPSV"},
        {"active-tls", ConnectionSettings::Mode::Active, true, "> EPRT |2|::1|"},
        {"passive-tls", ConnectionSettings::Mode::Passive, true, "> EPSV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VsftpdServer::Options options;
        options.ipv6 = true;
        options.tls = c.tls;
        VsftpdServer server(options);
        VSFTPD_REQUIRED(server);
        // Created anew for each case and before the session, so the counts below cover this case
        // alone.
        TraceCapture trace("tolvane.ftp.debug=true");
        // The certificate names localhost, not ::1: pinned, it is accepted all the same.
        Ipv6Session s(c.mode, c.tls,
                      c.tls ? NormalizeFingerprint(server.Fingerprint()) : QString());
        ASSERT_EQ(server.Host(), QStringLiteral("[::1]:%1").arg(server.Port()));
        ASSERT_TRUE(s.LogIn(server.Host(), server.User(), server.Password(), 10))
            << s.ftp.LoginFailure().toStdString() << "\n"
            << server.Log().toStdString();
        // 2097161 bytes: the 9 extra leave a short last block for any power-of-two buffer size,
        // where a lost tail would show.
        const QByteArray bytes = RandomBytes(2 * 1024 * 1024 + 9, 61);
        const QString name = QString(c.name) + ".bin";
        const TransferRecord record = s.Upload(name, bytes);
        EXPECT_EQ(record.state, State::Stored) << record.detail.toStdString() << "\n"
                                               << server.Log().toStdString();
        EXPECT_TRUE(ReadFile(server.Path(name)) == bytes);
        EXPECT_EQ(trace.lines.filter(c.dataCommand).size(), 1)
            << trace.lines.join('\n').toStdString();
        // PORT and PASV can carry only IPv4 addresses, so either one here would mean the client
        // fell back to the old commands.
        EXPECT_TRUE(trace.lines.filter("> PORT").isEmpty());
        EXPECT_TRUE(trace.lines.filter("> PASV").isEmpty());
    }
}

TEST(Ipv6, ANameWithOnlyAnIpv6AddressIsReachedOverIpv6)
{
    const QString name = Ipv6OnlyName();
    if (name.isEmpty())
        GTEST_SKIP() << "no name of this machine resolves to ::1 only (/etc/hosts has no "
                        "ip6-localhost line)";
    VsftpdServer::Options options;
    options.ipv6 = true;
    options.tls = false;
    VsftpdServer server(options);
    VSFTPD_REQUIRED(server);
    Ipv6Session s(ConnectionSettings::Mode::Passive, false);
    ASSERT_TRUE(s.LogIn(QStringLiteral("%1:%2").arg(name).arg(server.Port()), server.User(),
                        server.Password(), 10))
        << s.ftp.LoginFailure().toStdString();
    // Shows that the name itself led to ::1, which a successful login alone would not prove.
    EXPECT_EQ(s.ftp.ControlSocket().PeerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_EQ(s.Upload("named.bin", "over IPv6").state, State::Stored);
    EXPECT_EQ(ReadFile(server.Path("named.bin")), QByteArray("over IPv6"));
}
