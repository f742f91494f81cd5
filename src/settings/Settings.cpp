// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Settings.h"

#include "settings/HomePath.h"
#include "settings/PasswordProtection.h"
#include "settings/Profile.h"
#include "base/Dialogs.h"
#include "settings/AppContext.h"

#include <limits>

namespace {

const QString kSection = QStringLiteral("options");
// The profile reader cuts to size - 1, so an ordinary value keeps at most 254 characters.
constexpr int kBufferSize = 255;
// A protected password is far longer than the password it holds, so it is read without a cut.
constexpr int kWholeValue = std::numeric_limits<int>::max();

using Cleanup = QString (*)(const QString&);

// Ties a key in the file to its member in Settings. cleanup is applied to the text as read, and
// message is shown when the key yields nothing.
struct KeyRule {
    const char* key;
    SettingMember member;
    Cleanup cleanup;
    const char* message;
    bool Settings::*writtenAtHome; // set for the paths that may begin with "~/"
};

// Loading and saving both walk this table from top to bottom, so its order is also the order of
// the messages and of the lines added to a new file.
const KeyRule kKeys[] = {
    {"FTPHost", &Settings::FTPHost, TrimAtNul, "Hostname not found", nullptr},
    {"UserName", &Settings::UserName, TrimAtNul, "UserName not found", nullptr},
    {"PassWord", &Settings::PassWord, TrimAtNul, "PassWord not found", nullptr},
    {"DataPad", &Settings::DataPad, TrimAtNul, "DataPath not found", &Settings::DataPadAtHome},
    {"WWWDir", &Settings::WWWDir, TrimAtNul, "WWWDir not found", nullptr},
    {"DirUp", &Settings::DirUp, TrimTrailingNuls, "Command DirUp not found", nullptr},
    {"WhatsNew", &Settings::WhatsNew, TrimTrailingNuls, "WhatsNew file not found", nullptr},
    {"localwhatsnew", &Settings::localwhatsnew, TrimTrailingNuls, "LocalWhatsNewfile not found",
     &Settings::localwhatsnewAtHome},
};

bool IsPasswordKey(const KeyRule& rule)
{
    return rule.member == &Settings::PassWord;
}

// Gives nullptr for a member that has no key in the table; callers must allow for that.
const KeyRule* RuleOf(SettingMember member)
{
    for (const KeyRule& rule : kKeys)
        if (rule.member == member)
            return &rule;
    return nullptr;
}

// The short read is enough to recognise the prefix. A protected password is then read again in
// full, because a cut one could not be opened; a hand-written one keeps the 254-character limit.
Profile::ReadResult ReadKey(const KeyRule& rule, const QString& path)
{
    auto read = Profile::GetPrivateProfileString(kSection, rule.key, QString(), kBufferSize, path);
    if (IsPasswordKey(rule) && PasswordProtection::IsProtected(read.text))
        read = Profile::GetPrivateProfileString(kSection, rule.key, QString(), kWholeValue, path);
    return read;
}

// Turns the stored password into the password; an unreadable protected value is kept aside,
// and said when a login needs it (PasswordUsableForLogin), so that a run says it once.
void TakeStoredPassword(AppContext& app, const QString& stored)
{
    const auto opened = PasswordProtection::Unprotect(stored, app.paths.KeyFilePath());
    if (opened.text) {
        app.settings.PassWord = opened.text;
        app.settings.unreadablePassword.reset();
        app.settings.protectedAsRead.reset();
        // The stored text is remembered so that a later save can write it back unchanged; a
        // hand-written password leaves this unset and is sealed at the next save.
        if (PasswordProtection::IsProtected(stored))
            app.settings.protectedAsRead = stored;
        return;
    }
    // PassWord is left as it was, and the stored text is kept so that saving does not lose it.
    app.settings.unreadablePassword = Settings::UnreadablePassword{stored, opened.error};
}

// The value to write for the password key; nullopt when the key line must stay as it is.
std::optional<std::optional<QString>> PasswordToWrite(AppContext& app, Dialogs& dialogs)
{
    // The two layers of the result differ: an empty outer optional means do not write, while an
    // empty inner one makes the profile writer delete the key.
    const Settings& s = app.settings;
    if (!s.PassWord) {
        // Reached only while no password is set, so one given since loading takes precedence over
        // the unreadable text.
        if (s.unreadablePassword)
            return std::optional<QString>(s.unreadablePassword->stored);
        return std::optional<QString>();
    }
    // Sealing anew would change the line at every save. The old text is reused only if the present
    // key file still opens it to the same password; after a change of either, the password is
    // sealed again.
    if (s.protectedAsRead &&
        PasswordProtection::Unprotect(*s.protectedAsRead, app.paths.KeyFilePath()).text ==
            s.PassWord)
        return std::optional<QString>(*s.protectedAsRead);
    const auto sealed = PasswordProtection::Protect(*s.PassWord, app.paths.KeyFilePath());
    if (!sealed.text) {
        // Never in the clear: leave whatever the file holds. A key file that is there but
        // unfit is the user's to mend, so it is named; a key file that cannot be made fails
        // like any other write of the settings.
        if (sealed.keyFileRefused)
            dialogs.Message(AppContext::ProgramTitle,
                            QString("The password is not saved in %1: %2.")
                                .arg(app.SettingsFilePath(), sealed.error));
        return std::nullopt;
    }
    return std::optional<QString>(*sealed.text);
}

} // namespace

// Cuts at the first NUL: "ab", NUL, "cd" gives "ab".
QString TrimAtNul(const QString& text)
{
    const qsizetype p = text.indexOf(QChar(0));
    return p < 0 ? text : text.left(p);
}

// Drops NULs at the end only: "a", NUL, "b", NUL, NUL keeps its inner NUL and loses the last two.
QString TrimTrailingNuls(const QString& text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == QChar(0))
        --n;
    return text.left(n);
}

// Stores the expanded path and notes how it was written, for WrittenValue to undo. With home
// "/home/u", "~/data" is held as "/home/u/data" with the flag set; the same path written out in
// full clears the flag and is later saved in full.
void TakeWrittenValue(AppContext& app, SettingMember member, const QString& written)
{
    const KeyRule* rule = RuleOf(member);
    if (rule && rule->writtenAtHome) {
        // Without a known home directory "~/data" stays as it is and the flag is cleared, so it is
        // also saved unchanged.
        const bool atHome = !app.paths.homeDir.isEmpty() && StartsAtHome(written);
        app.settings.*rule->writtenAtHome = atHome;
        app.settings.*member = atHome ? ExpandHome(written, app.paths.homeDir) : written;
        return;
    }
    app.settings.*member = written;
}

// An unset member gives nullopt, which SaveKey passes on to delete the key.
std::optional<QString> WrittenValue(const AppContext& app, SettingMember member)
{
    const std::optional<QString>& value = app.settings.*member;
    const KeyRule* rule = RuleOf(member);
    if (!value || !rule || !rule->writtenAtHome || !(app.settings.*rule->writtenAtHome))
        return value;
    return ContractHome(*value, app.paths.homeDir);
}

void LoadSettings(AppContext& app, Dialogs& dialogs)
{
    for (const KeyRule& rule : kKeys) {
        const auto read = ReadKey(rule, app.SettingsFilePath());
        // A missing key, an empty value and an unreadable file all give count 0. The member then
        // keeps what it held before, and loading goes on with the next key.
        if (read.count == 0) {
            dialogs.Message(AppContext::ProgramTitle, rule.message);
            continue;
        }
        const QString value = rule.cleanup(read.text);
        if (IsPasswordKey(rule))
            TakeStoredPassword(app, value);
        else
            TakeWrittenValue(app, rule.member, value);
    }
}

namespace {

bool SaveKey(AppContext& app, Dialogs& dialogs, const KeyRule& rule)
{
    std::optional<QString> value = WrittenValue(app, rule.member);
    // The password itself must not reach the file, so the value taken above is replaced by what
    // PasswordToWrite decides.
    if (IsPasswordKey(rule)) {
        const auto password = PasswordToWrite(app, dialogs);
        if (!password)
            return false;
        value = *password;
    }
    return Profile::WritePrivateProfileString(kSection, rule.key, value, app.SettingsFilePath());
}

} // namespace

// Each key is written on its own, so one that fails does not stop those after it; the results are
// dropped here, and SaveSetting is the call that reports one.
void SaveSettings(AppContext& app, Dialogs& dialogs)
{
    for (const KeyRule& rule : kKeys)
        (void)SaveKey(app, dialogs, rule);
}

// False means either that the member has no key in the table or that its value was not written.
bool SaveSetting(AppContext& app, Dialogs& dialogs, SettingMember member)
{
    const KeyRule* rule = RuleOf(member);
    return rule && SaveKey(app, dialogs, *rule);
}

// Tests only for a stored password that could not be opened; having no password at all still gives
// true.
bool PasswordUsableForLogin(AppContext& app, Dialogs& dialogs)
{
    const auto& unreadable = app.settings.unreadablePassword;
    if (!unreadable)
        return true;
    dialogs.Message(AppContext::ProgramTitle,
                    QString("Not logging in: the saved password in %1 cannot be read: %2. "
                            "It is kept as it is; give the password again with Options.")
                        .arg(app.SettingsFilePath(), unreadable->reason));
    return false;
}
