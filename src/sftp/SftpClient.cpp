// SPDX-License-Identifier: GPL-3.0-or-later
#include "sftp/SftpClient.h"

#include "sftp/HostKeyCheck.h"
#include "sftp/SftpPacket.h"
#include "sftp/SftpTrace.h"

#include <QFile>
#include <QStringList>

#include <libssh/libssh.h>

#include <algorithm>

// Runs an SFTP session over libssh, one request at a time. Connect opens the transport, checks the
// host key, logs in and starts SFTP in that order, so no password or key is used before the host
// key is accepted. The file operations check their paths, take an id and go through Request, which
// sends one packet and waits for its reply. Transport and protocol failures end in Lost, which
// drops session_, and a new Connect is needed; an error status from the server leaves the session
// usable. Session owns the libssh handles.
struct SftpClient::Session {
    ssh_session ssh = nullptr;
    ssh_channel channel = nullptr;
    // Lost: the peer is gone or silent, so nothing more is said to it on the way out.
    bool lost = false;

    // The channel goes first because ssh_free releases the channels the session still holds. With
    // lost set, the closing messages are skipped, since writing to a dead or silent peer could
    // fail or block.
    ~Session()
    {
        if (channel) {
            if (!lost)
                ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
        if (ssh) {
            if (lost)
                ssh_silent_disconnect(ssh);
            else
                ssh_disconnect(ssh);
            ssh_free(ssh);
        }
    }
};

namespace {

QString SshError(ssh_session ssh)
{
    // The text belongs to the session, so it has to be copied before session_ is reset. Callers
    // that pass it to Lost are in order, as the argument is built before Lost runs.
    const QString text = QString::fromUtf8(ssh_get_error(ssh)).trimmed();
    return text.isEmpty() ? QStringLiteral("the SSH session failed") : text;
}

// OpenSSH's way of naming a host on another port, as known_hosts and its messages write it.
QString HostName(const QString& host, uint16_t port)
{
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

// A state not listed here ends as Error, which CheckHostKey refuses when no pin is set.
KnownHostsAnswer ToAnswer(ssh_known_hosts_e state)
{
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        return KnownHostsAnswer::Known;
    case SSH_KNOWN_HOSTS_CHANGED:
        return KnownHostsAnswer::Changed;
    case SSH_KNOWN_HOSTS_OTHER:
        return KnownHostsAnswer::OtherType;
    case SSH_KNOWN_HOSTS_UNKNOWN:
        return KnownHostsAnswer::Unknown;
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        return KnownHostsAnswer::NoFile;
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return KnownHostsAnswer::Error;
}

// A remote path as the protocol carries it. A NUL would cut the name short on the server's side
// (it ends C strings there), so such a path never goes out.
Outcome<QByteArray> WirePath(const QString& path)
{
    // In SFTP an empty name is valid and means the user's start directory, so a path left empty by
    // mistake would act on that directory.
    if (path.isEmpty())
        return Failure{QStringLiteral("an empty remote path")};
    if (path.contains(QChar(0)))
        return Failure{QStringLiteral("the remote path holds a NUL character")};
    return path.toUtf8();
}

// Rounds up to whole seconds, and never below one: 1500 gives 2, 1000 gives 1, and 0 gives 1.
int SecondsFromMs(int ms)
{
    return std::max(1, (ms + 999) / 1000);
}

// Whole seconds are shown without decimals: 2000 gives "2", 2500 gives "2.5".
QString SecondsText(int ms)
{
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

} // namespace

// Both are defined here, where Session is a complete type, so that destroying session_ can run its
// destructor.
SftpClient::SftpClient() = default;
SftpClient::~SftpClient() = default;

Outcome<> SftpClient::Connect(const Login& login)
{
    Disconnect();
    // Set before the steps run, because their messages name the host through host_.
    host_ = HostName(login.host, login.port);
    // An attempt that ends before VerifyHostKey must not leave the fingerprint of an earlier
    // server behind.
    fingerprint_.clear();
    qCDebug(lcSftp).noquote() << "connecting to" << host_ << "as" << login.user;
    for (auto step :
         {&SftpClient::OpenSession, &SftpClient::VerifyHostKey, &SftpClient::Authenticate}) {
        // The steps depend on each other, so the first failure ends the login. The session is not
        // marked lost here, so its destructor still disconnects in the regular way.
        if (Outcome<> done = (this->*step)(login); !done) {
            qCDebug(lcSftp).noquote() << "login ended:" << done.Reason();
            session_.reset();
            return done;
        }
    }
    // No reset is needed here: a failure in StartSftp has already gone through Lost, directly or
    // within Send or Receive.
    if (Outcome<> started = StartSftp(); !started)
        return started;
    qCDebug(lcSftp).noquote() << "connected to" << host_ << "with"
                              << ssh_get_cipher_out(session_->ssh) << "and"
                              << ssh_get_hmac_out(session_->ssh);
    return {};
}

// A running session takes the new stall time at once. Before the channel exists the connect
// time-out must stay in force, and StartSftp applies the stall time later. A changed
// connectSeconds counts from the next Connect.
void SftpClient::SetTimeouts(Timeouts timeouts)
{
    timeouts_ = timeouts;
    if (session_ && session_->channel)
        ApplyStallTimeout();
}

// Replaces the connect time-out on the session, which then bounds blocking writes. The option
// takes whole seconds, so a stall time of 2500 ms lets a write wait 3 s, while Receive waits the
// exact 2500 ms. Needs a session_ with its ssh handle.
void SftpClient::ApplyStallTimeout()
{
    const long stallSeconds = SecondsFromMs(timeouts_.stallMs);
    ssh_options_set(session_->ssh, SSH_OPTIONS_TIMEOUT, &stallSeconds);
}

Outcome<> SftpClient::OpenSession(const Login& login)
{
    // The owner exists before the handle does, so each early return below leaves cleaning up to
    // session_.
    session_ = std::make_unique<Session>();
    ssh_session ssh = ssh_new();
    if (!ssh)
        return Failure{QStringLiteral("libssh could not make a session")};
    session_->ssh = ssh;
    const QByteArray host = login.host.toUtf8();
    const QByteArray user = login.user.toUtf8();
    // ssh_options_set gets an address and reads the type the option calls for: unsigned int for
    // the port, long for the time-out. The locals must keep exactly these types.
    const unsigned int port = login.port;
    const long seconds = std::max(1, timeouts_.connectSeconds);
    // Only these settings decide where and how to connect; ~/.ssh/config is not read.
    const bool processConfig = false;
    ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(ssh, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(ssh, SSH_OPTIONS_PORT, &port);
    // Without a user name libssh falls back to the name of the local user.
    if (!user.isEmpty())
        ssh_options_set(ssh, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &seconds);
    // Requests are small packets, each waited for: Nagle's algorithm would hold one back for
    // the peer's delayed acknowledgement of the one before.
    const int noDelay = 1;
    ssh_options_set(ssh, SSH_OPTIONS_NODELAY, &noDelay);
    // With no file given, libssh looks in its default known hosts files.
    if (!login.knownHostsFile.isEmpty()) {
        const QByteArray file = QFile::encodeName(login.knownHostsFile);
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, file.constData());
    }
    if (ssh_connect(ssh) != SSH_OK)
        return Failure{QStringLiteral("Cannot connect to %1: %2").arg(host_, SshError(ssh))};
    return {};
}

Outcome<> SftpClient::VerifyHostKey(const Login& login)
{
    // Needs the finished key exchange of ssh_connect. The key and the digest are separate
    // allocations, each released by its own libssh call.
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_->ssh, &key) != SSH_OK)
        return Failure{QStringLiteral("%1 sent no host key").arg(host_),
                       FailureKind::HostKeyUncheckable};
    unsigned char* digest = nullptr;
    size_t length = 0;
    const int hashed = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &digest, &length);
    HostKeyFacts facts;
    facts.host = host_;
    // Taken before the key is freed; the hash does not depend on the key any more, so its result
    // can be tested afterwards.
    facts.keyType = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    ssh_key_free(key);
    if (hashed != SSH_OK)
        return Failure{QStringLiteral("the host key of %1 cannot be hashed").arg(host_),
                       FailureKind::HostKeyUncheckable};
    // QByteArray copies the digest, which is why it can be released right after.
    facts.fingerprint =
        FingerprintText(QByteArray(reinterpret_cast<const char*>(digest), int(length)));
    ssh_clean_pubkey_hash(&digest);
    // Stored before the verdict, so the fingerprint of a refused key is kept too.
    fingerprint_ = facts.fingerprint;

    // With a pin the lookup is skipped and Unknown is only a filler: CheckHostKey returns on the
    // pin before it reads the answer.
    const KnownHostsAnswer answer = login.hostKeyPin.isEmpty()
                                        ? ToAnswer(ssh_session_is_known_server(session_->ssh))
                                        : KnownHostsAnswer::Unknown;
    const Outcome<> verdict = CheckHostKey(answer, login.hostKeyPin, facts);
    qCDebug(lcSftp).noquote() << "host key" << facts.keyType << facts.fingerprint
                              << (verdict ? (login.hostKeyPin.isEmpty() ? "known" : "pinned")
                                          : "refused");
    return verdict;
}

// Tries "none", the key file, the agent and the password in that order and stops at the first
// success. A refused or partly accepted method leads on to the next, while SSH_AUTH_ERROR skips
// the rest. The refusals are gathered, so the final message can name each cause.
Outcome<> SftpClient::Authenticate(const Login& login)
{
    ssh_session ssh = session_->ssh;
    // "none" first: some servers let it in, and it gives the list of methods offered.
    int rc = ssh_userauth_none(ssh, nullptr);
    if (rc == SSH_AUTH_SUCCESS)
        return {};
    if (rc == SSH_AUTH_ERROR)
        return Failure{QStringLiteral("Login on %1 failed: %2").arg(host_, SshError(ssh))};
    // The list is known only once the server has answered a request, here the "none" above. It is
    // read once and not renewed after a partial success.
    const int offered = ssh_userauth_list(ssh, nullptr);
    QStringList refused;
    // A locked key file without its passphrase: the caller may ask for it and try again.
    bool passphraseMissing = false;
    // Logs the outcome and notes the refusal only for a denial. An error is left out because it is
    // reported below with libssh's own text.
    const auto result = [&](const QString& method, int code, const QString& refusal) -> int {
        qCDebug(lcSftp).noquote() << "login with" << method + ":"
                                  << (code == SSH_AUTH_SUCCESS   ? "accepted"
                                      : code == SSH_AUTH_PARTIAL ? "partly accepted"
                                      : code == SSH_AUTH_DENIED  ? "refused"
                                                                 : "failed");
        if (code == SSH_AUTH_DENIED)
            refused << refusal;
        return code;
    };

    if (!login.keyFile.isEmpty()) {
        ssh_key key = nullptr;
        const QByteArray path = QFile::encodeName(login.keyFile);
        const QByteArray passphrase = login.passphrase.toUtf8();
        // An empty passphrase goes in as null. As no callback is given either, a locked key then
        // fails to load instead of prompting.
        if (ssh_pki_import_privkey_file(path.constData(),
                                        passphrase.isEmpty() ? nullptr : passphrase.constData(),
                                        nullptr, nullptr, &key) != SSH_OK) {
            // Set for each failed load without a passphrase, a missing file included, so
            // PassphraseNeeded means that a passphrase may help. It counts only if no later method
            // logs in.
            passphraseMissing = login.passphrase.isEmpty();
            refused << QStringLiteral("the key file %1 cannot be read (%2)")
                           .arg(login.keyFile, login.passphrase.isEmpty()
                                                   ? QStringLiteral("missing, not a private key, "
                                                                    "or it needs its passphrase")
                                                   : QStringLiteral("missing, not a private key, "
                                                                    "or the passphrase is wrong"));
        } else {
            rc = result("key file " + login.keyFile, ssh_userauth_publickey(ssh, nullptr, key),
                        QStringLiteral("the server refused the key of %1").arg(login.keyFile));
            ssh_key_free(key);
            if (rc == SSH_AUTH_SUCCESS)
                return {};
        }
    }
    // If no key file was loaded, rc still holds the answer to "none", so the agent gets its turn.
    // Without an agent socket or a server that lists public keys, this step is passed over without
    // a refusal.
    if (rc != SSH_AUTH_ERROR && login.useAgent && !qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK") &&
        (offered & SSH_AUTH_METHOD_PUBLICKEY)) {
        rc = result("the SSH agent", ssh_userauth_agent(ssh, nullptr),
                    QStringLiteral("the server took none of the SSH agent's keys"));
        if (rc == SSH_AUTH_SUCCESS)
            return {};
    }
    // Tried even if the list lacks passwords: a server may ask for one only after it has partly
    // accepted a key. The list just picks the wording of a refusal.
    if (rc != SSH_AUTH_ERROR && !login.password.isEmpty()) {
        const QByteArray password = login.password.toUtf8();
        rc = result("the password", ssh_userauth_password(ssh, nullptr, password.constData()),
                    (offered & SSH_AUTH_METHOD_PASSWORD)
                        ? QStringLiteral("the server refused the password")
                        : QStringLiteral("the server takes no password"));
        if (rc == SSH_AUTH_SUCCESS)
            return {};
    }
    // An error means that the exchange itself failed, so libssh's reason is given and not the
    // refusals gathered before it.
    if (rc == SSH_AUTH_ERROR)
        return Failure{QStringLiteral("Login on %1 failed: %2").arg(host_, SshError(ssh))};
    // Reached with no refusal noted, for example when no key file or password is set and the agent
    // was passed over.
    if (refused.isEmpty())
        refused << QStringLiteral("no key file, SSH agent or password to log in with");
    return Failure{QStringLiteral("Login as %1 on %2 refused: %3")
                       .arg(login.user, host_, refused.join(QStringLiteral("; "))),
                   passphraseMissing ? FailureKind::PassphraseNeeded : FailureKind::LoginDenied};
}

Outcome<> SftpClient::StartSftp()
{
    ssh_session ssh = session_->ssh;
    // The login is over, so the stall time takes the place of the connect time-out before the
    // channel's first blocking call.
    ApplyStallTimeout();
    ssh_channel channel = ssh_channel_new(ssh);
    if (!channel)
        return Lost(QStringLiteral("no SSH channel: %1").arg(SshError(ssh)));
    // Handed over at once, so that the channel is freed on each return below, and because Send
    // needs it in place.
    session_->channel = channel;
    if (ssh_channel_open_session(channel) != SSH_OK ||
        ssh_channel_request_subsystem(channel, "sftp") != SSH_OK)
        return Lost(QStringLiteral("%1 offers no SFTP: %2").arg(host_, SshError(ssh)));
    // The opening exchange carries no request id, so it uses Send and Receive directly; Request
    // would compare an id.
    if (Outcome<> sent = Send(sftp::InitRequest()); !sent)
        return sent;
    const Outcome<sftp::Packet> reply = Receive();
    if (!reply)
        return Failure{reply.Reason()};
    const auto version = reply->type == uint8_t(sftp::PacketType::Version)
                             ? sftp::ParseVersion(reply->body)
                             : std::nullopt;
    if (!version)
        return Lost(QStringLiteral("%1 did not start SFTP (no version message)").arg(host_));
    // Remembered for Rename, which picks its request by what this server announced.
    posixRename_ = version->Has(sftp::kPosixRename);
    qCDebug(lcSftp).noquote() << "SFTP version" << version->version
                              << (posixRename_ ? "with posix-rename" : "without posix-rename");
    return {};
}

// The order guards the pointers: session_ is tested before it is used, and the channel before
// libssh sees it. It reports what libssh has noticed so far; a peer that fell silent still counts
// as connected until a request times out.
bool SftpClient::IsConnected() const
{
    return session_ && session_->channel && !session_->lost && ssh_is_connected(session_->ssh) &&
           ssh_channel_is_open(session_->channel) && !ssh_channel_is_eof(session_->channel);
}

// Closes in the regular way, as the session is not marked lost. host_ and fingerprint_ keep their
// values, and a call without a session does nothing.
void SftpClient::Disconnect()
{
    if (session_)
        qCDebug(lcSftp).noquote() << "disconnecting from" << host_;
    session_.reset();
}

// The flag must be set before the reset, because the destructor reads it. Afterwards the handles
// are gone, so callers return at once and touch neither the session nor a copied ssh pointer.
Failure SftpClient::Lost(const QString& reason)
{
    qCDebug(lcSftp).noquote() << "session lost:" << reason;
    if (session_) {
        session_->lost = true;
        session_.reset();
    }
    return Failure{reason, FailureKind::SessionLost};
}

// Tells apart having no session, a plain failure, from a session found broken, which is dropped
// through Lost. An end of file on a standing connection means the server closed only the SFTP
// channel; otherwise libssh's error is the cause.
Outcome<> SftpClient::Alive()
{
    if (!session_ || !session_->channel)
        return Failure{QStringLiteral("not connected to %1").arg(host_)};
    if (IsConnected())
        return {};
    // The session noticed its end while it was busy with something else (a window adjust,
    // a flush): the cause is the one libssh recorded.
    if (ssh_is_connected(session_->ssh) && ssh_channel_is_eof(session_->channel))
        return Lost(QStringLiteral("the server %1 ended the SFTP session").arg(host_));
    return Lost(
        QStringLiteral("the connection to %1 failed: %2").arg(host_, SshError(session_->ssh)));
}

// Success means the whole packet was written. A part of one would leave the server waiting for the
// rest and misreading the next packet, so a short write ends the session.
Outcome<> SftpClient::Send(const QByteArray& packet)
{
    if (Outcome<> alive = Alive(); !alive)
        return alive;
    // Blocks while the channel's window is full, for at most the stall time (the session's
    // time-out), and then writes what it could.
    const int written =
        ssh_channel_write(session_->channel, packet.constData(), uint32_t(packet.size()));
    if (written == packet.size())
        return {};
    // A short write is a time-out only while the session still stands: libssh also returns
    // what it wrote so far when the connection breaks under it.
    if (written == SSH_ERROR || !IsConnected())
        return Lost(
            QStringLiteral("the connection to %1 failed: %2").arg(host_, SshError(session_->ssh)));
    // Names the rounded seconds, since that is the time libssh waited.
    return Lost(QStringLiteral("the server %1 took no data for %2 s")
                    .arg(host_)
                    .arg(SecondsFromMs(timeouts_.stallMs)));
}

// Reads a 4-byte length, then as many bytes, of which the first is the type. A length of 5 thus
// means 9 bytes on the wire: the length, one type byte and a body of 4.
Outcome<sftp::Packet> SftpClient::Receive()
{
    // A read may bring fewer bytes than asked for: of 10 wanted, 4 may come first and then 6. Each
    // read gets the full stall time, so a slow reply goes on as long as data keeps arriving.
    const auto readExact = [this](int count) -> Outcome<QByteArray> {
        QByteArray bytes(count, Qt::Uninitialized);
        int got = 0;
        while (got < count) {
            if (!session_)
                return Failure{QStringLiteral("not connected to %1").arg(host_)};
            const int rc = ssh_channel_read_timeout(session_->channel, bytes.data() + got,
                                                    uint32_t(count - got), 0, timeouts_.stallMs);
            if (rc > 0) {
                got += rc;
                continue;
            }
            // No data came, so the cause is sorted out in order: a broken connection, then the
            // server's end of file, and only then silence.
            if (rc == SSH_ERROR || !ssh_is_connected(session_->ssh))
                return Lost(QStringLiteral("the connection to %1 failed: %2")
                                .arg(host_, SshError(session_->ssh)));
            if (ssh_channel_is_eof(session_->channel))
                return Lost(QStringLiteral("the server %1 ended the SFTP session").arg(host_));
            return Lost(QStringLiteral("no reply from %1 for %2 s")
                            .arg(host_, SecondsText(timeouts_.stallMs)));
        }
        return bytes;
    };
    if (Outcome<> alive = Alive(); !alive)
        return Failure{alive.Reason()};
    const Outcome<QByteArray> header = readExact(4);
    if (!header)
        return Failure{header.Reason()};
    const std::optional<uint32_t> length = sftp::AnnouncedLength(*header);
    // Without a usable length the start of the next message cannot be found, so the session cannot
    // go on.
    if (!length)
        return Lost(QStringLiteral("%1 sent a malformed SFTP message").arg(host_));
    // The cast and the at(0) below rely on AnnouncedLength giving a length of at least 1 that fits
    // an int.
    const Outcome<QByteArray> body = readExact(int(*length));
    if (!body)
        return Failure{body.Reason()};
    sftp::Packet packet;
    packet.type = uint8_t(body->at(0));
    packet.body = body->mid(1);
    return packet;
}

// Only one request is under way at a time, so the next packet must be its reply. Another id means
// that the two sides are out of step, and later replies could be taken for the wrong request.
Outcome<sftp::Packet> SftpClient::Request(const QByteArray& packet, uint32_t id)
{
    if (Outcome<> sent = Send(packet); !sent)
        return Failure{sent.Reason()};
    Outcome<sftp::Packet> reply = Receive();
    if (!reply)
        return reply;
    if (sftp::ReplyId(reply->body) != id)
        return Lost(QStringLiteral("%1 answered a request that was not asked").arg(host_));
    return reply;
}

// For requests answered by a bare status. The operation's name is put before each reason. An error
// status is a plain failure after which the session can be used again, but a reply that is no
// readable status ends it.
Outcome<> SftpClient::StatusRequest(const QString& what, const QByteArray& packet, uint32_t id)
{
    const Outcome<sftp::Packet> reply = Request(packet, id);
    if (!reply) {
        qCDebug(lcSftp).noquote() << what << "failed:" << reply.Reason();
        return Failure{QStringLiteral("%1: %2").arg(what, reply.Reason())};
    }
    const auto status = reply->type == uint8_t(sftp::PacketType::Status)
                            ? sftp::ParseStatus(reply->body)
                            : std::nullopt;
    if (!status)
        return Lost(QStringLiteral("%1: %2 sent no status").arg(what, host_));
    qCDebug(lcSftp).noquote() << what << "-" << sftp::StatusText(*status);
    if (status->code != sftp::kOk)
        return Failure{QStringLiteral("%1: %2").arg(what, sftp::StatusText(*status))};
    return {};
}

Outcome<> SftpClient::MakeDirectory(const QString& remotePath)
{
    const Outcome<QByteArray> path = WirePath(remotePath);
    if (!path)
        return Failure{path.Reason()};
    // The same id goes into the packet and to the check of the reply; calling NextId twice would
    // make them differ.
    const uint32_t id = NextId();
    return StatusRequest("MKDIR " + remotePath, sftp::MkdirRequest(id, *path), id);
}

Outcome<> SftpClient::Rename(const QString& from, const QString& to)
{
    const Outcome<QByteArray> a = WirePath(from);
    const Outcome<QByteArray> b = WirePath(to);
    // Both paths are checked before anything is sent. If both are bad, the reason for the first is
    // given.
    if (!a || !b)
        return Failure{a ? b.Reason() : a.Reason()};
    const uint32_t id = NextId();
    // The posix-rename extension replaces an existing target, whereas the plain SFTP request may
    // be refused when the target exists.
    return StatusRequest(
        QStringLiteral("RENAME %1 %2").arg(from, to),
        posixRename_ ? sftp::PosixRenameRequest(id, *a, *b) : sftp::RenameRequest(id, *a, *b), id);
}

Outcome<> SftpClient::DeleteFile(const QString& remotePath)
{
    const Outcome<QByteArray> path = WirePath(remotePath);
    if (!path)
        return Failure{path.Reason()};
    const uint32_t id = NextId();
    return StatusRequest("REMOVE " + remotePath, sftp::RemoveRequest(id, *path), id);
}

// Does not empty the directory first; a server refuses to remove one that still has entries, and
// that status is returned.
Outcome<> SftpClient::RemoveDirectory(const QString& remotePath)
{
    const Outcome<QByteArray> path = WirePath(remotePath);
    if (!path)
        return Failure{path.Reason()};
    const uint32_t id = NextId();
    return StatusRequest("RMDIR " + remotePath, sftp::RmdirRequest(id, *path), id);
}

Outcome<QString> SftpClient::RealPath(const QString& remotePath)
{
    const Outcome<QByteArray> path = WirePath(remotePath);
    if (!path)
        return Failure{path.Reason()};
    const uint32_t id = NextId();
    const Outcome<sftp::Packet> reply = Request(sftp::RealpathRequest(id, *path), id);
    if (!reply)
        return Failure{"REALPATH " + remotePath + ": " + reply.Reason()};
    // A status here means that no path came back, so it is a failure whatever its code, but the
    // session stays.
    if (reply->type == uint8_t(sftp::PacketType::Status)) {
        const auto status = sftp::ParseStatus(reply->body);
        return Failure{"REALPATH " + remotePath + ": " +
                       (status ? sftp::StatusText(*status) : QStringLiteral("no status"))};
    }
    const auto name = reply->type == uint8_t(sftp::PacketType::Name)
                          ? sftp::ParseFirstName(reply->body)
                          : std::nullopt;
    if (!name)
        return Lost(QStringLiteral("REALPATH %1: %2 sent no name").arg(remotePath, host_));
    // Bytes that are not valid UTF-8 become replacement characters, so such a name would not lead
    // back to the same path.
    return QString::fromUtf8(*name);
}

// Three outcomes: true for a directory, false for another kind of file or a missing path, and a
// failure when the server could not tell. Callers must not read a failure as false.
Outcome<bool> SftpClient::IsDirectory(const QString& remotePath)
{
    const Outcome<QByteArray> path = WirePath(remotePath);
    if (!path)
        return Failure{path.Reason()};
    const uint32_t id = NextId();
    const Outcome<sftp::Packet> reply = Request(sftp::StatRequest(id, *path), id);
    if (!reply)
        return Failure{"STAT " + remotePath + ": " + reply.Reason()};
    if (reply->type == uint8_t(sftp::PacketType::Status)) {
        const auto status = sftp::ParseStatus(reply->body);
        // Only a missing file counts as an answer; a denied permission, for one, says nothing
        // about the path and stays a failure.
        if (status && status->code == sftp::kNoSuchFile)
            return false;
        return Failure{"STAT " + remotePath + ": " +
                       (status ? sftp::StatusText(*status) : QStringLiteral("no status"))};
    }
    const auto permissions = reply->type == uint8_t(sftp::PacketType::Attrs)
                                 ? sftp::ParsePermissions(reply->body)
                                 : std::nullopt;
    // Attributes may arrive without permissions, and then there is no file type to judge by.
    if (!permissions)
        return Lost(QStringLiteral("STAT %1: %2 sent no file type").arg(remotePath, host_));
    // The type is a field of several bits, so it is masked and compared whole: a POSIX mode of
    // 040755 leaves 040000, a directory, while 0100644 leaves 0100000, a regular file.
    return (*permissions & sftp::kTypeMask) == sftp::kTypeDirectory;
}
