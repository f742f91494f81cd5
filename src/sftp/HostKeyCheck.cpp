// SPDX-License-Identifier: GPL-3.0-or-later
#include "sftp/HostKeyCheck.h"

namespace {

// Decides whether a login may go on with the host key a server offers, and builds the text shown
// when it may not. A pin is compared first and settles the matter; without one, the known hosts
// answer is mapped to success or to a Failure whose kind tells a changed, an unknown and an
// uncheckable key apart. The helpers only put texts together, and no state is kept between calls.
const QString kPrefix = QStringLiteral("SHA256:");

// The prefix is optional and may be in either case: "sha256:AbC" and "AbC" both give "AbC". The
// rest keeps its case, which carries meaning in base64.
QString PinBody(const QString& pin)
{
    return pin.startsWith(kPrefix, Qt::CaseInsensitive) ? pin.mid(kPrefix.size()) : pin;
}

QString KeyWords(const HostKeyFacts& key)
{
    return QStringLiteral("%1 key %2").arg(key.keyType, key.fingerprint);
}

QString HowToPin(const HostKeyFacts& key)
{
    return QStringLiteral("If this is the server's key (ask its administrator, or compare with "
                          "`ssh-keygen -lf` on the server), pin it with [connection] HostKey=%1, "
                          "or add it to ~/.ssh/known_hosts by logging in once with ssh.")
        .arg(key.fingerprint);
}

// A changed key is never offered to trust: the user removes the old one on purpose first.
QString Warning(const HostKeyFacts& key, const QString& expected, const QString& howToTrustAnew)
{
    // One arg call fills all four places, so a "%1" inside a host name or a pin is not taken for a
    // placeholder.
    return QStringLiteral("WARNING: the host key of %1 has changed since it was trusted: it now "
                          "offers %2, %3. Someone may be intercepting the connection, or the "
                          "server's key was replaced. The login is refused. Only if the server's "
                          "administrator confirms the new key: %4")
        .arg(key.host, KeyWords(key), expected, howToTrustAnew);
}

QString ClearThePin()
{
    return QStringLiteral("clear Host key in Site settings (or the [connection] HostKey line), "
                          "then Connect offers the new key.");
}

QString RemoveTheKnownHost(const HostKeyFacts& key)
{
    return QStringLiteral("remove the old entry with ssh-keygen -R \"%1\", then Connect offers "
                          "the new key.")
        .arg(key.host);
}

} // namespace

QString FingerprintText(const QByteArray& sha256Digest)
{
    // A SHA-256 digest of 32 bytes gives 44 base64 characters, the last a "="; without it 43
    // remain after the prefix.
    return kPrefix + QString::fromLatin1(sha256Digest.toBase64(QByteArray::OmitTrailingEquals));
}

Outcome<> CheckHostKey(KnownHostsAnswer answer, const QString& pin, const HostKeyFacts& key)
{
    if (!pin.isEmpty()) {
        if (PinBody(pin) == PinBody(key.fingerprint))
            return {};
        return Failure{
            Warning(key, QStringLiteral("not the trusted one, [connection] HostKey=%1").arg(pin),
                    ClearThePin()),
            FailureKind::HostKeyChanged};
    }
    switch (answer) {
    case KnownHostsAnswer::Known:
        return {};
    case KnownHostsAnswer::Changed:
        return Failure{Warning(key, QStringLiteral("not the key the known hosts file holds for it"),
                               RemoveTheKnownHost(key)),
                       FailureKind::HostKeyChanged};
    // Refused like a changed key, not treated as a new host: a host on record with another key
    // type must not reach the milder "not known" answer.
    case KnownHostsAnswer::OtherType:
        return Failure{Warning(key,
                               QStringLiteral("while the known hosts file holds only keys of "
                                              "other types for it"),
                               RemoveTheKnownHost(key)),
                       FailureKind::HostKeyChanged};
    case KnownHostsAnswer::Unknown:
    case KnownHostsAnswer::NoFile:
        return Failure{QStringLiteral("The host key of %1 is not known: it offers %2. %3")
                           .arg(key.host, KeyWords(key), HowToPin(key)),
                       FailureKind::HostKeyUnknown};
    // Leaves the switch for the refusal below, as a value outside the enum would, so success needs
    // an explicit Known.
    case KnownHostsAnswer::Error:
        break;
    }
    return Failure{QStringLiteral("The host key of %1 (%2) cannot be checked: the known hosts file "
                                  "could not be read. %3")
                       .arg(key.host, KeyWords(key), HowToPin(key)),
                   FailureKind::HostKeyUncheckable};
}
