/*
 * Holds the state the program's parts share and routes their output. Activity lines go to the
 * view, if one is set, and to the log file when the arguments ask for it; errors go to a dialog
 * and the same log. Pointer and progress calls are passed on to the view and do nothing without
 * one. EndNow flushes the log and leaves through endProgram, a replaceable function.
 */
#include "shell/modTolvane.h"

#include "ftp/StripLineEnd.h"
#include "shell/ActivityView.h"
#include "shell/DateTimeText.h"
#include "shell/Dialogs.h"
#include "shell/EventWait.h"

#include <cstdio>
#include <unistd.h>

modTolvane::modTolvane(ProgramPaths p, QStringList args, Dialogs& d)
    : paths(std::move(p)), arguments(std::move(args)), dialogs(d)
{
    IniFileName = paths.IniFileName();
    // _exit runs no destructors and flushes no stdio buffers, so both streams are flushed by hand
    // first.
    endProgram = [](int status) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    };
}

modTolvane::~modTolvane() = default;

void modTolvane::LogLine(const QString& rawText)
{
    const QString text = modDSSock::StripLineEnd(rawText);
    if (view_)
        view_->AddLine(text);
    LogToFile(text);
}

bool modTolvane::FileLoggingRequested() const
{
    // Case is ignored and the match may sit anywhere in the joined arguments, so "/log" counts as
    // well as "/l".
    return arguments.join(' ').toUpper().contains("/L");
}

void modTolvane::LogToFile(const QString& text)
{
    if (!FileLoggingRequested())
        return;
    if (!logFileOpened_) {
        // Set before the open is tried: after a failure, file logging stays off instead of
        // retrying at every line.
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

void modTolvane::ReportError(const QString& routine, int errorNumber, const QString& errorText)
{
    // An error can strike in the middle of busy work, so the wait cursor is cleared before the
    // message appears.
    ShowDefaultPointer();
    const QString message =
        QString::number(errorNumber) + ' ' + errorText + ' ' + "in module " + routine;
    dialogs.Message(ProgramTitle, message);
    LogToFile(message);
}

void modTolvane::PauseSeconds(double seconds)
{
    // The observer gets the unscaled seconds, even when a pauseScale of 0 means no wait at all.
    if (pauseObserver)
        pauseObserver(seconds);
    const double scaled = seconds * pauseScale;
    if (scaled <= 0)
        return;
    // A monotonic deadline: a pause across midnight lasts as long as any other.
    const int ms = static_cast<int>(scaled * 1000.0 + 0.5);
    // The condition is never true, so only the deadline ends this wait.
    WaitUntil([] { return false; }, ms);
}

void modTolvane::ShowBusyPointer()
{
    if (view_)
        view_->ShowBusyPointer();
}

void modTolvane::ShowDefaultPointer()
{
    if (view_)
        view_->ShowDefaultPointer();
}

void modTolvane::ShowProgress(const RunProgress& progress)
{
    if (view_)
        view_->ShowProgress(progress);
}

void modTolvane::EndProgress()
{
    if (view_)
        view_->EndProgress();
}

void modTolvane::EndNow()
{
    if (logFile_)
        logFile_->flush();
    endProgram(exitStatus);
}
