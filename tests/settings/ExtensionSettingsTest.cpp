// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "settings/ExtensionSettings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using C = ConnectionSettings;
using R = RunSettings;

// The fingerprint of one key as ssh-keygen prints it.
const QString kHostKey = QStringLiteral("SHA256:+/1ra9LDs7Kp46HRwbGhkYFxYVFBMSERDw4NDAsKCQg");

// The text has neither a [connection] nor a [run] section, so what is checked here are the
// defaults. An absent section must not be reported as a problem either.
TEST(ExtensionSettings, AbsentSectionsGiveThePlainProgram)
{
    const ExtensionSettings s = ParseExtensionSettings("[options]\r\nFTPHost=ftp.example.net\r\n");
    EXPECT_EQ(s.connection.mode, C::Mode::Active);
    EXPECT_EQ(s.connection.security, C::Security::None);
    EXPECT_TRUE(s.connection.trustedCertificate.isEmpty());
    EXPECT_EQ(s.connection.protocol, C::Protocol::Ftp);
    EXPECT_TRUE(s.connection.hostKey.isEmpty());
    EXPECT_TRUE(s.connection.keyFile.isEmpty());
    EXPECT_FALSE(s.run.remoteRootSet);
    EXPECT_EQ(s.run.pacing, R::Pacing::Fixed);
    EXPECT_EQ(s.run.connections, 1);
    EXPECT_EQ(s.run.Sessions(), 1);
    EXPECT_TRUE(s.run.reconnect);
    EXPECT_EQ(s.run.followLinks, R::FollowLinks::Site);
    EXPECT_FALSE(s.run.compareContent);
    EXPECT_FALSE(s.run.deleteRemoved);
    EXPECT_FALSE(s.run.replaceSafe);
    EXPECT_TRUE(s.problems.isEmpty());
}

TEST(ExtensionSettings, ReadsEveryKeyAsTheDocumentationWritesIt)
{
    // Section names, keys and keyword values are written in mixed case, with blanks around some
    // equals signs and comments after some values, and all must still be read. The fingerprint is
    // AB, CD, 29 times 01 and EF: 32 bytes or 64 hex digits, the length of a SHA-256 digest. One
    // pair fewer would make it a problem.
    const QByteArray text = "[connection]\n"
                            "Mode=passive            ; active (default) or passive\n"
                            "security = TLS\n"
                            "TrustedCertificate=sha256:ab:CD:" +
                            QByteArray("01:").repeated(29) +
                            "ef\n"
                            "[RUN]\n"
                            "RemoteRoot=public_html/\n"
                            "Pacing=confirmed\n"
                            "Reconnect = No   ; yes (default) or no\n"
                            "FollowLinks=ALL   ; or site (default)\n"
                            "Connections=4 ; the README's advice\n"
                            "Compare=Content  ; time (default) or content\n"
                            "DeleteRemoved=yes\n"
                            "Replace=safe\n";
    const ExtensionSettings s = ParseExtensionSettings(text);
    EXPECT_EQ(s.connection.mode, C::Mode::Passive);
    EXPECT_EQ(s.connection.security, C::Security::Tls);
    EXPECT_EQ(s.connection.trustedCertificate, "ABCD" + QString("01").repeated(29) + "EF");
    // The flag tells a root that was given from one that was not, so callers need not judge by the
    // text. The slash at the end of "public_html/" is dropped.
    EXPECT_TRUE(s.run.remoteRootSet);
    EXPECT_EQ(s.run.remoteRoot, "public_html");
    EXPECT_EQ(s.run.pacing, R::Pacing::Confirmed);
    EXPECT_EQ(s.run.connections, 4);
    EXPECT_EQ(s.run.Sessions(), 4);
    EXPECT_FALSE(s.run.reconnect);
    EXPECT_EQ(s.run.followLinks, R::FollowLinks::All);
    EXPECT_TRUE(s.run.compareContent);
    EXPECT_TRUE(s.run.deleteRemoved);
    EXPECT_TRUE(s.run.replaceSafe);
    EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
}

// Fixed pacing keeps the one session of the plain program, whatever Connections says.
TEST(ExtensionSettings, ConnectionsCountOnlyUnderConfirmedPacing)
{
    // Sessions() combines two keys: it gives the number of connections under confirmed pacing and
    // 1 otherwise. Connections=8 with fixed pacing is therefore ignored without a problem being
    // reported, also when Pacing is absent and fixed is the default.
    const struct {
        const char* name;
        QByteArray text;
        int sessions;
    } cases[] = {
        {"confirmed-16", "[run]\nPacing=confirmed\nConnections=16\n", 16},
        {"confirmed-1", "[run]\nPacing=confirmed\nConnections=1\n", 1},
        {"fixed-ignores-it", "[run]\nPacing=fixed\nConnections=8\n", 1},
        {"pacing-absent", "[run]\nConnections=8\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtensionSettings s = ParseExtensionSettings(c.text);
        EXPECT_TRUE(s.problems.isEmpty());
        EXPECT_EQ(s.run.Sessions(), c.sessions);
    }
}

TEST(ExtensionSettings, ReadsTheSshKeys)
{
    // mid(7) drops the seven characters of "SHA256:", so the digits can be given with a lower-case
    // prefix and a padding sign at the end. The parser has to bring this back to the form of
    // kHostKey, without padding.
    const QByteArray text = "[connection]\n"
                            "Protocol=SFTP           ; ftp (default) or sftp\n"
                            "HostKey=sha256:" +
                            kHostKey.mid(7).toLatin1() +
                            "=\n"
                            "KeyFile=~/.ssh/id_ed25519\n";
    // The second argument is the home directory that replaces a leading "~" in KeyFile. An
    // absolute path, as in the check further down, is taken unchanged even when a home is given.
    const ExtensionSettings s = ParseExtensionSettings(text, "/home/ann");
    EXPECT_EQ(s.connection.protocol, C::Protocol::Sftp);
    EXPECT_EQ(s.connection.hostKey, kHostKey);
    EXPECT_EQ(s.connection.keyFile, "/home/ann/.ssh/id_ed25519");
    EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
    EXPECT_EQ(ParseExtensionSettings("[connection]\nKeyFile=/etc/tolvane/key\n", "/home/ann")
                  .connection.keyFile,
              "/etc/tolvane/key");
    EXPECT_EQ(ParseExtensionSettings("[connection]\nProtocol=ftp\n").connection.protocol,
              C::Protocol::Ftp);
}

// The 43 base64 digits hold 258 bits, two more than a SHA-256 digest, and those last two must be
// zero. The key ends in "g", value 32 or 100000 in binary, which fits; "h" is 33 or 100001 and is
// refused. Letter case is part of the digits, so it is kept, while the prefix is put in capitals.
// A refused text gives an empty string.
TEST(ExtensionSettings, HostKeyRules)
{
    const QString digits = kHostKey.mid(7);
    const struct {
        const char* name;
        QString text;
        QString want;
    } cases[] = {
        {"ssh-keygen-form", kHostKey, kHostKey},
        {"blanks-and-prefix-case", "  sha256:" + digits + " ", kHostKey},
        {"padding-allowed", kHostKey + "=", kHostKey},
        {"digits-keep-their-case", "SHA256:" + digits.toLower(), "SHA256:" + digits.toLower()},
        {"no-prefix", digits, QString()},
        {"md5-form", "MD5:" + digits, QString()},
        {"one-digit-short", kHostKey.chopped(1), QString()},
        {"one-digit-long", kHostKey + "A", QString()},
        {"last-digit-stray-bits", kHostKey.chopped(1) + "h", QString()},
        {"not-base64", "SHA256:" + QString(43, '-'), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NormalizeHostKey(c.text), c.want);
    }
}

// A bad value is reported and the field keeps its default, so the caller must look at problems
// before it uses the settings. The limits are tested just outside: Connections takes 1 to 16, so 0
// and 17 are refused, and WatchQuiet refuses both 0 and 3601.
TEST(ExtensionSettings, ValueNotUnderstoodIsAProblemNotADefault)
{
    const struct {
        const char* name;
        QByteArray text;
        // A fragment that the problem text must contain, not the whole message. It is cut short
        // where the value is long, as in "TrustedCertificate=zz", and to the bare key where the
        // rest of the message is left open.
        const char* key;
    } cases[] = {
        {"security-typo", "[connection]\nSecurity=tsl\n", "Security=tsl"},
        {"mode-typo", "[connection]\nMode=pasive\n", "Mode=pasive"},
        {"pacing-typo", "[run]\nPacing=fast\n", "Pacing=fast"},
        {"connections-zero", "[run]\nConnections=0\n", "Connections=0"},
        {"connections-above-16", "[run]\nConnections=17\n", "Connections=17"},
        {"connections-word", "[run]\nConnections=many\n", "Connections=many"},
        {"reconnect-not-a-word-it-knows", "[run]\nReconnect=never\n", "Reconnect=never"},
        {"follow-links-typo", "[run]\nFollowLinks=yes\n", "FollowLinks=yes"},
        {"compare-hash", "[run]\nCompare=hash\n", "Compare=hash"},
        {"delete-true", "[run]\nDeleteRemoved=true\n", "DeleteRemoved=true"},
        {"replace-atomic", "[run]\nReplace=atomic\n", "Replace=atomic"},
        {"short-fingerprint", "[connection]\nTrustedCertificate=sha256:AB:CD\n",
         "TrustedCertificate=sha256:AB:CD"},
        {"fingerprint-not-hex",
         "[connection]\nTrustedCertificate=" + QByteArray("zz").repeated(32) + "\n",
         "TrustedCertificate=zz"},
        {"protocol-typo", "[connection]\nProtocol=ssh\n", "Protocol=ssh"},
        {"host-key-in-hex", "[connection]\nHostKey=" + QByteArray("ab").repeated(32) + "\n",
         "HostKey=abab"},
        {"host-key-md5", "[connection]\nHostKey=MD5:12:34\n", "HostKey=MD5:12:34"},
        {"key-file-relative", "[connection]\nKeyFile=id_ed25519\n", "KeyFile=id_ed25519"},
        {"key-file-other-users-home", "[connection]\nKeyFile=~bob/key\n", "KeyFile=~bob/key"},
        {"max-rate-gigabytes", "[run]\nMaxRate=1G\n", "MaxRate=1G"},
        {"max-rate-fraction", "[run]\nMaxRate=1.5M\n", "MaxRate=1.5M"},
        {"max-rate-negative", "[run]\nMaxRate=-500K\n", "MaxRate=-500K"},
        {"max-rate-unit-alone", "[run]\nMaxRate=K\n", "MaxRate=K"},
        {"max-rate-per-second-spelled", "[run]\nMaxRate=500KB/s\n", "MaxRate=500KB/s"},
        {"site-url-relative", "[run]\nFeed=f.xml\nSiteUrl=/news/\n", "SiteUrl=/news/"},
        {"site-url-ftp", "[run]\nFeed=f.xml\nSiteUrl=ftp://host.test/\n", "SiteUrl=ftp://"},
        {"site-url-no-host", "[run]\nFeed=f.xml\nSiteUrl=https:///x/\n", "SiteUrl=https:///x/"},
        {"site-url-with-user", "[run]\nFeed=f.xml\nSiteUrl=https://ann:pw@host.test/\n",
         "SiteUrl="},
        {"site-url-with-blank", "[run]\nFeed=f.xml\nSiteUrl=https://host.test/a b/\n", "SiteUrl="},
        {"feed-without-site-url", "[run]\nFeed=f.xml\n", "Feed=f.xml"},
        {"feed-in-a-directory", "[run]\nFeed=news/f.xml\nSiteUrl=https://h.test/\n",
         "Feed=news/f.xml"},
        {"feed-dot-dot", "[run]\nFeed=..\nSiteUrl=https://h.test/\n", "Feed=.."},
        {"feed-over-the-page", "[run]\nFeed=WhatsNew.html\nSiteUrl=https://h.test/\n",
         "Feed=WhatsNew.html"},
        {"watch-quiet-zero", "[run]\nWatchQuiet=0\n", "WatchQuiet=0"},
        {"watch-quiet-word", "[run]\nWatchQuiet=soon\n", "WatchQuiet=soon"},
        {"watch-quiet-above-an-hour", "[run]\nWatchQuiet=3601\n", "WatchQuiet=3601"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtensionSettings s = ParseExtensionSettings(c.text);
        // The count is asserted first because problems[0] is read next, and indexing an empty list
        // is not allowed. Exactly one also means that errors do not multiply: a refused SiteUrl
        // beside Feed=f.xml must not bring a second complaint that the feed has no address.
        ASSERT_EQ(s.problems.size(), 1);
        EXPECT_TRUE(s.problems[0].contains(c.key)) << s.problems[0].toStdString();
        // The safe default stays: a typo never turns TLS off in silence, the caller refuses.
        EXPECT_EQ(s.connection.security, C::Security::None);
        EXPECT_EQ(s.connection.protocol, C::Protocol::Ftp);
        EXPECT_TRUE(s.connection.hostKey.isEmpty());
        EXPECT_TRUE(s.connection.keyFile.isEmpty());
    }
}

TEST(ExtensionSettings, FeedAndWatchKeys)
{
    const ExtensionSettings none = ParseExtensionSettings("[run]\n");
    EXPECT_TRUE(none.run.feed.isEmpty());
    // Without the key the quiet time is 2 seconds. The field holds fractions, so WatchQuiet=0.5
    // further down is valid although 0 is refused.
    EXPECT_EQ(none.run.watchQuietSeconds, 2.0);

    const ExtensionSettings s = ParseExtensionSettings(
        "[run]\nFeed=whatsnew.xml   ; beside the page\nSiteUrl=HTTPS://Host.test/~ann/\n"
        "WatchQuiet=0.5\n");
    EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
    EXPECT_EQ(s.run.feed, "whatsnew.xml");
    // The scheme is recognised in any case, but the address is stored as written, capitals and
    // closing slash included.
    EXPECT_EQ(s.run.siteUrl, "HTTPS://Host.test/~ann/");
    EXPECT_EQ(s.run.watchQuietSeconds, 0.5);
    // An address alone, without a feed, asks nothing of the run.
    EXPECT_TRUE(ParseExtensionSettings("[run]\nSiteUrl=http://h.test\n").problems.isEmpty());
}

TEST(ExtensionSettings, ValueRules)
{
    // A semicolon starts a comment only at the beginning of the value or after a blank, so
    // "dir;with;semicolons" stays whole. Blanks and tabs at both ends are removed, and a value
    // that is only a comment becomes empty.
    const struct {
        const char* name;
        const char* raw;
        const char* want;
    } values[] = {
        {"plain", "passive", "passive"},
        {"blanks", "  passive\t", "passive"},
        {"comment-after-blank", "passive ; the default is active", "passive"},
        {"semicolon-inside-kept", "dir;with;semicolons", "dir;with;semicolons"},
        {"only-comment", " ; nothing", ""},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(ExtensionValue(v.raw), QString(v.want));
    }
    // 16 digits four times make the 64 that a SHA-256 fingerprint needs. Adding "00" gives 66,
    // which is refused.
    const QString hex = QString("0123456789abcdef").repeated(4);
    // Accepted fingerprints come out in one form, capitals without prefix or colons, so that two
    // spellings of the same one compare equal. Any other length gives an empty string, such as the
    // 40 digits of a SHA-1 value.
    const struct {
        const char* name;
        QString text;
        QString want;
    } prints[] = {
        {"openssl-form", "sha256:" + QString("AB:").repeated(31) + "AB",
         QString("AB").repeated(32)},
        {"no-prefix-no-colons", hex, hex.toUpper()},
        {"prefix-any-case", "SHA256:" + hex, hex.toUpper()},
        {"too-long", hex + "00", QString()},
        {"sha1-length", QString("AB").repeated(20), QString()},
    };
    for (const auto& p : prints) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(NormalizeFingerprint(p.text), p.want);
    }
    // Slashes at the end are removed, also when there are several: "/www//" becomes "/www". The
    // single "/" is the exception, because stripping it would leave an empty text and lose the
    // root directory. A relative root is not given a leading slash.
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } roots[] = {
        {"relative", "[run]\nRemoteRoot=public_html\n", "public_html"},
        {"absolute-trailing", "[run]\nRemoteRoot=/www//\n", "/www"},
        {"root-alone", "[run]\nRemoteRoot=/\n", "/"},
    };
    for (const auto& r : roots) {
        SCOPED_TRACE(r.name);
        const ExtensionSettings s = ParseExtensionSettings(r.text);
        EXPECT_TRUE(s.run.remoteRootSet);
        EXPECT_EQ(s.run.remoteRoot, QString(r.want));
    }
}

TEST(ExtensionSettings, LoadsTheFileAndAMissingFileGivesDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tolvane.ini");
    // Has to run before the file is created below, since it covers the missing file. That case
    // reports no problem, just like a file without these sections.
    EXPECT_TRUE(LoadExtensionSettings(path).problems.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[connection]\r\nMode=passive\r\n");
    // QFile buffers what is written, so without closing it here the loader could find an empty
    // file and return the default mode.
    f.close();
    EXPECT_EQ(LoadExtensionSettings(path).connection.mode, C::Mode::Passive);
}

// The value is a whole number with an optional K or M in either case, each step being 1024: 500K
// is 512000 bytes per second and 2M is 2097152. A blank before the unit is allowed. Zero stands
// for no limit, and an absent or empty key gives the same, so code that paces by this number must
// test for zero before dividing by it.
TEST(ExtensionSettings, MaxRateIsBytesPerSecondIn1024s)
{
    const struct {
        const char* name;
        QByteArray text;
        qint64 bytesPerSecond;
    } cases[] = {
        {"absent-no-limit", "[run]\nPacing=confirmed\n", 0},
        {"empty-no-limit", "[run]\nMaxRate=\n", 0},
        {"zero-no-limit", "[run]\nMaxRate=0\n", 0},
        {"plain-bytes", "[run]\nMaxRate=30000\n", 30000},
        {"kibibytes", "[run]\nMaxRate=500K\n", 500 * 1024},
        {"mebibytes", "[run]\nMaxRate=2M\n", 2 * 1024 * 1024},
        {"lower-case-unit", "[run]\nMaxRate=2m\n", 2 * 1024 * 1024},
        {"blank-before-unit", "[run]\nMaxRate=64 K\n", 64 * 1024},
        {"comment-after-value", "[run]\nMaxRate=1M   ; at night\n", 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtensionSettings s = ParseExtensionSettings(c.text);
        EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join('\n').toStdString();
        EXPECT_EQ(s.run.maxRateBytesPerSecond, c.bytesPerSecond);
    }
}
