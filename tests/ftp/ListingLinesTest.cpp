// SPDX-License-Identifier: GPL-3.0-or-later
// The text rules of listings, FEAT and SIZE, as servers write them.
#include "ftp/ListingLines.h"

#include <gtest/gtest.h>

namespace {

using Kind = ListingEntry::Kind;

// One row of the Unix and the MLSD table: a line handed to the parser and what must come back. The
// defaults stand for an entry of kind Other, so rows for links, totals and lines that are not read
// can stop after `read`.
struct Case {
    const char* name;
    const char* line;
    bool read; // a line of the form at all
    Kind kind = Kind::Other;
    const char* file = "";
    // -1 also stands for a size the line does not give, as in the MLSD rows for a directory and
    // for a file without a size fact.
    qint64 size = -1;
};

// Compares one parser result with its row. A failed ASSERT_EQ leaves only this function, not the
// test that calls it, so the loop goes on to the next row; the row's name in each message tells
// which one failed.
void Check(const Case& c, const std::optional<ListingEntry>& got)
{
    ASSERT_EQ(got.has_value(), c.read) << c.name;
    // Reached only when both sides agree, so an empty result here is the expected one and must not
    // be dereferenced below.
    if (!got)
        return;
    EXPECT_EQ(got->kind, c.kind) << c.name;
    // An entry of kind Other is judged by its kind alone; its name and size are left open.
    if (c.kind != Kind::Other) {
        EXPECT_EQ(got->name, QString::fromUtf8(c.file)) << c.name;
        EXPECT_EQ(got->sizeBytes, c.size) << c.name;
    }
}

} // namespace

TEST(ListingLines, UnixListLinesOfTheCommonServers)
{
    // The size has no fixed column: it is the fifth field in most rows but the fourth in
    // "no-group-column", where 42 follows the owner directly. The first date ends the columns, so
    // a second date belongs to the name, as do blanks at its end. A month name alone is not
    // enough: "26 Dec 08:55" has the day on the wrong side. A total line is read as Other, which
    // is not the same as an unread line.
    const Case cases[] = {
        {"vsftpd-file", "-rw-r--r--    1 1000     1000         1234 Dec 26 08:55 index.html", true,
         Kind::File, "index.html", 1234},
        {"vsftpd-older-file-has-a-year",
         "-rw-r--r--    1 0        0      3145728 Jan 02  2024 big.bin", true, Kind::File,
         "big.bin", 3145728},
        {"pyftpdlib-file", "-rw-r--r--   1 ann      ann            5 Dec 26 08:55 a.css", true,
         Kind::File, "a.css", 5},
        {"proftpd-directory", "drwxr-xr-x   2 ann      ann          4096 Dec 26 08:55 news", true,
         Kind::Directory, "news", 4096},
        {"pure-ftpd-name-with-blanks",
         "-rw-r--r--    1 ann        ann               19 Dec 26 08:55 a b.html", true, Kind::File,
         "a b.html", 19},
        {"name-ending-in-blanks-kept", "-rw-r--r--    1 ann ann 7 Dec 26 08:55 trail  ", true,
         Kind::File, "trail  ", 7},
        {"no-group-column", "-rw-r--r--    1 ann 42 Dec 26 08:55 short.txt", true, Kind::File,
         "short.txt", 42},
        {"name-that-looks-like-a-date", "-rw-r--r-- 1 a a 3 Dec 26 08:55 Dec 26 08:55 x", true,
         Kind::File, "Dec 26 08:55 x", 3},
        {"link-is-no-file", "lrwxrwxrwx    1 0 0 9 Dec 26 08:55 link -> index.html", true},
        {"total-line", "total 12", true},
        {"dos-form-is-not-read", "12-26-24  08:55AM                 1234 index.html", false},
        {"too-few-fields", "-rw-r--r-- 1 ann", false},
        {"no-month", "-rw-r--r--    1 ann ann 1234 26 Dec 08:55 x", false},
    };
    for (const Case& c : cases)
        Check(c, ParseUnixListLine(QString::fromUtf8(c.line)));
}

TEST(ListingLines, MlsdFactsAreReadWithoutRegardToCase)
{
    // The first blank ends the facts and the rest is the name, so "type=file;size=3; a;b c.html"
    // gives "a;b c.html" with size 3. A missing type makes the line unreadable, while a missing
    // size only leaves -1.
    const Case cases[] = {
        {"pyftpdlib-file", "type=file;size=1234;modify=20241226085500;perm=r; index.html", true,
         Kind::File, "index.html", 1234},
        {"upper-case-facts", "Type=File;Size=5;Modify=20241226085500; a.css", true, Kind::File,
         "a.css", 5},
        {"directory", "type=dir;modify=20241226085500; news", true, Kind::Directory, "news", -1},
        {"name-with-blank-and-semicolon", "type=file;size=3; a;b c.html", true, Kind::File,
         "a;b c.html", 3},
        {"current-directory-is-other", "type=cdir;modify=20241226085500; .", true},
        {"link-is-other", "type=OS.unix=symlink;size=9; link", true},
        {"file-without-size", "type=file;modify=20241226085500; nosize", true, Kind::File, "nosize",
         -1},
        {"no-type-fact", "size=3; a.html", false},
        {"no-blank-before-the-name", "type=file;size=3;a.html", false},
        {"fact-without-value-sign", "type=file;size; a.html", false},
    };
    for (const Case& c : cases)
        Check(c, ParseMlsdLine(QString::fromUtf8(c.line)));
}

TEST(ListingLines, DataIsCutAtLineEndsOfEitherKind)
{
    // The empty line between "b c" and "d" is dropped, and the last line counts although no line
    // end follows it.
    EXPECT_EQ(ListingLinesOf("a\r\nb c\n\r\nd"), (QStringList{"a", "b c", "d"}));
    // Empty data gives an empty list, not a list holding one empty line.
    EXPECT_EQ(ListingLinesOf(""), QStringList());
    // The two bytes C3 A9 are one UTF-8 character, so the data has to be decoded as UTF-8, not
    // byte by byte.
    EXPECT_EQ(ListingLinesOf("caf\xc3\xa9\r\n"), QStringList{QString::fromUtf8("caf\xc3\xa9")});
}

TEST(ListingLines, FeatNamesFeaturesOnlyOnItsInnerLines)
{
    const QStringList pyftpdlib = {"211-Features supported:",
                                   " EPRT",
                                   " MDTM",
                                   " MLST type*;perm*;size*;modify*;",
                                   " REST STREAM",
                                   " SIZE",
                                   "211 End FEAT."};
    const QStringList vsftpd = {"211-Features:", " EPRT", " EPSV", " MDTM", " PASV",
                                " REST STREAM",  " SIZE", " TVFS", " UTF8", "211 End"};
    const QStringList lowerCase = {"211-Features:", " mlsd", "211 End"};
    // pyftpdlib names MLST with its facts, which stands for MLSD too (RFC 3659, 7.8).
    EXPECT_TRUE(FeatureOffered(pyftpdlib, "MLST"));
    // The question is answered by the name alone, so a caller that accepts MLST as a sign of MLSD
    // has to ask for MLST itself.
    EXPECT_FALSE(FeatureOffered(pyftpdlib, "MLSD"));
    EXPECT_FALSE(FeatureOffered(vsftpd, "MLST"));
    EXPECT_TRUE(FeatureOffered(vsftpd, "SIZE"));
    EXPECT_TRUE(FeatureOffered(lowerCase, "MLSD"));
    // The word stands in the opening line, after the reply code, and so names no feature.
    EXPECT_FALSE(FeatureOffered({"211-MLST is not offered here", "211 End"}, "MLST"));
}

TEST(ListingLines, SizeIsTakenOnlyFromA213)
{
    // A size needs both the code 213 and a number that is not negative: "200 1048576" fails on the
    // code, "213 -5" on the number. Zero is a real size and differs from no size at all.
    const struct {
        const char* name;
        const char* reply;
        std::optional<qint64> size;
    } cases[] = {
        {"plain", "213 1048576", 1048576},
        {"zero", "213 0", 0},
        {"trailing-blank", "213 77 ", 77},
        {"not-found", "550 Could not get file size.", std::nullopt},
        {"text-instead-of-number", "213 unknown", std::nullopt},
        {"negative", "213 -5", std::nullopt},
        {"other-2xx", "200 1048576", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeFromReply(c.reply), c.size) << c.name;
}
