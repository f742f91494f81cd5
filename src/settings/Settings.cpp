#include "settings/Settings.h"

#include "settings/PasswordProtection.h"
#include "settings/Profile.h"
#include "shell/Dialogs.h"
#include "shell/modTolvane.h"

namespace {

const QString kSection = QStringLiteral("options");
constexpr int kBufferSize = 255;

using Cleanup = QString (*)(const QString&);

struct KeyRule {
    const char* key;
    std::optional<QString> Settings::*member;
    Cleanup cleanup;
    const char* message;
};

const KeyRule kKeys[] = {
    {"FTPHost", &Settings::FTPHost, TrimAtNul, "Hostname not found"},
    {"UserName", &Settings::UserName, TrimAtNul, "UserName not found"},
    {"PassWord", &Settings::PassWord, TrimAtNul, "PassWord not found"},
    {"DataPad", &Settings::DataPad, TrimAtNul, "DataPath not found"},
    {"WWWDir", &Settings::WWWDir, TrimAtNul, "WWWDir not found"},
    {"DirUp", &Settings::DirUp, TrimTrailingNuls, "Command DirUp not found"},
    {"WhatsNew", &Settings::WhatsNew, TrimTrailingNuls, "WhatsNew file not found"},
    {"localwhatsnew", &Settings::localwhatsnew, TrimTrailingNuls, "LocalWhatsNewfile not found"},
};

bool IsPasswordKey(const KeyRule& rule) { return rule.member == &Settings::PassWord; }

// Turns the stored password into the password; an unreadable protected value is kept aside.
void TakeStoredPassword(modTolvane& app, const QString& stored)
{
    const auto opened = PasswordProtection::Unprotect(stored, app.paths.KeyFilePath());
    if (opened.text) {
        app.settings.PassWord = opened.text;
        app.settings.unreadableProtectedPassword.reset();
        return;
    }
    app.settings.unreadableProtectedPassword = stored;
    app.dialogs.Message(modTolvane::ProgramTitle,
                        QString("The saved password in %1 cannot be read: %2. It is kept as it is; "
                                "give the password again with Options.")
                            .arg(app.SettingsFilePath(), opened.error));
}

// The value to write for the password key; nullopt when the key line must stay as it is.
std::optional<std::optional<QString>> PasswordToWrite(modTolvane& app)
{
    const Settings& s = app.settings;
    if (!s.PassWord) {
        if (s.unreadableProtectedPassword)
            return std::optional<QString>(*s.unreadableProtectedPassword);
        return std::optional<QString>();
    }
    const auto sealed = PasswordProtection::Protect(*s.PassWord, app.paths.KeyFilePath());
    if (!sealed.text)
        return std::nullopt; // never in the clear: leave whatever the file holds
    return std::optional<QString>(*sealed.text);
}

} // namespace

QString TrimAtNul(const QString& text)
{
    const int p = text.indexOf(QChar(0));
    return p < 0 ? text : text.left(p);
}

QString TrimTrailingNuls(const QString& text)
{
    int n = text.size();
    while (n > 0 && text[n - 1] == QChar(0))
        --n;
    return text.left(n);
}

void LoadSettings(modTolvane& app)
{
    for (const KeyRule& rule : kKeys) {
        const auto read = Profile::GetPrivateProfileString(kSection, rule.key, QString(), kBufferSize,
                                                           app.SettingsFilePath());
        if (read.count == 0) {
            app.dialogs.Message(modTolvane::ProgramTitle, rule.message);
            continue;
        }
        const QString value = rule.cleanup(read.text);
        if (IsPasswordKey(rule))
            TakeStoredPassword(app, value);
        else
            app.settings.*rule.member = value;
    }
}

void SaveSettings(modTolvane& app)
{
    for (const KeyRule& rule : kKeys) {
        std::optional<QString> value = app.settings.*rule.member;
        if (IsPasswordKey(rule)) {
            const auto password = PasswordToWrite(app);
            if (!password)
                continue;
            value = *password;
        }
        Profile::WritePrivateProfileString(kSection, rule.key, value, app.SettingsFilePath());
    }
}
