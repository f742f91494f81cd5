#pragma once
#include <QString>
#include <optional>

class modTolvane;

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

    // A protected password that could not be opened: written back unchanged until the user
    // gives a new password, so that it is never silently lost.
    std::optional<QString> unreadableProtectedPassword;
};

// The text up to its first NUL character.
QString TrimAtNul(const QString& text);
// The text without the NUL characters at its end.
QString TrimTrailingNuls(const QString& text);

// Reads the eight keys in order; a missing or empty key shows its message and keeps its value.
void LoadSettings(modTolvane& app);
// Writes the eight keys in order; an unset setting removes its key. Failures are ignored.
void SaveSettings(modTolvane& app);
