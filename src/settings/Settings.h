// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <optional>

class AppContext;
class Dialogs;

// The eight settings of section "options"; each is unset or holds a text, which may be empty.
struct Settings {
    std::optional<QString> FTPHost;
    std::optional<QString> UserName;
    std::optional<QString> PassWord; // in the clear in memory only
    std::optional<QString> DataPad;
    std::optional<QString> WWWDir;
    std::optional<QString> DirUp;
    std::optional<QString> WhatsNew;
    std::optional<QString> localwhatsnew;

    // DataPad and localwhatsnew are held with a leading "~/" expanded to the home directory,
    // the form every other part uses; these remember that the user wrote "~", so that the
    // file and the Options prompts keep that form.
    bool DataPadAtHome = false;
    bool localwhatsnewAtHome = false;

    // A protected password that could not be opened, and why: written back unchanged until
    // the user gives a new password, so that it is never silently lost, and no login is
    // made meanwhile.
    struct UnreadablePassword {
        QString stored;
        QString reason;
    };
    std::optional<UnreadablePassword> unreadablePassword;

    // The protected form the password was read in: while it still opens to the password, a
    // save writes it back as it was instead of sealing the same password anew, so that a save
    // that changes nothing leaves the file as it was.
    std::optional<QString> protectedAsRead;
};

using SettingMember = std::optional<QString> Settings::*;

// The text up to its first NUL character.
QString TrimAtNul(const QString& text);
// The text without the NUL characters at its end.
QString TrimTrailingNuls(const QString& text);

// Reads the eight keys in order; a missing or empty key shows its message and keeps its value.
// A plain value is cut to 254 characters; a protected password is read whole. A protected
// password that cannot be opened is kept aside without a message (see PasswordUsableForLogin).
void LoadSettings(AppContext& app, Dialogs& dialogs);
// Writes the eight keys in order; an unset setting removes its key. Failures are ignored,
// except that a password the key file does not allow to seal is reported (never written plain).
void SaveSettings(AppContext& app, Dialogs& dialogs);
// Writes one of the eight keys as SaveSettings does (the password sealed); every other line
// of the file stays as it is. False when the file could not be written.
bool SaveSetting(AppContext& app, Dialogs& dialogs, SettingMember member);

// A value as the user wrote it (a line of the file, an answer to Options) taken into the
// settings; and the setting back in that form, as a save writes it and Options shows it.
void TakeWrittenValue(AppContext& app, SettingMember member, const QString& written);
std::optional<QString> WrittenValue(const AppContext& app, SettingMember member);

// False, after a message naming the settings file and the reason, when the saved password
// could not be opened: a login with no password would only fail, and count toward the
// server's lock-out rules.
bool PasswordUsableForLogin(AppContext& app, Dialogs& dialogs);
