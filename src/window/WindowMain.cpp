// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/WindowEntry.h"

#include "app/Controller.h"
#include "app/ProgramEnd.h"
#include "base/ExitStatus.h"
#include "base/PauseClock.h"
#include "base/ProgramPaths.h"
#include "base/QtMessages.h"
#include "settings/AppContext.h"
#include "window/MainWindow.h"
#include "window/QtDialogs.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

// Runs the window from Qt's start to the end of its event loop and returns the loop's exit code.
// The C linkage keeps the symbol's name unmangled, so it can be looked up by the text in
// kWindowEntryName. The objects live on this stack frame and are built in order of need, so the
// window goes first at the end, before the controller and context behind it.
extern "C" __attribute__((visibility("default"))) int
TolvaneOpenWindow(int& argc, char** argv, const QStringList& arguments, const QString& site)
{
    const QString baseName = QFileInfo(ExecutablePath()).completeBaseName();
    // QApplication ends the process itself when it finds no display, so the message and exit
    // status must be handed over before it is constructed.
    QtMessages::HoldWhileStarting(
        baseName +
            ": the window cannot be opened, no display can be reached; to publish "
            "without a window, start " +
            baseName + " --send",
        kSendFailed);
    QApplication qapp(argc, argv);
    QtMessages::ReleaseHeld();
    const ProgramPaths paths = ProgramPaths::FromEnvironment(site);
    // Dates and times follow the user's regional settings (LC_TIME).
    std::setlocale(LC_ALL, "");
    paths.MakeDataDir();

    // The window's own texts in the user's language, where a translation is installed.
    QTranslator translator;
    const QString translations =
        QFileInfo(ExecutablePath()).absolutePath() + "/" TOLVANE_TRANSLATIONS_DIR_FROM_BIN;
    // Installing does not pass ownership, so the translator has to live until exec returns.
    if (translator.load(QLocale(), "tolvane", "_", translations))
        QCoreApplication::installTranslator(&translator);

    QtDialogs dialogs;
    AppContext app(paths, arguments);
    PauseClock clock;
    ProgramEnd end;
    Controller controller(app, dialogs, clock, end);
    MainWindow window(controller);
    // The controller needs the dialogs before the window exists, so their parent is set
    // afterwards.
    dialogs.SetParent(&window);
    window.Load();
    window.show();
    return qapp.exec();
}
