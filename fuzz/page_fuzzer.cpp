// SPDX-License-Identifier: GPL-3.0-or-later
// The what's-new page built from a fuzzed template and fuzzed entries. The page must keep every
// template line up to the closing line, in order and unchanged, put this run's block under every
// marker line (and count those blocks right), add the credit line once before the closing line
// when the template lacks it, and end at the closing line. Each entry's link target must be a
// valid percent-encoded path, both target and text HTML-escaped, and both must decode back to
// the entry's bytes.
//
// Input: the template first, then the entries, each taken by FuzzedDataProvider's
// ConsumeRandomLengthString (a backslash and another character end a piece), so a plain
// template file is a seed as it stands.
#include "FuzzCheck.h"
#include "run/WhatsNewPage.h"

#include <QByteArrayView>
#include <QFile>
#include <QStringList>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

const QString kDateText = QStringLiteral("01/02/24 10:30:00");
const QByteArray kEnd = "\r\n";

std::vector<QByteArray> TemplateLines(const QByteArray& text)
{
    std::vector<QByteArray> lines;
    QByteArray line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back(line);
        line.clear();
    }
    if (!line.isEmpty())
        lines.push_back(line);
    return lines;
}

// The entry back from its escaped form; false when the form holds a raw <, > or " or an &
// that starts none of the four entities.
bool Unescape(const QByteArray& escaped, QByteArray& entry)
{
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    entry.clear();
    for (qsizetype i = 0; i < escaped.size();) {
        const char c = escaped[i];
        if (c == '<' || c == '>' || c == '"')
            return false;
        if (c != '&') {
            entry += c;
            ++i;
            continue;
        }
        bool known = false;
        for (const auto& [name, plain] : kEntities) {
            if (QByteArrayView(escaped).sliced(i).startsWith(name)) {
                entry += plain;
                i += qstrlen(name);
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

class PageReader {
public:
    explicit PageReader(const QByteArray& page) : page_(page) {}

    bool Take(const QByteArray& expected)
    {
        if (!QByteArrayView(page_).sliced(at_).startsWith(expected))
            return false;
        at_ += expected.size();
        return true;
    }

    // Text up to the next occurrence of stop (an escaped entry holds no raw " or <).
    QByteArray TakeUntil(char stop)
    {
        const qsizetype found = page_.indexOf(stop, at_);
        const qsizetype end = found < 0 ? page_.size() : found;
        const QByteArray text = page_.mid(at_, end - at_);
        at_ = end;
        return text;
    }

    bool AtEnd() const { return at_ == page_.size(); }

private:
    QByteArray page_;
    qsizetype at_ = 0;
};

// The path back from a link target; false when the target holds a byte that RFC 3986 (3.3)
// does not allow in a path as it stands, or a % that is not followed by two hex digits.
bool PercentDecode(const QByteArray& target, QByteArray& path)
{
    static const QByteArray kAllowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789-._~!$&'()*+,;=:@/";
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    path.clear();
    for (qsizetype i = 0; i < target.size(); ++i) {
        const char c = target[i];
        if (c == '%') {
            if (i + 2 >= target.size() || hex(target[i + 1]) < 0 || hex(target[i + 2]) < 0)
                return false;
            path += char(hex(target[i + 1]) * 16 + hex(target[i + 2]));
            i += 2;
        } else if (kAllowed.contains(c)) {
            path += c;
        } else {
            return false;
        }
    }
    return true;
}

void CheckBlock(PageReader& page, const QStringList& entries)
{
    FUZZ_CHECK(page.Take("<hr>" + kDateText.toLocal8Bit() + "<br>" + kEnd),
               "block does not start with the date line");
    for (const QString& entry : entries) {
        const QByteArray bytes = QFile::encodeName(entry);
        FUZZ_CHECK(page.Take("<a href=\""), "link line does not start with its target");
        QByteArray target, path, text;
        FUZZ_CHECK(Unescape(page.TakeUntil('"'), target), "link target not escaped");
        FUZZ_CHECK(PercentDecode(target, path), "link target is no valid path");
        FUZZ_CHECK(path == bytes, "link leads to another file");
        FUZZ_CHECK(page.Take("\">"), "link target is not closed");
        FUZZ_CHECK(Unescape(page.TakeUntil('<'), text), "link text not escaped");
        FUZZ_CHECK(text == bytes, "link text names another file");
        FUZZ_CHECK(page.Take("</a><br>" + kEnd), "link line does not end as it should");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string templateBytes = input.ConsumeRandomLengthString();
    const QByteArray templateText(templateBytes.data(),
                                  static_cast<qsizetype>(templateBytes.size()));
    QStringList entries;
    while (input.remaining_bytes() > 0) {
        const std::string entry = input.ConsumeRandomLengthString();
        entries << QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
    }

    const WhatsNewPage::Page page = WhatsNewPage::Build(templateText, entries, kDateText);

    PageReader reader(page.text);
    bool creditSeen = false;
    int blocks = 0;
    for (const QByteArray& line : TemplateLines(templateText)) {
        const bool closing = line == WhatsNewPage::ClosingLine;
        if (closing && !creditSeen)
            FUZZ_CHECK(reader.Take(WhatsNewPage::CreditLine + kEnd), "credit line missing");
        FUZZ_CHECK(reader.Take(line + kEnd), "template line lost or changed");
        if (closing)
            break;
        if (line == WhatsNewPage::CreditLine)
            creditSeen = true;
        if (line == WhatsNewPage::MarkerLine) {
            CheckBlock(reader, entries);
            ++blocks;
        }
    }
    FUZZ_CHECK(reader.AtEnd(), "page holds more than the template, blocks and credit line");
    FUZZ_CHECK(page.blocks == blocks, "count of blocks differs from the blocks on the page");
    return 0;
}
