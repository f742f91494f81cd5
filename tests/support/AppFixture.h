// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "app/ProgramEnd.h"
#include "base/PauseClock.h"
#include "run/RunObserver.h"
#include "run/RunSite.h"
#include "settings/AppContext.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A program instance on temporary directories: its own program, settings and TEMP folders,
// scripted dialogs, the clock of its pauses and an end-of-program hook that only records.
struct AppFixture {
    QTemporaryDir root;
    ScriptedDialogs dialogs;
    PauseClock clock;
    std::unique_ptr<AppContext> app;
    int endCalls = 0;
    int endStatus = -1; // the exit status of the latest end
    // How the controllers over app end the program: here the end is only counted.
    ProgramEnd end{[this](int status) {
        ++endCalls;
        endStatus = status;
    }};

    explicit AppFixture(QStringList arguments = {}, const QString& baseName = "tolvane");

    QString ProgramDir() const { return root.path() + "/bin"; }
    QString SettingsDir() const { return root.path() + "/config"; }
    QString TempDir() const { return root.path() + "/tmp"; }
    QString Path(const QString& relative) const { return root.path() + "/" + relative; }

    void WriteSettings(const QByteArray& text) const;
    QByteArray ReadSettings() const;

    // What a run or a plan reads of app, as the controller hands it over.
    RunSite RunSiteOfApp() const
    {
        return {app->settings, app->extensions.run, app->StartDir, app->paths.tempDir};
    }
    // For a scan or a run without a controller: an observer that passes every line to app's
    // log (its view and its log file), as the controller does, and asks no run to stop.
    RunObserver& Log();

private:
    std::unique_ptr<RunObserver> log_;
};

// File helpers shared by the tests.
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// size bytes of noise, the same for the same seed.
QByteArray RandomBytes(qsizetype size, quint32 seed);
