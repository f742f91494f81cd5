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
#include <utility>
#include <vector>

// For a run without a controller: an observer that passes every line to the program's log
// (its view and its log file), as the controller does, asks no run to stop, and notes the
// forms of settings the run says it works with, which it leaves to the test.
class AppLog : public RunObserver {
public:
    explicit AppLog(AppContext& app) : app_(app) {}
    void RunStarted() override {}
    bool IsCancelRequested() const override { return false; }
    void Repaint() override {}
    void RunLine(const QString& line) override { app_.LogLine(line); }
    void RunFailure(const QString& line) override { app_.LogFailure(line); }
    void RunProgressed(const RunProgress&) override {}
    void RunProgressEnded() override {}
    void RunBusy(bool) override {}
    void RunUsesForm(SettingMember setting, const QString& form) override
    {
        forms.emplace_back(setting, form);
    }

    std::vector<std::pair<SettingMember, QString>> forms;

private:
    AppContext& app_;
};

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
    // The observer over app, made once.
    AppLog& Log();

private:
    std::unique_ptr<AppLog> log_;
};

// File helpers shared by the tests.
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// size bytes of noise, the same for the same seed.
QByteArray RandomBytes(qsizetype size, quint32 seed);
