// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/IsDottedQuad.h"

#include <QStringList>

namespace {

// Decides by form alone whether a text is a dotted IPv4 address: it trims the blanks, splits at
// the dots and tests each of the four parts as an octet.
QString TrimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    return text.mid(first, last - first);
}

bool IsOctet(const QString& part)
{
    // With at most three digits the number cannot exceed 999, so toInt() below cannot overflow.
    if (part.isEmpty() || part.size() > 3)
        return false;
    for (const QChar c : part)
        if (c < '0' || c > '9')
            return false;
    if (part.size() > 1 && part[0] == '0')
        return false;
    return part.toInt() <= 255;
}

} // namespace

bool IsDottedQuad(const QString& host)
{
    // A fourth part holding a further dot fails like any other non-digit.
    const QStringList parts = TrimBlanks(host).split('.');
    // Empty parts count here: "1.2.3." gives four and fails in IsOctet.
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts)
        if (!IsOctet(part))
            return false;
    return true;
}
