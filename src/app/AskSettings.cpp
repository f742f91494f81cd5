// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AskSettings.h"

#include "base/Dialogs.h"
#include "settings/AppContext.h"

namespace {

// Walks a fixed table of questions, offering each setting's current value as the preset and
// storing each answer before the next question is put. Each row ties a prompt to the settings
// member it fills and to the function that trims the answer, so the loop treats all rows alike.
// SaveSettings is reached only when the last row has been answered.
struct Prompt {
    const char* text;
    SettingMember member;
    QString (*cleanup)(const QString&);
    bool masked;
};

const Prompt kPrompts[] = {
    {"What is the hostname?", &Settings::FTPHost, TrimAtNul, false},
    {"What is the username?", &Settings::UserName, TrimAtNul, false},
    {"What is the password?", &Settings::PassWord, TrimAtNul, true},
    {"What is the datapath?", &Settings::DataPad, TrimAtNul, false},
    {"What is the hostname www-directory?", &Settings::WWWDir, TrimAtNul, false},
    {"What is the command to move to a higher directory?", &Settings::DirUp, TrimTrailingNuls,
     false},
    {"What is the location of the 'What's new' page on the server?", &Settings::WhatsNew,
     TrimTrailingNuls, false},
    {"What is the location and name of the Local WhatsNew file?", &Settings::localwhatsnew,
     TrimTrailingNuls, false},
};

} // namespace

void AskSettings(AppContext& app, Dialogs& dialogs)
{
    for (const Prompt& prompt : kPrompts) {
        // The preset is the value as the user wrote it ("~/site" stays "~/site").
        const std::optional<QString> current = WrittenValue(app, prompt.member);
        const QString answer = dialogs.Input(app.paths.baseName, prompt.text,
                                             current.value_or(QString()), prompt.masked);
        // The raw answer is tested, before the cleanup, so clearing a field ends the series
        // instead of storing an empty value.
        if (answer.isEmpty())
            return;
        TakeWrittenValue(app, prompt.member, prompt.cleanup(answer));
        if (prompt.member == &Settings::PassWord)
            app.settings.unreadablePassword.reset();
    }
    SaveSettings(app, dialogs);
}
