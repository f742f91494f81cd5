// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <optional>

// The password is kept in the settings file only in protected form: "enc1:" and base64 of a
// nonce and a secretbox ciphertext, under a per-user 32-byte key in a file of mode 0600.
//
// The key file is used only when it is a regular file of the user's own that no one else may
// read or write, reached without a symbolic link; any other key file is refused, and the
// password is then neither opened nor sealed with it. Key and password bytes are wiped from
// memory once used.
namespace PasswordProtection {

inline const QString Prefix = QStringLiteral("enc1:");

bool IsProtected(const QString& stored);

struct Result {
    std::optional<QString> text; // the password (Unprotect) or the stored form (Protect)
    QString error;               // why it failed, for the user
    // The key file exists but was refused (link, type, owner, mode, size): the user has
    // something to mend, unlike a key file that could not be created.
    bool keyFileRefused = false;
};

// Seals the password; creates the key file (mode 0600, and its directory, mode 0700) when it
// does not exist yet.
Result Protect(const QString& password, const QString& keyFilePath);
// Opens a stored value; a value without the prefix is a hand-written password and comes back as is.
Result Unprotect(const QString& stored, const QString& keyFilePath);

} // namespace PasswordProtection
