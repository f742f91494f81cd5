/*
 * Turns the options into a single mode and builds the texts for help and version. Nothing here
 * prints or exits: the caller gets a mode or a string and acts on it. Parsing stops at the first
 * error, and a word without a leading dash is passed over.
 */
#include "shell/CommandLine.h"

CommandLineChoice ParseCommandLine(const QStringList& arguments)
{
    CommandLineChoice choice;
    for (const QString& argument : arguments) {
        CommandLineChoice::Mode wanted;
        // Options match whole words only, so "--send=1" falls through to the dash test and is
        // reported as unknown.
        if (argument == "--send")
            wanted = CommandLineChoice::Send;
        else if (argument == "--help" || argument == "-h")
            wanted = CommandLineChoice::Help;
        else if (argument == "--version")
            wanted = CommandLineChoice::Version;
        else if (argument.startsWith('-'))
            return {CommandLineChoice::UsageError, QString("unknown option '%1'").arg(argument)};
        else
            continue;
        // Window doubles as "nothing chosen yet". Repeating an option is harmless: "--send --send"
        // stays Send, while "--send --help" finds Send already set and gives UsageError.
        if (choice.mode != CommandLineChoice::Window && choice.mode != wanted)
            return {CommandLineChoice::UsageError, "--send, --help and --version exclude each other"};
        choice.mode = wanted;
    }
    return choice;
}

QString UsageText(const QString& baseName)
{
    // A single arg() call fills every %1, the store and log file names included.
    return QString("Usage: %1 [/L]            open the window\n"
                   "       %1 --send [/L]     publish the changed files without a window\n"
                   "       %1 --help | --version\n"
                   "\n"
                   "/L appends every activity line to the log file.\n"
                   "Exit status of --send: 0 all changes uploaded (or none), 1 store, login or\n"
                   "upload failed, 2 usage error.\n"
                   "\n"
                   "The store (%1.mdb) and the log file (%1.LOG) are kept beside the program\n"
                   "when its directory is writable, else in $XDG_DATA_HOME/tolvane\n"
                   "(~/.local/share/tolvane when XDG_DATA_HOME is unset).\n")
        .arg(baseName);
}

QString PlacesText(const ProgramPaths& paths)
{
    const QString why = paths.DataBesideProgram()
                            ? QString("beside the program: %1 is writable").arg(paths.programDir)
                            : QString("%1 is not writable").arg(paths.programDir);
    // All four texts go in through one arg() call, so a path that itself holds "%2" is inserted as
    // it is; chained calls would substitute inside it.
    return QString("\n"
                   "This copy uses:\n"
                   "  settings file  %1\n"
                   "  store          %2\n"
                   "  log file       %3\n"
                   "  (%4)\n")
        .arg(paths.SettingsFilePath(), paths.StorePath(), paths.LogFilePath(), why);
}

QString VersionText(const QString& baseName)
{
    return QString("%1 (Tolvane) %2\n").arg(baseName, TOLVANE_VERSION);
}
