// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "base/EscapeName.h"

#include <gtest/gtest.h>

// Pins the two escapers that make names visible on one line. EscapeControlCharacters takes text
// and leaves non-ASCII characters as they are, while EscapeNameBytes takes raw bytes and shows
// those outside printable ASCII as escapes.
TEST(EscapeControlCharacters, EveryControlCharacterBecomesVisible)
{
    // Doubling the backslash keeps the result unambiguous: a line feed becomes one backslash and
    // n, a typed backslash and n comes out with two. The nul case is joined from a QChar, because
    // a plain literal would end at the zero.
    const struct {
        const char* name;
        QString in, out;
    } cases[] = {
        {"plain-name-unchanged", "news/a b.html", "news/a b.html"},
        {"empty", "", ""},
        {"forged-log-line", "a.htm\r\nDELE index.html", "a.htm\\r\\nDELE index.html"},
        {"tab", "a\tb", "a\\tb"},
        {"nul", QString("a") + QChar(0) + "b", "a\\x00b"},
        {"escape-sequence", "\x1b[2Jred", "\\x1B[2Jred"},
        {"bell-and-backspace", "\a\b", "\\x07\\x08"},
        {"unit-separator", "\x1f", "\\x1F"},
        {"del", "a\x7f", "a\\x7F"},
        {"blank-and-tilde-stay", " ~", " ~"},
        {"backslash-doubled", "a\\b", "a\\\\b"},
        {"literal-backslash-n-differs-from-lf", "a\\n", "a\\\\n"},
        {"non-ascii-kept", QString::fromUtf8("ü/日本.htm"), QString::fromUtf8("ü/日本.htm")},
        {"replacement-character-kept", QString::fromUtf8("a\xef\xbf\xbd"),
         QString::fromUtf8("a\xef\xbf\xbd")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.name;
    }
}

TEST(EscapeNameBytes, BytesOutsidePrintableAsciiAreHex)
{
    // Valid UTF-8 is not decoded here: the bytes C3 BC give two hex escapes, not one letter.
    const struct {
        const char* name;
        QByteArray in;
        QString out;
    } cases[] = {
        {"ascii-unchanged", "index.html", "index.html"},
        {"invalid-utf8", "a\xff.htm", "a\\xFF.htm"},
        {"valid-utf8-bytes-too", "\xc3\xbc", "\\xC3\\xBC"},
        {"line-ends", "a\r\nb\t", "a\\r\\nb\\t"},
        {"control-and-del", "\x01\x7f", "\\x01\\x7F"},
        {"backslash-doubled", "a\\xff", "a\\\\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeNameBytes(c.in), c.out) << c.name;
    }
}
