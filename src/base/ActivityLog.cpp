// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ActivityLog.h"

#include "base/ActivityView.h"
#include "base/DateTimeText.h"
#include "base/EscapeName.h"
#include "base/NoFollowOpen.h"
#include "base/StripLineEnd.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

ActivityLog::ActivityLog(std::function<QString()> logFilePath)
    : logFilePath_(std::move(logFilePath))
{}

ActivityLog::~ActivityLog() = default;

QString ActivityLog::Shown(const QString& text)
{
    return EscapeControlCharacters(StripLineEnd(text));
}

QString ActivityLog::Line(const QString& text)
{
    return Show(Shown(text), false);
}

QString ActivityLog::Line(const ShownLine& line)
{
    return Show(line.text, false);
}

QString ActivityLog::Failure(const QString& text)
{
    return Show(Shown(text), true);
}

QString ActivityLog::Failure(const ShownLine& line)
{
    return Show(line.text, true);
}

void ActivityLog::FileOnly(const QString& text)
{
    WriteToFile(EscapeControlCharacters(text));
}

QString ActivityLog::Show(const QString& shown, bool failure)
{
    if (view_) {
        if (failure)
            view_->AddFailureLine(shown);
        else
            view_->AddLine(shown);
    }
    WriteToFile(shown);
    return shown;
}

void ActivityLog::WriteToFile(const QString& shown)
{
    const QString path = logFilePath_ ? logFilePath_() : QString();
    if (path.isEmpty())
        return;
    if (!fileOpened_) {
        fileOpened_ = true;
        file_ = OpenFile(path);
    }
    if (!file_)
        return;
    const QString line = DateTimeText::Now() + '\t' + shown + "\r\n";
    file_->write(line.toLocal8Bit());
}

std::unique_ptr<QFile> ActivityLog::OpenFile(const QString& path)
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
    const QString line = Shown("Cannot write the log file " + path + ": " + fd.Reason());
    if (view_)
        view_->AddFailureLine(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return nullptr;
}

void ActivityLog::CloseFile()
{
    file_.reset();
    fileOpened_ = true; // not opened again
}
