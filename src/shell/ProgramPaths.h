#pragma once
#include <QString>

// Where the program finds its files: derived from the executable's own name and place
// and from the environment, so that renaming the executable renames every file.
struct ProgramPaths {
    QString baseName;    // executable file name without extension, normally "tolvane"
    QString programDir;  // directory of the executable: the store and the log file live here
    QString settingsDir; // $XDG_CONFIG_HOME, else $HOME/.config
    QString tempDir;     // $TEMP, else $TMPDIR, else /tmp
    QString homeDir;     // $HOME, for a leading "~/" in DataPad and localwhatsnew; empty: none

    // Reads the running executable and the environment; needs a QCoreApplication.
    static ProgramPaths FromEnvironment();

    QString IniFileName() const { return baseName + ".ini"; }
    QString SettingsFilePath() const { return settingsDir + "/" + IniFileName(); }
    QString KeyFilePath() const { return settingsDir + "/" + baseName + ".key"; }
    QString StorePath() const { return programDir + "/" + baseName + ".mdb"; }
    QString LogFilePath() const { return programDir + "/" + baseName + ".LOG"; }
};

// The settings directory as the environment gives it.
QString SettingsDirFromEnvironment();
// The TEMP directory as the environment gives it.
QString TempDirFromEnvironment();
