// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/PassiveReply.h"

#include <QList>
#include <QStringView>

namespace {

std::optional<int> Number(QStringView digits, int limit)
{
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > limit)
        return std::nullopt;
    return value;
}

std::optional<quint16> Port(int value)
{
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

// RFC 1123, 4.1.2.6: the six numbers may stand anywhere in the text, with or without
// parentheses; they are the first run of digits and commas that holds six fields.
std::optional<quint16> Pasv(QStringView text)
{
    for (qsizetype start = 0; start < text.size(); ++start) {
        if (!text[start].isDigit() || (start > 0 && text[start - 1].isDigit()))
            continue;
        qsizetype end = start;
        while (end < text.size() && (text[end].isDigit() || text[end] == u','))
            ++end;
        const QList<QStringView> fields = text.mid(start, end - start).split(u',');
        if (fields.size() < 6)
            continue;
        int values[6];
        bool sound = true;
        for (int i = 0; i < 6 && sound; ++i) {
            const std::optional<int> value = Number(fields[i], 255);
            sound = value.has_value();
            if (sound)
                values[i] = *value;
        }
        if (!sound || fields.size() != 6)
            return std::nullopt;
        return Port(values[4] * 256 + values[5]);
    }
    return std::nullopt;
}

// RFC 2428, 3: "(<d><d><d><tcp-port><d>)", the delimiter a printable character other than a
// digit, the same all four times, the address fields empty.
std::optional<quint16> Epsv(QStringView text)
{
    const qsizetype open = text.indexOf(u'(');
    if (open < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(u')', open);
    if (close < 0)
        return std::nullopt;
    const QStringView inside = text.mid(open + 1, close - open - 1);
    if (inside.size() < 5)
        return std::nullopt;
    const QChar d = inside[0];
    if (d.unicode() < 33 || d.unicode() > 126 || d.isDigit())
        return std::nullopt;
    if (inside[1] != d || inside[2] != d || inside.back() != d)
        return std::nullopt;
    const std::optional<int> value = Number(inside.mid(3, inside.size() - 4), 65535);
    return value ? Port(*value) : std::nullopt;
}

} // namespace

std::optional<quint16> PassivePort(const QString& replyLine)
{
    const QStringView line(replyLine);
    // A final reply: the code, then a blank (a "227-" line only opens a multi-line reply).
    if (line.size() < 4 || line[3] != u' ')
        return std::nullopt;
    const QStringView code = line.left(3);
    if (code == u"227")
        return Pasv(line.mid(4));
    if (code == u"229")
        return Epsv(line.mid(4));
    return std::nullopt;
}
