// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/EscapeName.h"

namespace {

// The escape of one character below 0x80, or an empty text when it stands for itself.
QString EscapeOf(char16_t c)
{
    switch (c) {
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\t':
        return QStringLiteral("\\t");
    case u'\\':
        return QStringLiteral("\\\\");
    default:
        break;
    }
    // The controls with a short form have returned already; the escape character 0x1B, for one,
    // becomes \x1B here.
    if (c < 0x20 || c == 0x7f)
        return QString::asprintf("\\x%02X", unsigned(c));
    return QString();
}

} // namespace

QString EscapeControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // EscapeOf is asked only below 0x80; everything above is copied unit by unit, so both
        // halves of a surrogate pair arrive intact.
        const QString escape = c < 0x80 ? EscapeOf(c) : QString();
        if (escape.isEmpty())
            out += ch;
        else
            out += escape;
    }
    return out;
}

QString EscapeNameBytes(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        // Where char is signed, byte 0xE9 would be negative and miss the test for 0x80 and above
        // without this cast.
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80) {
            out += QString::asprintf("\\x%02X", unsigned(c));
            continue;
        }
        const QString escape = EscapeOf(c);
        // An empty escape can only mean that the byte stands for itself, since no escape is empty.
        if (escape.isEmpty())
            out += QChar(c);
        else
            out += escape;
    }
    return out;
}
