/*
 * Checks that EscapeControlCharacters writes U+0000 to U+001F as visible escapes, doubles
 * backslashes and keeps other text as it is. A table pins the exact result for chosen names; a
 * sweep over single characters then looks for control characters left in the output and for two
 * inputs with the same output. Both name the running case through SCOPED_TRACE and use EXPECT
 * checks, so one failure does not hide the next.
 */
#include "QtPrinters.h"
#include "shell/EscapeName.h"

#include <gtest/gtest.h>

TEST(EscapeControlCharacters, WritesEachControlCharacterAsAnEscape)
{
    const struct {
        const char* name;
        QString in;
        QString want;
    } cases[] = {
        {"plain-name-kept", "news/a.htm", "news/a.htm"},
        {"empty", "", ""},
        {"crlf-cannot-forge-a-line", "a.htm\r\nDELE index.html", "a.htm\\r\\nDELE index.html"},
        {"lone-cr", "a\rb", "a\\rb"},
        {"tab", "a\tb", "a\\tb"},
        {"nul", QString(QChar(0)) + "x", "\\x00x"},
        {"escape-starts-a-terminal-sequence", "\x1b[31mred", "\\x1B[31mred"},
        {"last-c0-character", "\x1f", "\\x1F"},
        {"backslash-doubled", "a\\b", "a\\\\b"},
        {"backslash-n-differs-from-lf", "a\\n", "a\\\\n"},
        {"space-kept", " a b ", " a b "},
        {"del-is-no-c0-character", "a\x7f", "a\x7f"},
        {"non-ascii-kept", QString::fromUtf8("caf\xc3\xa9/\xe6\x97\xa5.htm"),
         QString::fromUtf8("caf\xc3\xa9/\xe6\x97\xa5.htm")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeControlCharacters(c.in), c.want);
    }
}

TEST(EscapeControlCharacters, LeavesNoControlCharacterAndKeepsNamesApart)
{
    QStringList seen;
    // Goes one past the last control character, so the space is compared with the escapes too.
    for (char16_t u = 0; u <= 0x20; ++u) {
        SCOPED_TRACE(int(u));
        const QString escaped = EscapeControlCharacters(QString(QChar(u)));
        for (const QChar c : escaped)
            EXPECT_GT(c.unicode(), 0x1F);
        EXPECT_FALSE(seen.contains(escaped)) << escaped.toStdString();
        seen << escaped;
    }
}
