#include "shell/modTolvane.h"

#include "ftp/StripLineEnd.h"
#include "shell/DateTimeText.h"
#include "shell/Dialogs.h"
#include "shell/EventWait.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QListWidget>
#include <unistd.h>

namespace {
constexpr int kListLimit = 150;
constexpr int kListKeep = 50;
} // namespace

modTolvane::modTolvane(ProgramPaths p, QStringList args, Dialogs& d)
    : paths(std::move(p)), arguments(std::move(args)), dialogs(d)
{
    IniFileName = paths.IniFileName();
    endProgram = [] { ::_exit(0); };
}

modTolvane::~modTolvane() = default;

void modTolvane::LogLine(const QString& rawText)
{
    if (List1) {
        if (List1->count() == kListLimit) {
            // Trim in one go while hidden: one redraw per hundred lines, not per line.
            List1->setUpdatesEnabled(false);
            for (int i = 0; i < kListLimit - kListKeep; ++i)
                delete List1->takeItem(0);
            List1->setUpdatesEnabled(true);
        }
    }
    const QString text = modDSSock::StripLineEnd(rawText);
    if (List1) {
        List1->addItem(text);
        List1->scrollToItem(List1->item(List1->count() - 1), QAbstractItemView::PositionAtTop);
    }
    if (echoLine)
        echoLine(text);
    LogToFile(text);
}

bool modTolvane::FileLoggingRequested() const
{
    return arguments.join(' ').toUpper().contains("/L");
}

void modTolvane::LogToFile(const QString& text)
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

void modTolvane::ReportError(const QString& routine, int errorNumber, const QString& errorText)
{
    ShowDefaultPointer();
    const QString message =
        QString::number(errorNumber) + ' ' + errorText + ' ' + "in module " + routine;
    dialogs.Message(ProgramTitle, message);
    LogToFile(message);
}

void modTolvane::PauseSeconds(double seconds)
{
    const double scaled = seconds * pauseScale;
    if (scaled <= 0)
        return;
    // A monotonic clock: a pause across midnight lasts as long as any other.
    const int ms = static_cast<int>(scaled * 1000.0 + 0.5);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        WaitUntil([] { return false; }, static_cast<int>(ms - clock.elapsed()));
}

void modTolvane::ShowBusyPointer()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        !QGuiApplication::overrideCursor())
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void modTolvane::ShowDefaultPointer()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
}

void modTolvane::EndNow()
{
    if (logFile_)
        logFile_->flush();
    endProgram();
}
