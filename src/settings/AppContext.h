// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"
#include "base/DataRateLimit.h"
#include "base/ProgramPaths.h"
#include "base/ProgramTitle.h"

#include <QFile>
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

    // Where activity lines and the pointer go: the window, or standard output for --send.
    // Without a view the lines reach only the log file.
    void SetView(ActivityView* view) { view_ = view; }
    ActivityView* View() const { return view_; }

    void LogLine(const QString& text);
    // LogLine for a line that tells of a failure, which the view keeps in sight.
    void LogFailure(const QString& text);
    void LogToFile(const QString& text);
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

private:
    // Opens the log file to append to; a link or another kind of file in its place is a line
    // in the view.
    std::unique_ptr<QFile> OpenLogFile(const QString& path);

    ActivityView* view_ = nullptr;
    std::unique_ptr<QFile> logFile_;
    bool logFileOpened_ = false; // one attempt per run, as a failed open is not retried
};
