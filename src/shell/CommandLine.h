#pragma once
#include "shell/ProgramPaths.h"

#include <QString>
#include <QStringList>

// What the program was asked to do by its options. Arguments that are not options ("/L" and
// anything else) are left to the program, as the window has always ignored what it does not know.
struct CommandLineChoice {
    enum Mode { Window, Send, Help, Version, UsageError };
    Mode mode = Window;
    QString error; // for UsageError: what was wrong
};

CommandLineChoice ParseCommandLine(const QStringList& arguments);

QString UsageText(const QString& baseName);
// Which settings file, store and log file this copy of the program uses, and why there.
QString PlacesText(const ProgramPaths& paths);
QString VersionText(const QString& baseName);
