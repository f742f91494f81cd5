// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/WhatsNewPage.h"

#include "base/TextLines.h"

#include <QFile>

namespace WhatsNewPage {

// TOLVANE_HOMEPAGE is given to this file alone, by the build.
const char LinkedCreditLine[] = "<hr>This page was made with free software from "
                                "<a href=\"" TOLVANE_HOMEPAGE "\">the Tolvane project</a>.<br>";
const char PlainCreditLine[] = "<hr>This page was made with free software from "
                               "the Tolvane project.<br>";
const char* const CreditLine = sizeof(TOLVANE_HOMEPAGE) > 1 ? LinkedCreditLine : PlainCreditLine;

namespace {

const QByteArray kLineEnd = "\r\n";

void WriteLine(QByteArray& page, const QByteArray& line)
{
    page += line;
    page += kLineEnd;
}

} // namespace

QByteArray EscapeHtml(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray PercentEncodePath(const QByteArray& path)
{
    // Qt leaves the unreserved characters alone; the sub-delimiters, ":" and "@" may stand in a
    // segment too, and "/" separates the segments.
    return path.toPercentEncoding("!$&'()*+,;=:@/");
}

QByteArray LinkLine(const QString& entry)
{
    // Entries are remote paths made from local file names, so they go back to the file
    // system's byte form.
    const QByteArray bytes = QFile::encodeName(entry);
    return "<a href=\"" + EscapeHtml(PercentEncodePath(bytes)) + "\">" + EscapeHtml(bytes) +
           "</a><br>";
}

Page Build(const QByteArray& templateText, const QStringList& ChangedFiles,
           const QString& dateTimeText)
{
    const QByteArray dateLine = "<hr>" + dateTimeText.toLocal8Bit() + "<br>";
    // The block is written straight into the page, which is made large enough at once: a run
    // of many files has a block of megabytes, and a copy of it, or a page grown step by step,
    // would double that. The size is exact for names of plain ASCII letters, digits and
    // punctuation that need no escape; a page with other names grows as needed.
    qsizetype blockSize = dateLine.size() + kLineEnd.size();
    for (const QString& entry : ChangedFiles)
        blockSize += 2 * entry.size() + qsizetype(sizeof("<a href=\"\"></a><br>\r\n")) - 1;

    Page built;
    QByteArray& page = built.text;
    page.reserve(templateText.size() + templateText.size() / 16 + blockSize + 256);
    bool creditSeen = false;
    ForEachLine(templateText, [&](const QByteArray& line) {
        if (line == CreditLine)
            creditSeen = true;
        if (line == ClosingLine) {
            if (!creditSeen)
                WriteLine(page, CreditLine);
            WriteLine(page, line);
            return false; // nothing after the closing line belongs to the page
        }
        WriteLine(page, line);
        if (line == MarkerLine) {
            WriteLine(page, dateLine);
            for (const QString& entry : ChangedFiles)
                WriteLine(page, LinkLine(entry));
            ++built.blocks;
        }
        return true;
    });
    return built;
}

} // namespace WhatsNewPage
