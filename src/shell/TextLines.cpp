/*
 * Walks a byte buffer once from front to back and hands over one line at a time, until the text
 * ends or the callback returns false.
 */
#include "shell/TextLines.h"

void ForEachLine(const QByteArray& text, const std::function<bool(const QByteArray& line)>& visit)
{
    const char* const data = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && data[end] != '\r' && data[end] != '\n')
            ++end;
        if (!visit(QByteArray::fromRawData(data + start, end - start)))
            return;
        // CR LF is stepped over as one end; otherwise "a\r\nb" would give an empty line between a
        // and b.
        if (end + 1 < n && data[end] == '\r' && data[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}
