// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "cli/CommandLine.h"
#include "base/ProgramPaths.h"

#include <gtest/gtest.h>

// Checks how the program's arguments become a CommandLineChoice and how the chosen site then names
// the files in use. ParseCommandLine yields a mode, flags, a site name and an error text, and
// SiteNameProblem tells why a name is refused. ProgramPaths turns the name into paths, while
// UsageText, VersionText and PlacesText word the result for the user.
TEST(ParseCommandLine, ChoosesTheModeFromTheOptions)
{
    using M = CommandLineChoice;
    // Words without a leading dash, such as /L, leave the mode alone, but an unknown option is an
    // error. --dry-run, --all, --quiet and --watch need --send, and --watch goes with neither
    // --dry-run nor --catch-up. In "--site --send" the name is missing; --send is not taken as the
    // name.
    const struct {
        const char* name;
        QStringList arguments;
        CommandLineChoice::Mode mode;
    } cases[] = {
        {"no-arguments-open-the-window", {}, M::Window},
        {"log-switch-is-not-an-option", {"/L"}, M::Window},
        {"other-words-are-ignored", {"anything", "/l"}, M::Window},
        {"send", {"--send"}, M::Send},
        {"send-with-log-switch", {"/L", "--send"}, M::Send},
        {"send-twice", {"--send", "--send"}, M::Send},
        {"help", {"--help"}, M::Help},
        {"short-help", {"-h"}, M::Help},
        {"version", {"--version"}, M::Version},
        {"unknown-long-option", {"--sned"}, M::UsageError},
        {"unknown-short-option", {"-x"}, M::UsageError},
        {"send-and-help", {"--send", "--help"}, M::UsageError},
        {"option-with-value", {"--send=yes"}, M::UsageError},
        {"dry-run", {"--send", "--dry-run"}, M::Send},
        {"all", {"--all", "--send"}, M::Send},
        {"dry-run-without-send", {"--dry-run"}, M::UsageError},
        {"all-without-send", {"--all", "/L"}, M::UsageError},
        {"quiet", {"--send", "-q"}, M::Send},
        {"long-quiet", {"--quiet", "--send"}, M::Send},
        {"quiet-without-send", {"--quiet"}, M::UsageError},
        {"watch", {"--send", "--watch"}, M::Send},
        {"watch-without-send", {"--watch"}, M::UsageError},
        {"watch-with-dry-run", {"--send", "--watch", "--dry-run"}, M::UsageError},
        {"watch-with-catch-up", {"--send", "--catch-up", "--watch"}, M::UsageError},
        {"site-for-the-window", {"--site", "club"}, M::Window},
        {"site-for-send", {"--send", "--site=club"}, M::Send},
        {"site-without-name", {"--send", "--site"}, M::UsageError},
        {"site-followed-by-option", {"--site", "--send"}, M::UsageError},
        {"site-empty", {"--site="}, M::UsageError},
        {"site-with-slash", {"--site", "../club"}, M::UsageError},
        {"site-with-dot", {"--site", ".club"}, M::UsageError},
        {"site-twice-differently", {"--site", "a", "--site", "b"}, M::UsageError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLineChoice choice = ParseCommandLine(c.arguments);
        EXPECT_EQ(choice.mode, c.mode) << c.name;
        // The error text must be filled exactly when the mode is UsageError, so either one tells a
        // caller that parsing failed.
        EXPECT_EQ(choice.error.isEmpty(), c.mode != M::UsageError) << c.name;
    }
}

TEST(ParseCommandLine, TakesTheFlagsAndTheSiteName)
{
    const CommandLineChoice plain = ParseCommandLine({"--send", "/L"});
    EXPECT_FALSE(plain.dryRun);
    EXPECT_FALSE(plain.sendAll);
    EXPECT_FALSE(plain.catchUp);
    EXPECT_TRUE(plain.site.isEmpty());
    EXPECT_TRUE(ParseCommandLine({"--send", "--catch-up"}).catchUp);
    // --catch-up needs --send as well, and the error has to name the option that was given without
    // it.
    const CommandLineChoice alone = ParseCommandLine({"--catch-up"});
    EXPECT_EQ(alone.mode, CommandLineChoice::UsageError);
    EXPECT_TRUE(alone.error.contains("--catch-up")) << alone.error.toStdString();

    const CommandLineChoice all =
        ParseCommandLine({"--dry-run", "--send", "--all", "--site", "club"});
    EXPECT_TRUE(all.dryRun);
    EXPECT_TRUE(all.sendAll);
    EXPECT_EQ(all.site, QString("club"));
    // A repeated site is accepted when both names are equal, whether written with an equals sign
    // or as the next argument. Two different names are a usage error.
    EXPECT_EQ(ParseCommandLine({"--site=my site.v2", "--site", "my site.v2"}).site,
              QString("my site.v2"));

    // problem is a piece of text that the answer must contain, and an empty one means the name is
    // accepted. A dot matters only at the start: "my site.v2" passes, ".hidden" and ".." do not.
    const struct {
        const char* name;
        QString site;
        const char* problem;
    } names[] = {
        {"plain", "club", ""},
        {"blank-and-dots-inside", "my site.v2", ""},
        {"empty", "", "empty"},
        {"slash", "a/b", "'/'"},
        {"leading-dot", ".hidden", "dot"},
        {"dot-dot", "..", "dot"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        const QString problem = SiteNameProblem(n.site);
        // An accepted name needs its own check: every string contains the empty string, so the
        // test below would pass even if a problem were reported.
        if (*n.problem == '\0')
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(n.problem)) << problem.toStdString();
    }
}

TEST(ParseCommandLine, UsageErrorNamesTheOption)
{
    EXPECT_TRUE(ParseCommandLine({"--frobnicate"}).error.contains("--frobnicate"));
    // "--site NAME" is looked for with its placeholder, so the help has to show that this option
    // takes a value.
    for (const char* option :
         {"--send", "--dry-run", "--all", "--catch-up", "--verify", "--site NAME", "/L"})
        EXPECT_TRUE(UsageText("tolvane").contains(option)) << option;
    EXPECT_TRUE(VersionText("tolvane").contains(TOLVANE_VERSION));
}

TEST(ParseCommandLine, SiteNameTakesThePlaceOfTheProgramsName)
{
    // Without a site the base name is that of the running program, here the test binary, so
    // renaming that binary breaks the next check.
    const ProgramPaths own = ProgramPaths::FromEnvironment();
    EXPECT_EQ(own.baseName, QString("tests_cli"));
    // The site replaces the base name and nothing else: the directories are those of the program
    // itself.
    const ProgramPaths club = ProgramPaths::FromEnvironment("club");
    EXPECT_EQ(club.baseName, QString("club"));
    EXPECT_EQ(club.programDir, own.programDir);
    EXPECT_EQ(club.IniFileName(), QString("club.ini"));
    EXPECT_EQ(club.SettingsFilePath(), own.settingsDir + "/club.ini");
    EXPECT_EQ(club.KeyFilePath(), own.settingsDir + "/club.key");
    // Expects the data beside the program, so the tests must run from a writable directory that is
    // not one of the system's program directories.
    EXPECT_EQ(club.StorePath(), own.programDir + "/club.mdb");
    EXPECT_EQ(club.LogFilePath(), own.programDir + "/club.LOG");
}

TEST(PlacesText, NamesTheFilesInUseAndWhyThere)
{
    ProgramPaths paths;
    paths.baseName = "tolvane";
    paths.settingsDir = "/home/ann/.config";
    // The reason shown depends on both directories. An empty dataDir means beside the program; a
    // set one is explained by programDir, as not writable for /home/ann/bin and as holding
    // installed programs for /usr/bin. Each expected entry is a fragment that may stand anywhere
    // in the text.
    const struct {
        const char* name;
        QString programDir, dataDir;
        QStringList expected;
    } cases[] = {
        {"beside-program",
         "/home/ann/bin",
         "",
         {"/home/ann/.config/tolvane.ini", "/home/ann/bin/tolvane.mdb", "/home/ann/bin/tolvane.LOG",
          "beside the program: /home/ann/bin is writable"}},
        {"data-home-unwritable",
         "/home/ann/bin",
         "/home/ann/.local/share/tolvane",
         {"/home/ann/.config/tolvane.ini", "/home/ann/.local/share/tolvane/tolvane.mdb",
          "/home/ann/.local/share/tolvane/tolvane.LOG", "(/home/ann/bin is not writable)"}},
        {"data-home-installed",
         "/usr/bin",
         "/home/ann/.local/share/tolvane",
         {"/home/ann/.local/share/tolvane/tolvane.mdb", "(/usr/bin holds installed programs)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are set on every pass, because paths is shared by the cases and would
        // otherwise carry over the last one's directories.
        paths.programDir = c.programDir;
        paths.dataDir = c.dataDir;
        const QString text = PlacesText(paths);
        for (const QString& part : c.expected)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    }
    // The file names follow the program name passed in, but the folder in the data home stays
    // tolvane: "other" gives other.mdb in $XDG_DATA_HOME/tolvane.
    EXPECT_TRUE(UsageText("other").contains("other.mdb"));
    EXPECT_TRUE(UsageText("other").contains("$XDG_DATA_HOME/tolvane"));
    // /L names its file, not "beside the program", which an installed program is not.
    EXPECT_TRUE(UsageText("other").contains(
        "/L           append every activity line to the log file other.LOG"));
    EXPECT_FALSE(UsageText("other").contains("log file beside the program"));
}
