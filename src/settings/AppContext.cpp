// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppContext.h"

#include "base/StripLineEnd.h"
#include "base/ActivityView.h"
#include "base/DateTimeText.h"
#include "base/Dialogs.h"
#include "base/EventWait.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

AppContext::AppContext(ProgramPaths p, QStringList args, Dialogs& d)
    : paths(std::move(p)), arguments(std::move(args)), dialogs(d)
{
    IniFileName = paths.IniFileName();
    endProgram = [](int status) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    };
}

AppContext::~AppContext() = default;

void AppContext::LogLine(const QString& rawText)
{
    const QString text = StripLineEnd(rawText);
    if (view_)
        view_->AddLine(text);
    LogToFile(text);
}

void AppContext::LogFailure(const QString& rawText)
{
    const QString text = StripLineEnd(rawText);
    if (view_)
        view_->AddFailureLine(text);
    LogToFile(text);
}

bool AppContext::FileLoggingRequested() const
{
    return logFileAllowed && arguments.join(' ').toUpper().contains("/L");
}

void AppContext::LogToFile(const QString& text)
{
    if (!FileLoggingRequested())
        return;
    if (!logFileOpened_) {
        logFileOpened_ = true;
        auto file = std::make_unique<QFile>(paths.LogFilePath());
        // Unbuffered, so that ending the program at once loses no line.
        if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            logFile_ = std::move(file);
    }
    if (!logFile_)
        return;
    const QString line = DateTimeText::Now() + '\t' + text + "\r\n";
    logFile_->write(line.toLocal8Bit());
}

void AppContext::ReportError(const QString& routine, int errorNumber, const QString& errorText)
{
    ShowDefaultPointer();
    const QString message =
        QString::number(errorNumber) + ' ' + errorText + ' ' + "in module " + routine;
    dialogs.Message(ProgramTitle, message);
    LogToFile(message);
}

void AppContext::PauseSeconds(double seconds)
{
    if (pauseObserver)
        pauseObserver(seconds);
    const double scaled = seconds * pauseScale;
    if (scaled <= 0)
        return;
    // A monotonic deadline: a pause across midnight lasts as long as any other.
    const int ms = static_cast<int>(scaled * 1000.0 + 0.5);
    WaitUntil([] { return false; }, ms);
}

bool AppContext::PauseSecondsUnless(double seconds, const std::function<bool()>& stop)
{
    if (pauseObserver)
        pauseObserver(seconds);
    const double scaled = std::max(0.0, seconds * pauseScale);
    return WaitUntil(stop, static_cast<int>(scaled * 1000.0 + 0.5));
}

void AppContext::ShowBusyPointer()
{
    if (view_)
        view_->ShowBusyPointer();
}

void AppContext::ShowDefaultPointer()
{
    if (view_)
        view_->ShowDefaultPointer();
}

void AppContext::ShowProgress(const RunProgress& progress)
{
    if (view_)
        view_->ShowProgress(progress);
}

void AppContext::EndProgress()
{
    if (view_)
        view_->EndProgress();
}

void AppContext::EndNow()
{
    if (logFile_)
        logFile_->flush();
    endProgram(exitStatus);
}
