// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

namespace {

// Starts from a fresh choice, so the options read before the mistake are dropped: after "--dry-run
// --bogus" the result has dryRun false, mode UsageError and the message.
CommandLineChoice Usage(const QString& error)
{
    CommandLineChoice choice;
    choice.mode = CommandLineChoice::UsageError;
    choice.error = error;
    return choice;
}

} // namespace

// The tests run in order and the first that fails gives the message, so a name with two faults
// reports one. Callers take an empty result as approval, so each refusal must return some text.
QString SiteNameProblem(const QString& name)
{
    // "--site=" with nothing after it ends here; without this test the files would be called
    // ".ini", ".mdb" and ".LOG".
    if (name.isEmpty())
        return "the site name is empty";
    // A slash would lead the file names into another directory.
    if (name.contains('/'))
        return QString("the site name '%1' holds a '/'").arg(name);
    // This refuses "." and ".." too, along with names whose files would be hidden.
    if (name.startsWith('.'))
        return QString("the site name '%1' begins with a dot").arg(name);
    // System calls end a file name at the first NUL, so the file opened would not be the one
    // named. The message leaves the name out, unlike the two above.
    if (name.contains(QChar(0)))
        return "the site name holds a NUL character";
    return QString();
}

// Works in two stages. The loop reads each argument and returns at the first one that is wrong by
// itself; the checks on combinations wait until it has ended, so "--dry-run --send" and "--send
// --dry-run" mean the same.
CommandLineChoice ParseCommandLine(const QStringList& arguments)
{
    CommandLineChoice choice;
    // Tells a first --site from a repeated one: without it the first name would be compared with
    // the still empty choice.site and refused.
    bool siteGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--dry-run") {
            choice.dryRun = true;
            continue;
        }
        if (argument == "--all") {
            choice.sendAll = true;
            continue;
        }
        if (argument == "--catch-up") {
            choice.catchUp = true;
            continue;
        }
        if (argument == "--verify") {
            choice.verify = true;
            continue;
        }
        if (argument == "--watch") {
            choice.watch = true;
            continue;
        }
        if (argument == "-q" || argument == "--quiet") {
            choice.quiet = true;
            continue;
        }
        // The "=" belongs to the prefix, so that "--sitemap" is not read as a site but falls
        // through to the unknown options.
        if (argument == "--site" || argument.startsWith("--site=")) {
            QString name;
            if (argument == "--site") {
                // A following option is no name: "--site --send" lacks one.
                if (i + 1 >= arguments.size() || arguments[i + 1].startsWith('-'))
                    return Usage("--site needs a NAME");
                // Moving i on consumes the name, which the loop would otherwise read as an
                // argument of its own. In "--site blog --send" i goes from 0 to 1 here, and the
                // loop continues at 2 with "--send".
                name = arguments[++i];
            } else {
                // 7 is the length of "--site=", so "--site=blog" yields "blog". A name with a
                // leading dash can be given in this form alone.
                name = argument.mid(7);
            }
            // Repeating the same name is harmless and passes; only a different second name is
            // refused.
            if (siteGiven && name != choice.site)
                return Usage("--site is given twice");
            if (const QString problem = SiteNameProblem(name); !problem.isEmpty())
                return Usage(problem);
            choice.site = name;
            siteGiven = true;
            continue;
        }
        // Has no initial value: each branch below sets it, returns or continues, so it is set
        // whenever the check after them reads it.
        CommandLineChoice::Mode wanted;
        // The test for a leading dash must follow the known options, or it would refuse them. What
        // has no dash, such as "/L", is skipped.
        if (argument == "--send")
            wanted = CommandLineChoice::Send;
        else if (argument == "--help" || argument == "-h")
            wanted = CommandLineChoice::Help;
        else if (argument == "--version")
            wanted = CommandLineChoice::Version;
        else if (argument.startsWith('-'))
            return Usage(QString("unknown option '%1'").arg(argument));
        else
            continue;
        // Window is the default and here means that no mode was chosen yet. "--send --send"
        // passes, while "--help --version" stops at the second option.
        if (choice.mode != CommandLineChoice::Window && choice.mode != wanted)
            return Usage("--send, --help and --version exclude each other");
        choice.mode = wanted;
    }
    // Only the Window mode is refused, so "--dry-run --help" still gives the help. When several of
    // the three are set, the message names the first in the order tested.
    if ((choice.dryRun || choice.sendAll || choice.catchUp) &&
        choice.mode == CommandLineChoice::Window)
        return Usage(choice.dryRun    ? "--dry-run goes with --send"
                     : choice.sendAll ? "--all goes with --send"
                                      : "--catch-up goes with --send");
    if (choice.quiet && choice.mode == CommandLineChoice::Window)
        return Usage("--quiet goes with --send");
    if (choice.verify && choice.mode == CommandLineChoice::Window)
        return Usage("--verify goes with --send");
    // --quiet is absent from this list because it combines with --verify.
    if (choice.verify && (choice.dryRun || choice.sendAll || choice.catchUp || choice.watch))
        return Usage("--verify goes with neither --dry-run, --all, --catch-up nor --watch");
    // Stricter than the checks above: "--watch --help" is refused, whereas "--quiet --help"
    // passes.
    if (choice.watch && choice.mode != CommandLineChoice::Send)
        return Usage("--watch goes with --send");
    // --all may go with --watch: RunSendCommand clears sendAll after the first run, so later runs
    // send only what changed.
    if (choice.watch && (choice.dryRun || choice.catchUp))
        return Usage(choice.dryRun ? "--watch and --dry-run exclude each other"
                                   : "--watch and --catch-up exclude each other");
    return choice;
}

// One arg call fills every %1 in the text. A literal percent sign followed by a digit would be
// taken for a placeholder too.
QString UsageText(const QString& baseName)
{
    return QString("Usage: %1 [--site NAME] [/L]                      open the window\n"
                   "       %1 --send [--dry-run] [--all] [--catch-up] [--watch] [--quiet]\n"
                   "              [--site NAME] [/L]\n"
                   "                                   publish the changed files without a window\n"
                   "       %1 --send --verify [--quiet] [--site NAME] [/L]\n"
                   "                                   check the server against the store\n"
                   "       %1 --help | --version\n"
                   "\n"
                   "  --send       open the store, log in, upload what changed, log out\n"
                   "  --dry-run    with --send: scan and decide, then print each directory it\n"
                   "               would create, each file it would upload and the entries the\n"
                   "               what's-new page would gain; connects to nothing and changes\n"
                   "               neither the store, the template nor the settings file\n"
                   "  --all        with --send: upload every listed file, changed or not\n"
                   "  --catch-up   with --send: record every listed file as published as it is\n"
                   "               now, without connecting and without touching the page (for a\n"
                   "               site that is on the server already); with --dry-run it lists\n"
                   "               what it would record\n"
                   "  --verify     with --send: list the site's directories on the server and\n"
                   "               compare every file the store counts as published; print each\n"
                   "               one that is missing or has another size, forget it in the\n"
                   "               store so that the next run sends it again, upload nothing;\n"
                   "               exit status 1 when any differs\n"
                   "  --watch      with --send: after the run, watch the site and run again each\n"
                   "               time it has been quiet for [run] WatchQuiet= seconds (2) after\n"
                   "               a change, until SIGINT or SIGTERM\n"
                   "  -q, --quiet  with --send: print only the failures and the summary\n"
                   "  --site NAME  use NAME.ini, NAME.mdb and NAME.LOG instead of the program's\n"
                   "               own name, as a copy of the program named NAME would\n"
                   "  /L           append every activity line to the log file %1.LOG (where, see\n"
                   "               below)\n"
                   "\n"
                   "With [run] Pacing=confirmed in the settings file, uploads follow each other\n"
                   "as soon as the server confirms them, and --send does not log in when nothing\n"
                   "changed. On a terminal --send shows a progress line on standard error.\n"
                   "[run] Compare=content skips files whose content did not change however their\n"
                   "time moved; DeleteRemoved=yes deletes on the server the files removed here;\n"
                   "Replace=safe uploads to a temporary name and renames it over the old file.\n"
                   "\n"
                   "Exit status of --send: 0 all changes uploaded (or none), 1 anything failed\n"
                   "(store, settings, login, a directory or name not listed, an upload, the page;\n"
                   "each is named on standard error), 2 usage error.\n"
                   "\n"
                   "The store (%1.mdb) and the log file (%1.LOG) are kept beside the program\n"
                   "when its directory is writable and not a system one such as /usr/bin, else\n"
                   "in $XDG_DATA_HOME/tolvane (~/.local/share/tolvane when XDG_DATA_HOME is\n"
                   "unset).\n")
        .arg(baseName);
}

QString PlacesText(const ProgramPaths& paths)
{
    // The order matters: the last reason is right only once the data is known not to be beside the
    // program and the directory is not a system one.
    const QString why = paths.DataBesideProgram()
                            ? QString("beside the program: %1 is writable").arg(paths.programDir)
                        : IsSystemProgramDirectory(paths.programDir)
                            ? QString("%1 holds installed programs").arg(paths.programDir)
                            : QString("%1 is not writable").arg(paths.programDir);
    // All four values go into a single arg call, which replaces them in one pass. With chained
    // calls, a path containing "%2" would itself be filled in by the next value.
    return QString("\n"
                   "This copy uses:\n"
                   "  settings file  %1\n"
                   "  store          %2\n"
                   "  log file       %3\n"
                   "  (%4)\n")
        .arg(paths.SettingsFilePath(), paths.StorePath(), paths.LogFilePath(), why);
}

// Here too one call takes both values, so a base name containing "%2" is printed unchanged.
QString VersionText(const QString& baseName)
{
    return QString("%1 (Tolvane) %2\n").arg(baseName, TOLVANE_VERSION);
}
