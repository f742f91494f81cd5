// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// Where the program finds its files: derived from the executable's own name and place
// and from the environment, so that renaming the executable renames every file.
struct ProgramPaths {
    QString baseName;    // executable file name without extension, normally "tolvane"
    QString programDir;  // directory of the executable
    QString dataDir;     // where the store and the log file live; empty: in programDir
    QString settingsDir; // $XDG_CONFIG_HOME, else $HOME/.config
    QString tempDir;     // $TEMP, else $TMPDIR, else /tmp
    QString homeDir;     // $HOME, for a leading "~/" in DataPad and localwhatsnew; empty: none

    // Reads the running executable (ExecutablePath) and the environment. A site name
    // (--site) takes the place of the executable's name, as a copy of it so named would.
    // Changes nothing on disk: MakeDataDir does that.
    static ProgramPaths FromEnvironment(const QString& siteName = QString());

    // Creates dataDir, and every missing folder above it, with mode 0700 when it lies outside
    // the program's directory and does not exist yet. A folder that exists keeps its mode.
    // False when it cannot be made; the store and the log file then report or drop as usual.
    bool MakeDataDir() const;

    QString DataDir() const { return dataDir.isEmpty() ? programDir : dataDir; }
    bool DataBesideProgram() const { return DataDir() == programDir; }

    QString IniFileName() const { return baseName + ".ini"; }
    QString SettingsFilePath() const { return settingsDir + "/" + IniFileName(); }
    QString KeyFilePath() const { return settingsDir + "/" + baseName + ".key"; }
    QString StorePath() const { return DataDir() + "/" + baseName + ".mdb"; }
    QString LogFilePath() const { return DataDir() + "/" + baseName + ".LOG"; }
};

// The running program's own file, as the kernel names it. A symbolic link the program was
// started through is resolved: a link under another name is the program itself, so its name
// gives no file name and no text. (A copy or a hard link under another name is a program of that
// name.) Needs no QCoreApplication.
QString ExecutablePath();

// The settings directory as the environment gives it.
QString SettingsDirFromEnvironment();
// The TEMP directory as the environment gives it.
QString TempDirFromEnvironment();

// Whether dir is one of the directories where the system and its packages put programs
// (/usr/bin, /usr/local/bin, ...): no place for a user's files, whoever may write there.
bool IsSystemProgramDirectory(const QString& dir);
// Where the store and the log file live. A program whose directory the user may write to (a
// copy in the user's own folder, the build tree) keeps them beside itself. An installed one
// cannot, or must not (root may write to /usr/bin, but files there belong to the packages), so
// it keeps them in <data home>/tolvane, the data home being xdgDataHome or, when that is
// empty, <home>/.local/share.
QString DataDirFor(const QString& programDir, bool programDirWritable, const QString& xdgDataHome,
                   const QString& home);
// DataDirFor with the program directory's writability (for this process's effective user) and
// $XDG_DATA_HOME and $HOME from the environment.
QString DataDirFromEnvironment(const QString& programDir);
