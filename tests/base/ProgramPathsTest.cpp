// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "Unprivileged.h"
#include "base/ProgramPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {

// Sets or clears one environment variable for the life of a test case.
class EnvironmentValue {
public:
    // The members save the old value before the body changes the variable. nullopt unsets it,
    // which is a different state from setting it to an empty value.
    EnvironmentValue(const char* name, std::optional<QByteArray> value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Puts the saved state back, so a variable that was unset before is unset again and not left
    // empty.
    ~EnvironmentValue()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    QByteArray old_;
    // qgetenv returns an empty array both for an unset and for an empty variable, so the
    // destructor needs this flag to tell them apart.
    bool had_;
};

// Gives the permission bits without the file type, or 0 when stat fails, a value that none of the
// expected modes has.
mode_t ModeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// The writable flag and both data paths come in as arguments, so a case can describe root's
// situation without running as root.
TEST(DataDirFor, BesideAWritableProgramElseInTheDataHome)
{
    // A writable program directory wins over the data home, unless it is a system one such as
    // /usr/bin. /usr/local/bin counts as such with or without a trailing slash, while
    // /usr/local/tolvane/bin does not. A slash at the end of the data home is not doubled:
    // /data/ann/ gives /data/ann/tolvane.
    const struct {
        const char* name;
        QString programDir;
        bool writable;
        QString xdgDataHome, home, expected;
    } cases[] = {
        {"writable-stays-beside-program", "/home/ann/bin", true, "", "/home/ann", "/home/ann/bin"},
        {"writable-ignores-data-home", "/home/ann/bin", true, "/data/ann", "/home/ann",
         "/home/ann/bin"},
        {"unwritable-data-home-unset", "/usr/bin", false, "", "/home/ann",
         "/home/ann/.local/share/tolvane"},
        {"unwritable-data-home-set", "/usr/bin", false, "/data/ann", "/home/ann",
         "/data/ann/tolvane"},
        {"unwritable-data-home-trailing-slash", "/usr/bin", false, "/data/ann/", "/home/ann",
         "/data/ann/tolvane"},
        {"unwritable-home-trailing-slash", "/usr/local/bin", false, "", "/home/ann/",
         "/home/ann/.local/share/tolvane"},
        // Root may write to the system's program directories; its files still do not go there.
        {"writable-usr-bin", "/usr/bin", true, "", "/root", "/root/.local/share/tolvane"},
        {"writable-usr-local-bin", "/usr/local/bin", true, "", "/root",
         "/root/.local/share/tolvane"},
        {"writable-usr-local-bin-trailing-slash", "/usr/local/bin/", true, "/data/root", "/root",
         "/data/root/tolvane"},
        {"writable-bin", "/bin", true, "", "/root", "/root/.local/share/tolvane"},
        {"writable-below-usr-local", "/usr/local/tolvane/bin", true, "", "/root",
         "/usr/local/tolvane/bin"},
        {"writable-opt", "/opt/tolvane", true, "", "/root", "/opt/tolvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DataDirFor(c.programDir, c.writable, c.xdgDataHome, c.home), c.expected);
    }
}

TEST(DataDirFromEnvironment, AsksTheFileSystemWhetherTheProgramDirectoryIsWritable)
{
    QTemporaryDir root;
    // Searchable by the identity the checks below run under, so only each folder's own mode counts.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString open = root.filePath("open"), closed = root.filePath("closed");
    QDir().mkpath(open);
    QDir().mkpath(closed);
    // chmod sets the modes exactly, whatever the umask left of them when mkpath made the folders.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0555), 0);

    // An empty XDG_DATA_HOME must give the same answer as an unset one, and a program directory
    // that does not exist counts as not writable.
    const struct {
        const char* name;
        QString programDir;
        std::optional<QByteArray> xdgDataHome;
        QString expected;
    } cases[] = {
        {"writable-dir", open, "/data/ann", open},
        {"read-only-dir-data-home-set", closed, "/data/ann", "/data/ann/tolvane"},
        {"read-only-dir-data-home-empty", closed, "", "/home/ann/.local/share/tolvane"},
        {"read-only-dir-data-home-unset", closed, std::nullopt, "/home/ann/.local/share/tolvane"},
        {"missing-dir", root.filePath("gone"), std::nullopt, "/home/ann/.local/share/tolvane"},
    };
    const EnvironmentValue home("HOME", QByteArray("/home/ann"));
    // Root may write whatever the mode says, so the 0555 folder would count as writable without
    // this. It comes after the folders are set up, and it ends before root removes them, since
    // locals are destroyed in reverse order.
    const Unprivileged nobody;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so each case starts from the state found before the
        // test.
        const EnvironmentValue dataHome("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(DataDirFromEnvironment(c.programDir), c.expected);
    }
}

TEST(ProgramPaths, StoreAndLogFileFollowTheDataDirectory)
{
    // dataDir stays empty at first, which means that the store and the log go into programDir.
    ProgramPaths paths;
    paths.baseName = "other";
    paths.programDir = "/usr/bin";
    EXPECT_TRUE(paths.DataBesideProgram());
    EXPECT_EQ(paths.StorePath(), "/usr/bin/other.mdb");
    EXPECT_EQ(paths.LogFilePath(), "/usr/bin/other.LOG");

    paths.dataDir = "/home/ann/.local/share/tolvane";
    EXPECT_FALSE(paths.DataBesideProgram());
    EXPECT_EQ(paths.StorePath(), "/home/ann/.local/share/tolvane/other.mdb");
    EXPECT_EQ(paths.LogFilePath(), "/home/ann/.local/share/tolvane/other.LOG");
}

TEST(MakeDataDir, MakesEveryMissingFolderPrivateAndLeavesExistingOnesAlone)
{
    QTemporaryDir root;
    const QString home = root.filePath("home");
    QDir().mkpath(home);
    // Home exists before the call and has a mode other than 0700, so a change to it would show.
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);

    ProgramPaths paths;
    paths.programDir = root.filePath("bin");
    paths.dataDir = home + "/.local/share/tolvane";
    ASSERT_TRUE(paths.MakeDataDir());
    // All three levels are missing before the call, so the parents are checked as well as the last
    // folder.
    for (const QString& made : {home + "/.local", home + "/.local/share", paths.dataDir}) {
        SCOPED_TRACE(made.toStdString());
        EXPECT_EQ(ModeOf(made), 0700u);
    }
    EXPECT_EQ(ModeOf(home), 0755u);

    // Once made, a second start finds it and changes nothing, not even a mode the user chose.
    ASSERT_EQ(::chmod(QFile::encodeName(paths.dataDir).constData(), 0750), 0);
    EXPECT_TRUE(paths.MakeDataDir());
    EXPECT_EQ(ModeOf(paths.dataDir), 0750u);

    // The program's own directory is never made: beside the program there is nothing to do.
    ProgramPaths beside;
    beside.programDir = root.filePath("bin");
    EXPECT_TRUE(beside.MakeDataDir());
    EXPECT_FALSE(QFileInfo::exists(beside.programDir));
}

TEST(MakeDataDir, FailsWhereAFileStandsInTheWay)
{
    QTemporaryDir root;
    // A plain file takes the name of the parent folder, so share/tolvane cannot be made.
    WriteFile(root.filePath("share"), "not a folder");
    ProgramPaths paths;
    paths.programDir = root.filePath("bin");
    paths.dataDir = root.filePath("share/tolvane");
    EXPECT_FALSE(paths.MakeDataDir());
    // The failed call must leave the file as it was, neither removed nor replaced by a folder.
    EXPECT_EQ(ReadFile(root.filePath("share")), QByteArray("not a folder"));
}
