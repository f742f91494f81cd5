// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/ExclusionRules.h"

#include "settings/Profile.h"
#include "settings/Settings.h"
#include "base/TextLines.h"

#include <QFile>

namespace {

// Reads two exclusion lists from the settings file and tests a link text against them. The
// extension list comes through the profile reader and is split at commas, while the forget list
// comes from scanning the raw lines, since its key may occur many times. The two tests use no
// state beyond their arguments.
const QByteArray kForgetPrefix = "forget=";

// The same buffer size as every setting, so the value is cut at 254 characters.
constexpr int kValueBufferSize = 255;

} // namespace

QStringList SplitExtensions(const QString& value)
{
    // Splitting an empty string would give one empty entry, and every name with a dot begins with
    // that.
    if (value.isEmpty())
        return {};
    return value.split(QLatin1Char(','), Qt::KeepEmptyParts);
}

QStringList ForgetEntries(const QByteArray& settingsText)
{
    QStringList entries;
    ForEachLine(settingsText, [&](const QByteArray& line) {
        if (line.startsWith(kForgetPrefix))
            entries << TrimTrailingNuls(QString::fromUtf8(line.mid(kForgetPrefix.size())));
        // Returning true asks for the next line, so every "forget=" line is collected.
        return true;
    });
    return entries;
}

QStringList LoadExtensions(const QString& settingsFilePath)
{
    const auto read = Profile::GetPrivateProfileString("files", "extentie", "", kValueBufferSize,
                                                       settingsFilePath);
    return SplitExtensions(TrimTrailingNuls(read.text));
}

QStringList LoadForgetList(const QString& settingsFilePath)
{
    QFile file(settingsFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ForgetEntries(file.readAll());
}

bool HasExcludedExtension(const QStringList& ExcludedExtensions, const QString& linkText)
{
    if (ExcludedExtensions.isEmpty())
        return false;
    // Each dot from the last to the first; a start of -1 would make lastIndexOf search from the
    // end.
    for (qsizetype dot = linkText.lastIndexOf(QLatin1Char('.')); dot >= 0;
         dot = dot > 0 ? linkText.lastIndexOf(QLatin1Char('.'), dot - 1) : -1) {
        // For "a.tar.gz" the candidates are "gz" and then "tar.gz". An entry "htm" also matches
        // "html", as only the beginning is compared; an entry with a capital letter matches
        // nothing, because the candidate is lower-cased and the entry is not.
        const QString candidate = linkText.mid(dot + 1).toLower();
        for (const QString& entry : ExcludedExtensions)
            if (candidate.startsWith(entry, Qt::CaseSensitive))
                return true;
    }
    return false;
}

bool IsForgotten(const QStringList& ForgottenFiles, const QString& linkText)
{
    return ForgottenFiles.contains(linkText, Qt::CaseSensitive);
}
