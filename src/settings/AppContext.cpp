// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppContext.h"

#include "base/StripLineEnd.h"
#include "base/ActivityView.h"
#include "base/DateTimeText.h"
#include "base/Dialogs.h"
#include "base/NoFollowOpen.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

AppContext::AppContext(ProgramPaths p, QStringList args)
    : paths(std::move(p)), arguments(std::move(args))
{
    IniFileName = paths.IniFileName();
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

std::unique_ptr<QFile> AppContext::OpenLogFile(const QString& path)
{
    // Never through a link at the log's name: appending would write into whatever it names.
    const Outcome<int> fd = OpenWithoutFollowing(path, O_WRONLY | O_APPEND | O_CREAT);
    auto file = std::make_unique<QFile>();
    // Unbuffered, so that ending the program at once loses no line.
    if (fd && file->open(*fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                         QFileDevice::AutoCloseHandle))
        return file;
    if (fd) {
        ::close(*fd);
        return nullptr;
    }
    // A log file that cannot be written is quiet, as it always was; one that something else
    // stands in the place of is said, so that nobody takes the planted file for the log.
    if (fd.Reason() != kLinkInPlace && fd.Reason() != kNoRegularFile)
        return nullptr;
    const QString line = "Cannot write the log file " + path + ": " + fd.Reason();
    if (view_)
        view_->AddFailureLine(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return nullptr;
}

void AppContext::LogToFile(const QString& text)
{
    if (!FileLoggingRequested())
        return;
    if (!logFileOpened_) {
        logFileOpened_ = true;
        logFile_ = OpenLogFile(paths.LogFilePath());
    }
    if (!logFile_)
        return;
    const QString line = DateTimeText::Now() + '\t' + text + "\r\n";
    logFile_->write(line.toLocal8Bit());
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

void AppContext::CloseLogFile()
{
    logFile_.reset();
    logFileOpened_ = true; // not opened again
}
