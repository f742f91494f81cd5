// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// A reader and writer of INI (profile) files with the platform's semantics: section and key
// names compared without regard to case, the first matching section and key win, a write changes
// or adds only its own key and keeps every other byte of the file, a write of no value deletes
// the key. The text functions are pure; the file functions wrap them.
namespace Profile {

// The value of key in section, or nullopt when either is missing. Blanks around the value are
// dropped and a value wrapped in double quotes loses them, as the platform's reader does.
std::optional<QString> GetValue(const QByteArray& fileText, const QString& section,
                                const QString& key);

// The file text with key in section set to value (nullopt: key removed). A missing section is
// appended at the end; a missing key is added after the section's last entry. A value holding
// CR or LF cannot stay on one line: the text is returned as it is.
QByteArray SetValue(const QByteArray& fileText, const QString& section, const QString& key,
                    const std::optional<QString>& value);

// As the platform's profile reader: the value (or defaultValue) cut to size - 1 characters;
// the returned count is the length of what was copied.
struct ReadResult {
    QString text;
    int count = 0;
};
ReadResult GetPrivateProfileString(const QString& section, const QString& key,
                                   const QString& defaultValue, int size, const QString& path);

// Writes through a temporary file and a rename, so that a crash never leaves half a file.
// Creates the file when missing, and its directory too (mode 0700) when a write needs it.
// Returns false when the file cannot be read or written, or when the value holds CR or LF
// (the file is then left as it is).
bool WritePrivateProfileString(const QString& section, const QString& key,
                               const std::optional<QString>& value, const QString& path);

} // namespace Profile
