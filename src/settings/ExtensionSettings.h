// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// The opt-in settings beyond the eight options, in sections of their own that only the user
// writes: [connection] (Mode, Security, TrustedCertificate, Protocol, HostKey, KeyFile) and
// [run] (RemoteRoot, Pacing, Reconnect, FollowLinks, Connections, Compare, DeleteRemoved,
// Replace, MaxRate, Feed, SiteUrl, WatchQuiet).
// The program reads them and never writes them; the profile writer keeps their lines as they
// are. An absent key means the behaviour of a program without extensions.
struct ConnectionSettings {
    enum class Mode { Active, Passive };
    enum class Security { None, Tls };
    enum class Protocol { Ftp, Sftp };
    Mode mode = Mode::Active;
    Security security = Security::None;
    // Upper-case hex digits of a SHA-256 fingerprint without colons; empty when not pinned.
    QString trustedCertificate;
    Protocol protocol = Protocol::Ftp;
    // The SSH host key pinned, "SHA256:" and 43 base64 digits as `ssh-keygen -lf` prints it;
    // empty when not pinned (known_hosts decides then).
    QString hostKey;
    // The private key file for SSH logins, "~/" expanded; empty when unset.
    QString keyFile;
};

struct RunSettings {
    enum class Pacing { Fixed, Confirmed };
    // The server directory that DataPad maps to, as written but without trailing "/" ("/"
    // alone stays); empty when unset (the whole local path is mapped then).
    QString remoteRoot;
    bool remoteRootSet = false;
    Pacing pacing = Pacing::Fixed;
    // Reconnect=no: a lost connection ends the run's uploads, as before logins were taken up
    // again; yes (or unset) logs in again a bounded number of times and goes on.
    bool reconnect = true;
    // site: a symbolic link is followed only where it leads into DataPad; all: every link.
    enum class FollowLinks { Site, All };
    FollowLinks followLinks = FollowLinks::Site;
    // Sessions a run with confirmed pacing uploads on at once; fixed pacing uses one whatever
    // this says.
    int connections = 1;
    static constexpr int kMaxConnections = 16;

    // The sessions a run actually uses: Connections under confirmed pacing, else one.
    int Sessions() const { return pacing == Pacing::Confirmed ? connections : 1; }
    // Compare=content: a file whose time changed but whose size and content hash did not is
    // recorded as unchanged instead of being sent.
    bool compareContent = false;
    // DeleteRemoved=yes: files the store recorded whose local file is gone are deleted on the
    // server once every upload of the run has succeeded.
    bool deleteRemoved = false;
    // Replace=safe: every upload goes to a temporary name beside its target and is renamed
    // over it once the server has confirmed it.
    bool replaceSafe = false;
    // Resume=no: under Replace=safe, a temporary that an upload cut short left on the server
    // is deleted and the file sent whole; yes (or unset) goes on from where the temporary ends.
    bool resume = true;
    // MaxRate=: the most bytes per second the data connections of a run send, all sessions
    // together; 0 is no limit.
    qint64 maxRateBytesPerSecond = 0;
    // Feed=NAME: an Atom feed of the page's entries, published as NAME beside the page; empty
    // when unset. SiteUrl= is the site's public address (http or https) its links start with.
    QString feed;
    QString siteUrl;
    // WatchQuiet=: with --watch, the seconds the tree must stay quiet after a change before
    // the next run.
    double watchQuietSeconds = 2.0;
    static constexpr double kMaxWatchQuietSeconds = 3600;
};

struct ExtensionSettings {
    ConnectionSettings connection;
    RunSettings run;
    // One line per key whose value is not understood, naming the key and the value. A value
    // that is not understood never falls back to a weaker default in silence: the caller
    // refuses to connect while this list is not empty.
    QStringList problems;
};

// The value as a key of these sections holds it: blanks around it dropped, and a comment
// that begins with ";" after a blank cut off, so a line copied from the documentation
// ("Mode=passive   ; or active") reads as meant.
QString ExtensionValue(const QString& raw);

// A fingerprint as `openssl x509 -fingerprint -sha256` prints it, with or without "sha256:",
// colons and letter case free: the 64 hex digits in upper case, or empty when it is not one.
QString NormalizeFingerprint(const QString& text);

// An SSH host key fingerprint as `ssh-keygen -lf` prints it ("SHA256:" and the unpadded
// base64 of 32 bytes; the prefix in any case, a trailing "=" allowed): "SHA256:" and the 43
// digits, or empty when it is not one. Base64 is case-sensitive, so the digits stay as written.
QString NormalizeHostKey(const QString& text);

// A rate as MaxRate takes it: a whole number of bytes, or one followed by K or M (1024 and
// 1024 * 1024, either case), blanks around it allowed. Empty when it is not one.
std::optional<qint64> ParseByteRate(const QString& text);
// Whether text is an absolute http or https address with a host, and nothing after the path.
bool IsSiteUrl(const QString& text);

// Whether name can be the feed's file name beside the page: one name, not the page's own.
bool IsFeedName(const QString& name);

// home stands for the "~" that KeyFile may begin with; an empty home leaves it as written.
ExtensionSettings ParseExtensionSettings(const QByteArray& settingsText,
                                         const QString& home = QString());
// Reads the settings file; a missing file gives the defaults.
ExtensionSettings LoadExtensionSettings(const QString& settingsFilePath,
                                        const QString& home = QString());
