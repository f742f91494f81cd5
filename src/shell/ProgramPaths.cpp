/*
 * Collects the executable's name and directory and the environment's directories into a
 * ProgramPaths, without creating or checking any of them. A variable set to an empty string counts
 * as unset.
 */
#include "shell/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString SettingsDirFromEnvironment()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return qEnvironmentVariable("HOME") + "/.config";
}

QString TempDirFromEnvironment()
{
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return "/tmp";
}

ProgramPaths ProgramPaths::FromEnvironment()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    ProgramPaths paths;
    // Only the last suffix is dropped: "tolvane.beta.bin" gives "tolvane.beta", hence
    // "tolvane.beta.ini".
    paths.baseName = exe.completeBaseName();
    paths.programDir = exe.absolutePath();
    paths.settingsDir = SettingsDirFromEnvironment();
    paths.tempDir = TempDirFromEnvironment();
    paths.homeDir = qEnvironmentVariable("HOME");
    return paths;
}
