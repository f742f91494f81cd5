// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppContext.h"

#include "base/ActivityView.h"
#include "base/Dialogs.h"

AppContext::AppContext(ProgramPaths p, QStringList args, Dialogs& d)
    : paths(std::move(p)), arguments(std::move(args)), dialogs(d)
{
    IniFileName = paths.IniFileName();
}

AppContext::~AppContext() = default;

bool AppContext::FileLoggingRequested() const
{
    return logFileAllowed && arguments.join(' ').toUpper().contains("/L");
}

void AppContext::ReportError(const QString& routine, int errorNumber, const QString& errorText)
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
