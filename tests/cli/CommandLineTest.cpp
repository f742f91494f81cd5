#include "QtPrinters.h"
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

TEST(ParseCommandLine, ChoosesTheModeFromTheOptions)
{
    using M = CommandLineChoice;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLineChoice choice = ParseCommandLine(c.arguments);
        EXPECT_EQ(choice.mode, c.mode) << c.name;
        EXPECT_EQ(choice.error.isEmpty(), c.mode != M::UsageError) << c.name;
    }
}

TEST(ParseCommandLine, UsageErrorNamesTheOption)
{
    EXPECT_TRUE(ParseCommandLine({"--frobnicate"}).error.contains("--frobnicate"));
    EXPECT_TRUE(UsageText("tolvane").contains("--send"));
    EXPECT_TRUE(VersionText("tolvane").contains(TOLVANE_VERSION));
}

TEST(PlacesText, NamesTheFilesInUseAndWhyThere)
{
    ProgramPaths paths;
    paths.baseName = "tolvane";
    paths.programDir = "/usr/bin";
    paths.settingsDir = "/home/ann/.config";
    const struct {
        const char* name;
        QString dataDir;
        QStringList expected;
    } cases[] = {
        {"beside-program", "",
         {"/home/ann/.config/tolvane.ini", "/usr/bin/tolvane.mdb", "/usr/bin/tolvane.LOG",
          "beside the program: /usr/bin is writable"}},
        {"data-home", "/home/ann/.local/share/tolvane",
         {"/home/ann/.config/tolvane.ini", "/home/ann/.local/share/tolvane/tolvane.mdb",
          "/home/ann/.local/share/tolvane/tolvane.LOG", "/usr/bin is not writable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paths.dataDir = c.dataDir;
        const QString text = PlacesText(paths);
        for (const QString& part : c.expected)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_TRUE(UsageText("other").contains("other.mdb"));
    EXPECT_TRUE(UsageText("other").contains("$XDG_DATA_HOME/tolvane"));
}
