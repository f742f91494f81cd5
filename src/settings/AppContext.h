// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"
#include "base/ActivityLog.h"
#include "base/DataRateLimit.h"
#include "base/PauseClock.h"
#include "base/ProgramPaths.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ActivityView;
struct RunProgress;
class Dialogs;

// The main module: the program-wide values (paths, arguments, settings, StartDir) and the
// routines every part uses to report (LogLine, LogToFile, ReportError), and the clock of the
// pauses. One instance per program, created by main() or afresh by a test.
class AppContext {
public:
    AppContext(ProgramPaths paths, QStringList arguments, Dialogs& dialogs);
    ~AppContext();

    static inline const QString ProgramTitle = QStringLiteral("Tolvane");

    ProgramPaths paths;
    QStringList arguments;
    Dialogs& dialogs;

    QString IniFileName; // base name + ".ini", resolved in the settings directory
    QString StartDir;    // DataPad as it was at start-up
    Settings settings;
    // The opt-in sections [connection] and [run], read at start-up beside the settings; the
    // program never writes them.
    ExtensionSettings extensions;
    // [run] MaxRate, shared by every session's data connections.
    DataRateLimit dataRate;

    // The clock of the run's pauses.
    PauseClock clock;

    QString SettingsFilePath() const { return paths.settingsDir + "/" + IniFileName; }

    // Every activity line, in the view and the log file, each escaped there; the file is
    // written while FileLoggingRequested().
    ActivityLog activityLog{
        [this] { return FileLoggingRequested() ? paths.LogFilePath() : QString(); }};

    // Where activity lines and the pointer go: the window, or standard output for --send.
    // Without a view the lines reach only the log file.
    void SetView(ActivityView* view) { activityLog.SetView(view); }
    ActivityView* View() const { return activityLog.View(); }

    // The text as it is, names and replies included: the log escapes it. Each returns the line
    // as it was shown.
    QString LogLine(const QString& text) { return activityLog.Line(text); }
    // LogLine for a line that tells of a failure, which the view keeps in sight.
    QString LogFailure(const QString& text) { return activityLog.Failure(text); }
    void LogToFile(const QString& text) { activityLog.FileOnly(text); }
    void ReportError(const QString& routine, int errorNumber, const QString& errorText);
    void ShowBusyPointer();
    void ShowDefaultPointer();
    void ShowProgress(const RunProgress& progress);
    void EndProgress();
    // For a program that ends at once: the log file is closed, and a later line is not written.
    void CloseLogFile();

    // "/L" among the arguments, unless the run may write no file (a dry run).
    bool FileLoggingRequested() const;
    bool logFileAllowed = true;
};
