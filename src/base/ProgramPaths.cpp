// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ProgramPaths.h"

#include "base/PrivateDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

// Works out the program's file locations from the running executable and the environment.
// FromEnvironment ties the parts together: the executable gives the name and directory, then
// DataDirFromEnvironment tests that directory for write access and leaves the choice to
// DataDirFor, which works from its arguments alone. The variables are read anew at each call, and
// an unset one counts the same as an empty one.
QString ExecutablePath()
{
    const QString running = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!running.isEmpty())
        return running;
    // applicationFilePath needs the application object, so without one the result is empty.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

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

bool IsSystemProgramDirectory(const QString& dir)
{
    static const QStringList kSystemDirs = {
        "/bin",       "/sbin",          "/usr/bin",        "/usr/sbin",
        "/usr/games", "/usr/local/bin", "/usr/local/sbin", "/usr/local/games"};
    // cleanPath drops a trailing slash, so "/usr/bin/" matches too; it compares text only and
    // follows no symbolic links.
    return kSystemDirs.contains(QDir::cleanPath(dir));
}

QString DataDirFor(const QString& programDir, bool programDirWritable, const QString& xdgDataHome,
                   const QString& home)
{
    if (programDirWritable && !IsSystemProgramDirectory(programDir))
        return programDir;
    const QString dataHome = xdgDataHome.isEmpty() ? home + "/.local/share" : xdgDataHome;
    return QDir::cleanPath(dataHome + "/tolvane");
}

namespace {
// Whether this process may create files in dir. The effective user decides, as it does for
// the open() that follows; a read-only file system counts as not writable.
bool IsWritableDirectory(const QString& dir)
{
    // Creating a file in a directory takes search permission as well as write permission, hence
    // both bits.
    return ::faccessat(AT_FDCWD, QFile::encodeName(dir).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}
} // namespace

QString DataDirFromEnvironment(const QString& programDir)
{
    return DataDirFor(programDir, IsWritableDirectory(programDir),
                      qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"));
}

ProgramPaths ProgramPaths::FromEnvironment(const QString& siteName)
{
    const QFileInfo exe(ExecutablePath());
    ProgramPaths paths;
    // Cuts at the last dot only: "tolvane.v2.bin" gives "tolvane.v2".
    paths.baseName = siteName.isEmpty() ? exe.completeBaseName() : siteName;
    paths.programDir = exe.absolutePath();
    // Depends on programDir, so that must be set first.
    paths.dataDir = DataDirFromEnvironment(paths.programDir);
    paths.settingsDir = SettingsDirFromEnvironment();
    paths.tempDir = TempDirFromEnvironment();
    paths.homeDir = qEnvironmentVariable("HOME");
    return paths;
}

// When the data directory is the program's own, the second half is skipped and nothing is created.
bool ProgramPaths::MakeDataDir() const
{
    // Private like the settings directory: the store lists every file of the user's site.
    return DataBesideProgram() || MakePrivateDirectory(DataDir());
}
