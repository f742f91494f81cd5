// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/ProgramPaths.h"

#include <QString>
#include <QStringList>

// What the program was asked to do by its options. Arguments that are not options ("/L" and
// anything else) are left to the program, as the window has always ignored what it does not know.
struct CommandLineChoice {
    enum Mode { Window, Send, Help, Version, UsageError };
    Mode mode = Window;
    QString error;        // for UsageError: what was wrong
    bool dryRun = false;  // --dry-run (with --send): decide and tell, send and change nothing
    bool sendAll = false; // --all (with --send): every listed file counts as changed
    bool quiet = false;   // -q, --quiet (with --send): only the failures and the summary
    // --catch-up (with --send): record every listed file as published as it is now, send nothing
    bool catchUp = false;
    // --verify (with --send): compare the server with the store, forget what differs, send nothing
    bool verify = false;
    // --watch (with --send): after the run, run again whenever the site has changed
    bool watch = false;
    QString site; // --site NAME: the base name in place of the program's; empty if not given
};

CommandLineChoice ParseCommandLine(const QStringList& arguments);

// Why name cannot be a site name, or the empty text when it can. The name becomes the base of
// file names (NAME.ini, NAME.mdb, NAME.LOG), so it must name a file in the directory itself.
QString SiteNameProblem(const QString& name);

QString UsageText(const QString& baseName);
// Which settings file, store and log file this copy of the program uses, and why there.
QString PlacesText(const ProgramPaths& paths);
QString VersionText(const QString& baseName);
