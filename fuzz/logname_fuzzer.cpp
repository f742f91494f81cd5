// SPDX-License-Identifier: GPL-3.0-or-later
// The escaping of names shown in log lines, in both forms: a name as text, and a name as bytes
// that are not valid UTF-8. For any name, no control character (C0 or DEL) is left, the byte
// form holds printable ASCII only, only the defined escapes appear, and reading the escapes back
// gives the name again, so two names never look alike in the log. The input is the name's bytes;
// the text form also gets them as raw UTF-16 code units (any QString, unpaired surrogates too).
#include "FuzzCheck.h"
#include "base/EscapeName.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool IsControl(char16_t c)
{
    return c < 0x20 || c == 0x7f;
}

std::optional<int> HexDigit(QChar c)
{
    if (c >= '0' && c <= '9')
        return c.unicode() - '0';
    if (c >= 'A' && c <= 'F')
        return c.unicode() - 'A' + 10;
    return std::nullopt; // lower-case digits are never written, so they are no escape either
}

// The name back from its escaped form, with \xHH taken for the code HH; nullopt when the form
// holds anything but the escapes, or \xHH for a character that is not written that way.
std::optional<QString> Unescape(const QString& escaped, bool (*writtenAsHex)(int))
{
    QString name;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
            continue;
        }
        if (++i >= escaped.size())
            return std::nullopt;
        const QChar kind = escaped[i];
        if (kind == '\\') {
            name += QChar('\\');
        } else if (kind == 'r') {
            name += QChar('\r');
        } else if (kind == 'n') {
            name += QChar('\n');
        } else if (kind == 't') {
            name += QChar('\t');
        } else if (kind == 'x' && i + 2 < escaped.size() && HexDigit(escaped[i + 1]) &&
                   HexDigit(escaped[i + 2])) {
            const int value = *HexDigit(escaped[i + 1]) * 16 + *HexDigit(escaped[i + 2]);
            if (!writtenAsHex(value))
                return std::nullopt;
            name += QChar(value);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return name;
}

bool TextHex(int c)
{
    return IsControl(char16_t(c)) && c != '\r' && c != '\n' && c != '\t';
}
bool ByteHex(int c)
{
    return TextHex(c) || c >= 0x80;
}

void CheckText(const QString& name)
{
    const QString escaped = EscapeControlCharacters(name);
    for (const QChar c : escaped)
        FUZZ_CHECK(!IsControl(c.unicode()), "a control character survived");
    const auto back = Unescape(escaped, TextHex);
    FUZZ_CHECK(back.has_value(), "escaped name holds something that is no escape");
    FUZZ_CHECK(*back == name, "escaped name reads back as another name");
    bool plain = true;
    for (const QChar c : name)
        plain = plain && !IsControl(c.unicode()) && c != '\\';
    if (plain)
        FUZZ_CHECK(escaped == name, "a name without control characters was changed");
}

void CheckBytes(const QByteArray& name)
{
    const QString escaped = EscapeNameBytes(name);
    for (const QChar c : escaped)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7f, "byte form is not printable ASCII");
    const auto back = Unescape(escaped, ByteHex);
    FUZZ_CHECK(back.has_value(), "escaped bytes hold something that is no escape");
    FUZZ_CHECK(back->toLatin1() == name, "escaped bytes read back as other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckBytes(bytes);
    CheckText(QString::fromUtf8(bytes));
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    CheckText(QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())));
    return 0;
}
