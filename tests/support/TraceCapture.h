// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QLoggingCategory>
#include <QStringList>

// Collects a client's protocol trace (category tolvane.ftp unless another is named) while it
// lives, with the given logging rules; one at a time.
struct TraceCapture {
    QStringList lines;
    QtMessageHandler previous;

    explicit TraceCapture(const QString& rules, const QByteArray& category = "tolvane.ftp")
    {
        Current() = &lines;
        Category() = category;
        previous = qInstallMessageHandler(Capture);
        QLoggingCategory::setFilterRules(rules);
    }
    ~TraceCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        Current() = nullptr;
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

private:
    static QByteArray& Category()
    {
        static QByteArray category;
        return category;
    }
    static QStringList*& Current()
    {
        static QStringList* lines = nullptr;
        return lines;
    }
    static void Capture(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (Current() && context.category && QByteArray(context.category) == Category())
            *Current() << message;
    }
};
