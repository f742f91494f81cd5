// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppContext.h"

#include "base/ActivityView.h"
#include "base/Dialogs.h"

// Forwards pointer and progress calls to the view held by the activity log, and skips them when no
// view is set. An error restores the normal pointer, then goes as one text to a message box and to
// the log file.
AppContext::AppContext(ProgramPaths p, QStringList args)
    : paths(std::move(p)), arguments(std::move(args))
{
    IniFileName = paths.IniFileName();
}

AppContext::~AppContext() = default;

bool AppContext::FileLoggingRequested() const
{
    // The match may fall anywhere in the arguments joined by blanks, and upper-casing lets "/l"
    // count too. logFileAllowed is tested first, so a dry run overrides the argument.
    return logFileAllowed && arguments.join(' ').toUpper().contains("/L");
}

void AppContext::ReportError(Dialogs& dialogs, const QString& routine, int errorNumber,
                             const QString& errorText)
{
    ShowDefaultPointer();
    const QString message =
        QString::number(errorNumber) + ' ' + errorText + ' ' + "in module " + routine;
    dialogs.Message(ProgramTitle, message);
    LogToFile(message);
}

void AppContext::ShowBusyPointer()
{
    if (ActivityView* view = View())
        view->ShowBusyPointer();
}

void AppContext::ShowDefaultPointer()
{
    if (ActivityView* view = View())
        view->ShowDefaultPointer();
}

void AppContext::ShowProgress(const RunProgress& progress)
{
    if (ActivityView* view = View())
        view->ShowProgress(progress);
}

void AppContext::EndProgress()
{
    if (ActivityView* view = View())
        view->EndProgress();
}

void AppContext::CloseLogFile()
{
    activityLog.CloseFile();
}
