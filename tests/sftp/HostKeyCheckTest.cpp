// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "sftp/HostKeyCheck.h"

#include <gtest/gtest.h>

// The text is the 32-byte hash in base64 after "SHA256:". It has to match what ssh-keygen prints,
// so that a user can compare the two by eye.
TEST(HostKeyCheck, FingerprintIsUnpaddedBase64AsSshKeygenPrintsIt)
{
    // 32 bytes make 43 base64 characters and one "=" of padding, which ssh-keygen leaves off.
    EXPECT_EQ(FingerprintText(QByteArray(32, '\0')), "SHA256:" + QString(43, 'A'));
    // The first bytes fb fd 6b become "+/1r", which shows that the standard alphabet is used and
    // not the URL variant with "-" and "_".
    EXPECT_EQ(FingerprintText(QByteArray::fromHex(
                  "fbfd6b6bd2c3b3b2a9e3a1d1c1b1a19181716151413121110f0e0d0c0b0a0908")),
              "SHA256:+/1ra9LDs7Kp46HRwbGhkYFxYVFBMSERDw4NDAsKCQg");
}

// A given pin decides before the known hosts answer does. A matching pin accepts an unknown host,
// and a differing one refuses even a known host. In the pin only the prefix may vary in case,
// since base64 text is case-sensitive.
TEST(HostKeyCheck, OnlyAKnownOrPinnedKeyGoesOn)
{
    const HostKeyFacts key{"[127.0.0.1]:2222", "ssh-ed25519", "SHA256:" + QString(43, 'k')};
    const QString other = "SHA256:" + QString(43, 'o');
    const struct {
        const char* name;
        KnownHostsAnswer answer;
        QString pin;
        bool ok;
        QStringList says;
        // The default serves the accepted rows, because the kind is compared for them too.
        FailureKind kind = FailureKind::Other;
    } cases[] = {
        {"known", KnownHostsAnswer::Known, {}, true, {}},
        {"pinned", KnownHostsAnswer::Unknown, key.fingerprint, true, {}},
        {"pin-prefix-any-case", KnownHostsAnswer::Unknown, "sha256:" + QString(43, 'k'), true, {}},
        {"unknown-gives-fingerprint-and-pin-line",
         KnownHostsAnswer::Unknown,
         {},
         false,
         {"not known", key.fingerprint, "[connection] HostKey=" + key.fingerprint, "ssh-ed25519"},
         FailureKind::HostKeyUnknown},
        {"no-known-hosts-file",
         KnownHostsAnswer::NoFile,
         {},
         false,
         {"not known", "[connection] HostKey=" + key.fingerprint},
         FailureKind::HostKeyUnknown},
        {"changed-warns",
         KnownHostsAnswer::Changed,
         {},
         false,
         {"WARNING", "has changed since it was trusted", key.fingerprint, "refused",
          "ssh-keygen -R \"[127.0.0.1]:2222\"", "Connect offers the new key"},
         FailureKind::HostKeyChanged},
        {"other-type-warns",
         KnownHostsAnswer::OtherType,
         {},
         false,
         {"WARNING", "other types"},
         FailureKind::HostKeyChanged},
        {"pin-mismatch-warns-even-if-known",
         KnownHostsAnswer::Known,
         other,
         false,
         {"WARNING", "has changed since it was trusted", "HostKey=" + other, key.fingerprint,
          "clear Host key in Site settings", "Connect offers the new key"},
         FailureKind::HostKeyChanged},
        {"unreadable-file",
         KnownHostsAnswer::Error,
         {},
         false,
         {"cannot be checked", key.fingerprint},
         FailureKind::HostKeyUncheckable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<> verdict = CheckHostKey(c.answer, c.pin, key);
        EXPECT_EQ(verdict.Ok(), c.ok) << verdict.Reason().toStdString();
        EXPECT_EQ(verdict.Kind(), c.kind);
        // Each fragment is looked for separately, so the wording around them may change. Accepted
        // cases list none.
        for (const QString& word : c.says)
            EXPECT_TRUE(verdict.Reason().contains(word))
                << verdict.Reason().toStdString() << " lacks " << word.toStdString();
    }
}
