#include "cli/CommandLine.h"
#include "base/Dialogs.h"
#include "base/ProgramPaths.h"
#include "window/QtDialogs.h"
#include "base/QtMessages.h"
#include "cli/SendCommand.h"
#include "window/MainWindow.h"
#include "settings/AppContext.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextStream>
#include <clocale>
#include <cstdio>
#include <unistd.h>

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
        QTextStream(stderr) << baseName << ": " << choice.error << "\n" << UsageText(baseName);
        return kUsageError;
    case CommandLineChoice::Send:
        // No window is shown, so no display is needed (cron has none), and standard error
        // carries the program's own messages only: cron mails whatever it finds there.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QtMessages::KeepOffStandardError();
        break;
    case CommandLineChoice::Window:
        QtMessages::HoldWhileStarting(
            baseName + ": the window cannot be opened, no display can be reached; to publish "
                       "without a window, start " + baseName + " --send",
            kSendFailed);
        break;
    }

    QApplication qapp(argc, argv);
    if (choice.mode == CommandLineChoice::Window)
        QtMessages::ReleaseHeld();
    // Dates and times follow the user's regional settings (LC_TIME).
    std::setlocale(LC_ALL, "");

    const ProgramPaths paths = ProgramPaths::FromEnvironment(choice.site);
    paths.MakeDataDir();

    if (choice.mode == CommandLineChoice::Send) {
        StderrDialogs dialogs;
        AppContext app(paths, arguments, dialogs);
        MainWindow window(app);
        // The lines go to standard output in place of the list nobody sees; a terminal on
        // standard error also gets the progress line, a pipe or cron's mail never does.
        StdoutView view(::isatty(STDERR_FILENO) ? STDERR_FILENO : -1);
        app.SetView(&view);
        return RunSendOption(app, window, choice);
    }

    QtDialogs dialogs;
    AppContext app(paths, arguments, dialogs);
    MainWindow window(app);
    dialogs.SetParent(&window);
    window.Load();
    window.show();
    return qapp.exec();
}
