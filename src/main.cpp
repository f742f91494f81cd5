// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controller.h"
#include "app/ProgramEnd.h"
#include "base/Dialogs.h"
#include "base/ExitStatus.h"
#include "base/PauseClock.h"
#include "base/ProgramPaths.h"
#include "base/QtMessages.h"
#include "cli/CommandLine.h"
#include "cli/SendCommand.h"
#include "run/Pacer.h"
#include "settings/AppContext.h"
#include "window/WindowEntry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <clocale>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// The window's module: beside the program (the build tree), or where the package puts it.
QStringList WindowModuleCandidates()
{
    const QString programDir = QFileInfo(ExecutablePath()).absolutePath();
    return {programDir + "/" + kWindowModuleName,
            programDir + "/" TOLVANE_MODULE_DIR_FROM_BIN "/" + kWindowModuleName,
            TOLVANE_MODULE_DIR "/" + QString(kWindowModuleName)};
}

int OpenWindow(int& argc, char** argv, const QStringList& arguments, const QString& site,
               const QString& baseName)
{
    QString why;
    for (const QString& candidate : WindowModuleCandidates()) {
        if (!QFileInfo::exists(candidate))
            continue;
        void* module = ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_GLOBAL);
        if (!module) {
            why = QString::fromLocal8Bit(::dlerror());
            continue;
        }
        if (auto entry = reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntryName)))
            return entry(argc, argv, arguments, site);
        why = candidate + " has no window in it";
    }
    QTextStream(stderr) << baseName << ": the window cannot be opened: "
                        << (why.isEmpty() ? QString(kWindowModuleName) + " is not installed" : why)
                        << "; to publish without a window, start " << baseName << " --send\n";
    return kSendFailed;
}

int Publish(int& argc, char** argv, const QStringList& arguments, const CommandLineChoice& choice)
{
    // Standard error carries the program's own messages only: cron mails whatever it finds
    // there.
    QtMessages::KeepOffStandardError();
    QCoreApplication core(argc, argv);
    // Dates and times follow the user's regional settings (LC_TIME).
    std::setlocale(LC_ALL, "");
    const ProgramPaths paths = ProgramPaths::FromEnvironment(choice.site);
    paths.MakeDataDir();

    StderrDialogs dialogs;
    AppContext app(paths, arguments);
    PauseClock clock;
    clock.scale = PauseScaleFromEnvironment();
    ProgramEnd end;
    Controller controller(app, dialogs, clock, end);
    // The lines go to standard output in place of the list nobody sees; a terminal on
    // standard error also gets the progress line, a pipe or cron's mail never does.
    StdoutView view(::isatty(STDERR_FILENO) ? STDERR_FILENO : -1, choice.quiet);
    app.SetView(&view);
    return RunSendCommand(app, controller, choice);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The name of the running file, not the one it was started by: every text and every file
    // name follows the one name.
    const QString baseName = QFileInfo(ExecutablePath()).completeBaseName();

    const CommandLineChoice choice = ParseCommandLine(arguments);
    switch (choice.mode) {
    case CommandLineChoice::Help: {
        // Only to learn where the program itself lies; nothing is shown and nothing is made.
        QCoreApplication core(argc, argv);
        QTextStream(stdout) << UsageText(baseName)
                            << PlacesText(ProgramPaths::FromEnvironment(choice.site));
        return 0;
    }
    case CommandLineChoice::Version:
        QTextStream(stdout) << VersionText(baseName);
        return 0;
    case CommandLineChoice::UsageError:
        // One line for what was wrong and where to read more; the whole help is one option away.
        QTextStream(stderr) << baseName << ": " << choice.error << "\nTry '" << baseName
                            << " --help'.\n";
        return kUsageError;
    case CommandLineChoice::Send:
        return Publish(argc, argv, arguments, choice);
    case CommandLineChoice::Window:
        break;
    }
    return OpenWindow(argc, argv, arguments, choice.site, baseName);
}
