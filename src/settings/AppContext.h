// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"
#include "base/ActivityLog.h"
#include "base/DataRateLimit.h"
#include "base/ProgramPaths.h"
#include "base/ProgramTitle.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ActivityView;
struct RunProgress;
class Dialogs;

// What a face holds for the commands below it: the program-wide values (paths, arguments,
// settings, StartDir, the rate limit) and the routines they report through (LogLine,
// LogToFile, ReportError). One instance per program, created by main() or afresh by a test.
// A run sees none of it: it reads what it needs by const reference and reports to its
// observer. The dialogs and the clock of the pauses are the face's own, passed to the code
// that uses them.
class AppContext {
public:
    AppContext(ProgramPaths paths, QStringList arguments);
    ~AppContext();

    static inline const QString ProgramTitle = kProgramTitle;

    ProgramPaths paths;
    QStringList arguments;

    QString IniFileName; // base name + ".ini", resolved in the settings directory
    QString StartDir;    // DataPad as it was at start-up
    Settings settings;
    // The opt-in sections [connection] and [run], read at start-up beside the settings; the
    // program never writes them.
    ExtensionSettings extensions;
    // [run] MaxRate, shared by every session's data connections.
    DataRateLimit dataRate;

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
    // The error in a message box of dialogs, and in the log file.
    void ReportError(Dialogs& dialogs, const QString& routine, int errorNumber,
                     const QString& errorText);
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
