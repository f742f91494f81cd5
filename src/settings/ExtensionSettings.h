#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The opt-in settings beyond the eight options, in sections of their own that only the user
// writes: [connection] (Mode, Security, TrustedCertificate) and [run] (RemoteRoot, Pacing,
// Compare, DeleteRemoved, Replace).
// The program reads them and never writes them; the profile writer keeps their lines as they
// are. An absent key means the behaviour of a program without extensions.
struct ConnectionSettings {
    enum class Mode { Active, Passive };
    enum class Security { None, Tls };
    Mode mode = Mode::Active;
    Security security = Security::None;
    // Upper-case hex digits of a SHA-256 fingerprint without colons; empty when not pinned.
    QString trustedCertificate;
};

struct RunSettings {
    enum class Pacing { Fixed, Confirmed };
    // The server directory that DataPad maps to, as written but without trailing "/" ("/"
    // alone stays); empty when unset (the whole local path is mapped then).
    QString remoteRoot;
    bool remoteRootSet = false;
    Pacing pacing = Pacing::Fixed;
    // Compare=content: a file whose time changed but whose size and content hash did not is
    // recorded as unchanged instead of being sent.
    bool compareContent = false;
    // DeleteRemoved=yes: files the store recorded whose local file is gone are deleted on the
    // server once every upload of the run has succeeded.
    bool deleteRemoved = false;
    // Replace=safe: every upload goes to a temporary name beside its target and is renamed
    // over it once the server has confirmed it.
    bool replaceSafe = false;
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

ExtensionSettings ParseExtensionSettings(const QByteArray& settingsText);
// Reads the settings file; a missing file gives the defaults.
ExtensionSettings LoadExtensionSettings(const QString& settingsFilePath);
