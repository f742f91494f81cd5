#pragma once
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
QString VersionText(const QString& baseName);
