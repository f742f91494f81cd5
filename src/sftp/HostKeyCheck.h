// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QByteArray>
#include <QString>

// Whether to go on with a server whose host key is what it is, decided as OpenSSH decides
// with StrictHostKeyChecking=yes: a key the known_hosts file holds for the host, or the one the
// settings pin, goes on; an unknown key ends the login with its fingerprint and how to pin it;
// a key other than the one on record ends it with a warning, and is never accepted.

// What the known_hosts lookup found for the host (and port) connected to.
enum class KnownHostsAnswer {
    Known,     // a matching entry
    Changed,   // an entry of the same key type with another key
    OtherType, // entries for the host, but only of other key types
    Unknown,   // no entry for the host
    NoFile,    // no known_hosts file at all
    Error,     // the file could not be read or parsed
};

struct HostKeyFacts {
    QString host;        // as connected to, with ":port" when not 22
    QString keyType;     // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    QString fingerprint; // FingerprintText of the key
};

// "SHA256:" and the unpadded base64 of the key's SHA-256 digest, as `ssh-keygen -lf` prints it.
QString FingerprintText(const QByteArray& sha256Digest);

// pin: "SHA256:..." from [connection] HostKey, or empty. A pin decides alone: known_hosts
// is not asked then, so a pinned server needs no entry and a pin that does not match refuses
// even a key known_hosts would take.
Outcome<> CheckHostKey(KnownHostsAnswer answer, const QString& pin, const HostKeyFacts& key);
