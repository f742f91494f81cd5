// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/TextLines.h"

// Walks the bytes once and hands each line to visit as a view; ForEachLine is the same walk
// without the ends.
void ForEachLineWithEnd(
    const QByteArray& text,
    const std::function<bool(const QByteArray& line, const QByteArray& lineEnd)>& visit)
{
    const char* const data = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && data[end] != '\r' && data[end] != '\n')
            ++end;
        qsizetype endLength = end < n ? 1 : 0;
        // In "a\r\nb" the pair counts as one end, so start moves from 0 to 3; otherwise an extra
        // empty line would appear.
        if (end + 1 < n && data[end] == '\r' && data[end + 1] == '\n')
            endLength = 2;
        // fromRawData copies nothing: a visitor that keeps a line beyond the life of text needs a
        // deep copy.
        if (!visit(QByteArray::fromRawData(data + start, end - start),
                   QByteArray::fromRawData(data + end, endLength)))
            return;
        start = end + endLength;
    }
}

void ForEachLine(const QByteArray& text, const std::function<bool(const QByteArray& line)>& visit)
{
    ForEachLineWithEnd(text,
                       [&](const QByteArray& line, const QByteArray&) { return visit(line); });
}
