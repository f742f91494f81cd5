// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/ExtensionSettings.h"

#include "settings/HomePath.h"
#include "settings/Profile.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <optional>

namespace {

// Turns the settings text into typed connection and run settings. Each key is fetched raw,
// stripped of its comment and blanks, then checked by a rule of its own; an accepted value
// replaces the default in the result, and a refused one adds a line to the problem list that all
// the readers share. Nothing stops at the first bad key, so one pass reports them all. The
// normalizing and checking functions need only their arguments and can be called by themselves.
std::optional<QString> Read(const QByteArray& text, const char* section, const char* key)
{
    const std::optional<QString> raw = Profile::GetValue(text, section, key);
    // An absent key stays distinct from one that is present but empty; the callers decide whether
    // that difference matters.
    if (!raw)
        return std::nullopt;
    return ExtensionValue(*raw);
}

QString Problem(const char* section, const char* key, const QString& value, const char* allowed)
{
    // All four texts are filled in by one arg call, so a "%1" inside the user's value is shown as
    // typed and not taken for a placeholder.
    return QStringLiteral("[%1] %2=%3 is not understood (%4)").arg(section, key, value, allowed);
}

// An unset or empty key keeps the default; anything else must be one of the two words.
template <typename E>
void ReadChoice(const QByteArray& text, const char* section, const char* key, const char* first,
                E firstValue, const char* second, E secondValue, E& out, QStringList& problems)
{
    const std::optional<QString> value = Read(text, section, key);
    if (!value || value->isEmpty())
        return;
    // Case is ignored, so "Passive" and "PASSIVE" both count. With any other word, out keeps its
    // default and the problem line is the only trace of the value.
    if (value->compare(first, Qt::CaseInsensitive) == 0)
        out = firstValue;
    else if (value->compare(second, Qt::CaseInsensitive) == 0)
        out = secondValue;
    else
        problems << Problem(section, key, *value,
                            QStringLiteral("%1 or %2").arg(first, second).toUtf8().constData());
}

// The keys that name one of two words.
void ReadChoices(const QByteArray& settingsText, ExtensionSettings& s)
{
    using C = ConnectionSettings;
    using R = RunSettings;
    // In each of these calls the first word stands for the default the struct starts with, so
    // writing it out has the same effect as leaving the key out. Keep the two in step when a
    // default changes.
    ReadChoice(settingsText, "connection", "Mode", "active", C::Mode::Active, "passive",
               C::Mode::Passive, s.connection.mode, s.problems);
    ReadChoice(settingsText, "connection", "Security", "none", C::Security::None, "tls",
               C::Security::Tls, s.connection.security, s.problems);
    ReadChoice(settingsText, "connection", "Protocol", "ftp", C::Protocol::Ftp, "sftp",
               C::Protocol::Sftp, s.connection.protocol, s.problems);
    ReadChoice(settingsText, "run", "Pacing", "fixed", R::Pacing::Fixed, "confirmed",
               R::Pacing::Confirmed, s.run.pacing, s.problems);
    ReadChoice(settingsText, "run", "Reconnect", "yes", true, "no", false, s.run.reconnect,
               s.problems);
    ReadChoice(settingsText, "run", "FollowLinks", "site", R::FollowLinks::Site, "all",
               R::FollowLinks::All, s.run.followLinks, s.problems);
    ReadChoice(settingsText, "run", "Compare", "time", false, "content", true, s.run.compareContent,
               s.problems);
    ReadChoice(settingsText, "run", "DeleteRemoved", "no", false, "yes", true, s.run.deleteRemoved,
               s.problems);
    ReadChoice(settingsText, "run", "Replace", "direct", false, "safe", true, s.run.replaceSafe,
               s.problems);
    ReadChoice(settingsText, "run", "Resume", "yes", true, "no", false, s.run.resume, s.problems);
}

// The pins and the key file of [connection].
void ReadConnectionPins(const QByteArray& settingsText, const QString& home, ExtensionSettings& s)
{
    if (const auto pin = Read(settingsText, "connection", "TrustedCertificate");
        pin && !pin->isEmpty()) {
        // An empty result would look the same as no pin at all, so the problem line below is what
        // tells a mistyped pin from an unset one. The host key is handled in the same way.
        s.connection.trustedCertificate = NormalizeFingerprint(*pin);
        if (s.connection.trustedCertificate.isEmpty())
            s.problems << Problem("connection", "TrustedCertificate", *pin,
                                  "sha256: followed by 32 bytes in hex");
    }
    if (const auto pin = Read(settingsText, "connection", "HostKey"); pin && !pin->isEmpty()) {
        s.connection.hostKey = NormalizeHostKey(*pin);
        if (s.connection.hostKey.isEmpty())
            s.problems << Problem(
                "connection", "HostKey", *pin,
                "SHA256: followed by 43 base64 digits, as ssh-keygen -lf prints it");
    }
    // Only "~/" at the start is expanded, so a value such as "~name/key" is refused like any
    // relative path.
    if (const auto key = Read(settingsText, "connection", "KeyFile"); key && !key->isEmpty()) {
        // A relative path would depend on the directory the program happens to start in.
        if (key->startsWith('/') || key->startsWith(QLatin1String("~/")))
            s.connection.keyFile = ExpandHome(*key, home);
        else
            s.problems << Problem("connection", "KeyFile", *key,
                                  "an absolute path or one starting with ~/");
    }
}

// How many sessions, and how fast their data may go.
void ReadRunLimits(const QByteArray& settingsText, ExtensionSettings& s)
{
    if (const auto count = Read(settingsText, "run", "Connections"); count && !count->isEmpty()) {
        bool number = false;
        // The flag tells whether the whole text was a number. "16" is taken, while "0", "17" and
        // "4x" are reported and leave the count at 1.
        const int n = count->toInt(&number);
        if (number && n >= 1 && n <= RunSettings::kMaxConnections)
            s.run.connections = n;
        else
            s.problems << Problem("run", "Connections", *count, "a number from 1 to 16");
    }
    if (const auto rate = Read(settingsText, "run", "MaxRate"); rate && !rate->isEmpty()) {
        // "0" parses as a valid rate and means no limit; an empty optional is what marks a value
        // that is not understood.
        if (const std::optional<qint64> bytes = ParseByteRate(*rate))
            s.run.maxRateBytesPerSecond = *bytes;
        else
            s.problems << Problem("run", "MaxRate", *rate,
                                  "bytes per second: a whole number, or one ending in K or M");
    }
}

// Where the site goes on the server, and its feed.
void ReadRunPlaces(const QByteArray& settingsText, ExtensionSettings& s)
{
    // Unlike the other keys, an empty value gets in here too, but it leaves remoteRoot empty and
    // remoteRootSet false, the same as an absent key.
    if (const auto root = Read(settingsText, "run", "RemoteRoot"); root) {
        // Leading "/" kept: "/www" is absolute, "public_html" is below the login directory.
        QString r = *root;
        // "/www//" becomes "/www". The size test stops at one character, so "/" remains the root
        // instead of turning into an empty, unset value.
        while (r.size() > 1 && r.endsWith('/'))
            r.chop(1);
        s.run.remoteRoot = r;
        s.run.remoteRootSet = !root->isEmpty();
    }
    if (const auto name = Read(settingsText, "run", "Feed"); name && !name->isEmpty()) {
        // The name is stored even when it is refused, so callers must look at the problem list
        // before using it. SiteUrl below does the same, and therefore a malformed address is
        // reported once and does not also count as missing in the feed check.
        s.run.feed = *name;
        if (!IsFeedName(*name))
            s.problems << Problem("run", "Feed", *name,
                                  "a file name beside the page, other than whatsnew.html");
    }
    if (const auto url = Read(settingsText, "run", "SiteUrl"); url && !url->isEmpty()) {
        s.run.siteUrl = *url;
        if (!IsSiteUrl(*url))
            s.problems << Problem("run", "SiteUrl", *url,
                                  "an absolute http:// or https:// address");
    }
    // A feed's links all start with the site's address; without it they would lead nowhere.
    if (!s.run.feed.isEmpty() && s.run.siteUrl.isEmpty())
        s.problems << Problem("run", "Feed", s.run.feed, "it needs [run] SiteUrl= too");
}

// How long the tree stays quiet before --watch starts a run.
void ReadWatchQuiet(const QByteArray& settingsText, ExtensionSettings& s)
{
    if (const auto quiet = Read(settingsText, "run", "WatchQuiet"); quiet && !quiet->isEmpty()) {
        bool number = false;
        // Fractions such as "0.5" are allowed. Zero, negative numbers and anything above the
        // maximum fail the range test and leave the default of 2 seconds.
        const double seconds = quiet->toDouble(&number);
        if (number && seconds > 0 && seconds <= RunSettings::kMaxWatchQuietSeconds)
            s.run.watchQuietSeconds = seconds;
        else
            s.problems << Problem("run", "WatchQuiet", *quiet,
                                  "seconds, more than 0 and at most 3600");
    }
}

} // namespace

QString ExtensionValue(const QString& raw)
{
    QString value = raw;
    // The scan starts at 1 because a ";" counts only after a blank or tab. "passive   ; or active"
    // is cut at index 10 and trimmed to "passive", while "a;b" and a leading ";" stay whole.
    for (int i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            value.truncate(i);
            break;
        }
    }
    return value.trimmed();
}

QString NormalizeFingerprint(const QString& text)
{
    QString t = text.trimmed();
    // The prefix has to go before the colons do: without its colon it would no longer be
    // recognised, and its letters would make the hex test fail.
    if (t.startsWith(QLatin1String("sha256:"), Qt::CaseInsensitive))
        t = t.mid(7);
    t.remove(':');
    t = t.toUpper();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{64}$"));
    return hex.match(t).hasMatch() ? t : QString();
}

QString NormalizeHostKey(const QString& text)
{
    static const QLatin1String prefix("SHA256:");
    QString t = text.trimmed();
    if (!t.startsWith(prefix, Qt::CaseInsensitive))
        return {};
    t = t.mid(prefix.size());
    // Padded base64 of 32 bytes has 44 characters, the last being "=". Dropping it leaves the 43
    // digits the pattern expects.
    if (t.endsWith('='))
        t.chop(1);
    static const QRegularExpression digits(QStringLiteral("^[A-Za-z0-9+/]{43}$"));
    if (!digits.match(t).hasMatch())
        return {};
    // The last digit carries two bits too many; a fingerprint leaves them zero, so only the
    // digits that decode and encode back unchanged are one.
    const QByteArray digest = QByteArray::fromBase64(t.toLatin1());
    // A last digit "B" has the value 1, whose low two bits are not zero; decoding drops them and
    // encoding gives "A", so the text differs and is refused.
    if (digest.size() != 32 || digest.toBase64(QByteArray::OmitTrailingEquals) != t.toLatin1())
        return {};
    // The prefix is put back in its fixed spelling, so input that began with "sha256:" compares
    // equal to the usual form.
    return prefix + t;
}

std::optional<qint64> ParseByteRate(const QString& text)
{
    // Twelve digits at most keep the product in range: 999999999999 times 1024 * 1024 is about
    // 1.05e18, below the qint64 limit of about 9.2e18. "512K" gives 524288, and "1.5M" does not
    // match.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,12})\\s*([KkMm]?)$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 number = match.captured(1).toLongLong();
    const QString unit = match.captured(2).toUpper();
    return number * (unit == "M" ? 1024 * 1024 : unit == "K" ? 1024 : 1);
}

bool IsSiteUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Links are made by starting with this address, so a query or fragment is refused: text added
    // after one would not extend the path. A user name or password in the address is refused as
    // well, and so is white space anywhere in the text.
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
           !text.contains(QRegularExpression(QStringLiteral("\\s")));
}

bool IsFeedName(const QString& name)
{
    // Either kind of slash would make the name a path, and "." and ".." name directories, not a
    // file.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\'))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    // Hosts that fold case would let the feed overwrite the page.
    return name.compare(QLatin1String("whatsnew.html"), Qt::CaseInsensitive) != 0;
}

ExtensionSettings ParseExtensionSettings(const QByteArray& settingsText, const QString& home)
{
    // Problems are listed in the order of these calls, not in the order of the file's lines. The
    // readers fill separate fields, so none depends on an earlier one.
    ExtensionSettings s;
    ReadChoices(settingsText, s);
    ReadConnectionPins(settingsText, home, s);
    ReadRunLimits(settingsText, s);
    ReadRunPlaces(settingsText, s);
    ReadWatchQuiet(settingsText, s);
    return s;
}

ExtensionSettings LoadExtensionSettings(const QString& settingsFilePath, const QString& home)
{
    QFile file(settingsFilePath);
    // When the file cannot be opened, the result holds the defaults and an empty problem list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParseExtensionSettings(file.readAll(), home);
}
