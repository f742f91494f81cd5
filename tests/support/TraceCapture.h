#pragma once
#include <QLoggingCategory>
#include <QStringList>

// Collects the client's protocol trace (category tolvane.ftp) while it lives, with the given
// logging rules; one at a time.
struct TraceCapture {
    QStringList lines;
    QtMessageHandler previous;

    explicit TraceCapture(const QString& rules)
    {
        Current() = &lines;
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
    static QStringList*& Current()
    {
        static QStringList* lines = nullptr;
        return lines;
    }
    static void Capture(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (Current() && context.category && QByteArray(context.category) == "tolvane.ftp")
            *Current() << message;
    }
};
