#pragma once
#include <QString>
#include <optional>

// The password is kept in the settings file only in protected form: "enc1:" and base64 of a
// nonce and a secretbox ciphertext, under a per-user 32-byte key in a file of mode 0600.
namespace PasswordProtection {

inline const QString Prefix = QStringLiteral("enc1:");

bool IsProtected(const QString& stored);

struct Result {
    std::optional<QString> text; // the password (Unprotect) or the stored form (Protect)
    QString error;               // why it failed, for the user
};

// Seals the password; creates the key file (mode 0600) when it does not exist yet.
Result Protect(const QString& password, const QString& keyFilePath);
// Opens a stored value; a value without the prefix is a hand-written password and comes back as is.
Result Unprotect(const QString& stored, const QString& keyFilePath);

} // namespace PasswordProtection
