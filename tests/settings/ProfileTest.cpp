// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "settings/Profile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Profile::GetValue;
using Profile::SetValue;

// Names match without regard to case, blanks around the equals sign and at the line's end are
// dropped, and the first match wins for sections as well as for keys. Later stands in a second
// [options], so it is reported as missing.
TEST(ProfileGetValue, FindsKeysAsThePlatformReaderDoes)
{
    const QByteArray file = "; a comment\r\n"
                            "top=before any section\r\n"
                            "[Files]\r\n"
                            "extentie=gif,jpg\r\n"
                            "[OPTIONS]\r\n"
                            "ftphost = ftp.example.net \r\n"
                            "UserName=\"  ann  \"\r\n"
                            "Empty=\r\n"
                            "Dup=first\r\n"
                            "Dup=second\r\n"
                            "NoEquals\r\n"
                            "[options]\r\n"
                            "Later=in a second section of the same name\r\n";
    const struct {
        const char* name;
        const char* section;
        const char* key;
        // std::nullopt means that there is no such key, while an empty QString means a key with
        // nothing after its equals sign. Comparing optionals keeps the two apart.
        std::optional<QString> want;
    } cases[] = {
        {"section-and-key-ignore-case", "options", "FTPHost", QString("ftp.example.net")},
        {"quotes-dropped-blanks-inside-kept", "options", "username", QString("  ann  ")},
        {"empty-value-is-present", "options", "Empty", QString("")},
        {"first-key-wins", "options", "Dup", QString("first")},
        {"first-section-wins", "options", "Later", std::nullopt},
        {"other-section", "files", "EXTENTIE", QString("gif,jpg")},
        {"line-without-equals-is-no-key", "options", "NoEquals", std::nullopt},
        {"key-outside-section", "options", "top", std::nullopt},
        {"missing-section", "nowhere", "FTPHost", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetValue(file, c.section, c.key), c.want) << c.name;
    }
}

TEST(ProfileGetValue, ReadsEveryLineEnd)
{
    // Each round uses one kind of line end for the whole text, so a lone CR must split lines by
    // itself: "[options]\rA=1\rB=2\r" holds three lines.
    for (const char* end : {"\r\n", "\n", "\r"}) {
        const QByteArray file = QByteArray("[options]") + end + "A=1" + end + "B=2" + end;
        EXPECT_EQ(GetValue(file, "options", "A"), QString("1")) << end;
        EXPECT_EQ(GetValue(file, "options", "B"), QString("2")) << end;
    }
}

TEST(ProfileSetValue, ChangesOnlyItsOwnKey)
{
    // The text holds what a rewrite from parsed keys would lose: a comment, an entry before any
    // section, an unknown key, a blank line and blanks at a line's end.
    const QByteArray file = "; keep me\r\n"
                            "forget=/site/old.htm\r\n"
                            "[options]\r\n"
                            "FTPHost=old\r\n"
                            "Unknown=stays\r\n"
                            "\r\n"
                            "[files]\r\n"
                            "extentie=gif\r\n"
                            "forget=/site/a b.htm  \r\n";
    const struct {
        const char* name;
        const char* key;
        // std::nullopt deletes the key's line, whereas an empty QString keeps it as "FTPHost=".
        std::optional<QString> value;
        // The whole expected file, so a changed byte anywhere fails the case. A replaced line
        // takes the caller's spelling, FTPHost=old becoming FTPHOST=new, and an added key goes
        // before the blank line that closes the section.
        QByteArray want;
    } cases[] = {
        {"replace-in-place", "FTPHOST", QString("new"),
         "; keep me\r\nforget=/site/old.htm\r\n[options]\r\nFTPHOST=new\r\nUnknown=stays\r\n\r\n"
         "[files]\r\nextentie=gif\r\nforget=/site/a b.htm  \r\n"},
        {"delete-key", "FTPHost", std::nullopt,
         "; keep me\r\nforget=/site/old.htm\r\n[options]\r\nUnknown=stays\r\n\r\n"
         "[files]\r\nextentie=gif\r\nforget=/site/a b.htm  \r\n"},
        {"add-after-last-entry", "WWWDir", QString("/www"),
         "; keep me\r\nforget=/site/old.htm\r\n[options]\r\nFTPHost=old\r\nUnknown=stays\r\n"
         "WWWDir=/www\r\n\r\n[files]\r\nextentie=gif\r\nforget=/site/a b.htm  \r\n"},
        {"empty-text-is-written", "FTPHost", QString(""),
         "; keep me\r\nforget=/site/old.htm\r\n[options]\r\nFTPHost=\r\nUnknown=stays\r\n\r\n"
         "[files]\r\nextentie=gif\r\nforget=/site/a b.htm  \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetValue(file, "options", c.key, c.value), c.want) << c.name;
    }
}

TEST(ProfileSetValue, CreatesSectionAndKeepsTheFilesLineEnds)
{
    // With no line to copy the line end from, CRLF is used.
    EXPECT_EQ(SetValue("", "options", "A", QString("1")), QByteArray("[options]\r\nA=1\r\n"));
    EXPECT_EQ(SetValue("[files]\nx=1\n", "options", "A", QString("1")),
              QByteArray("[files]\nx=1\n[options]\nA=1\n"));
    // The last line has no line end and must get one first, or the header would be glued to it as
    // "x=1[options]".
    EXPECT_EQ(SetValue("[files]\nx=1", "options", "A", QString("1")),
              QByteArray("[files]\nx=1\n[options]\nA=1\n"));
    // Deleting from a section that does not exist must not create that section.
    EXPECT_EQ(SetValue("", "options", "A", std::nullopt), QByteArray(""));
}

// Blanks at an end and surrounding quotes are quoted; a leading U+FEFF is a character of the
// value, not a byte order mark to drop.
TEST(ProfileSetValue, EveryValueReadsBackAsWritten)
{
    for (const QString& value :
         {QString("  padded  "), QString("\"quoted\""), QString("plain"), QString("a=b;c"),
          QString(""), QString(QChar(0xFEFF)) + "Name=u", QString(QChar(0xFEFF))}) {
        // The reader strips blanks and one pair of quotes, so the writer has to add a pair where
        // they belong to the value: "quoted", written as it stands, would come back without its
        // quotes.
        const QByteArray file = SetValue("", "options", "Key", value);
        EXPECT_EQ(GetValue(file, "options", "Key"), value) << value.toStdString();
    }
}

TEST(ProfileSetValue, NeverAddsOrMergesLines)
{
    const QByteArray file = "[options]\r\nA=1\r\n[files]\r\nforget=a.htm\r\n";
    // Three different endings in a row: a lone CR after the header, LF after A=1, and LF for the
    // blank line. A CR that comes to stand before an LF reads as one CRLF. Deleting A=1 with its
    // LF would leave "[options]\r\n", with the blank line swallowed, so the header's end must
    // become CRLF first, giving "[options]\r\n\n". An added B=2 ending in a lone CR would swallow
    // the blank line in the same way.
    const QByteArray loneCr = "[options]\rA=1\n\n";
    const struct {
        const char* name;
        QByteArray file;
        const char* key;
        std::optional<QString> value;
        // For a refused value this is the input itself, whether the key exists, as A does, or
        // would be new, as B is.
        QByteArray want;
    } cases[] = {
        // Values come from prompts; a pasted line end would write lines of its own.
        {"value-with-lf-is-not-written", file, "A", QString("2\n[files]\nforget=index.htm"), file},
        {"value-with-cr-is-not-written", file, "B", QString("2\rX=3"), file},
        {"added-key-before-a-blank-line-keeps-it", loneCr, "B", QString("2"),
         "[options]\rA=1\nB=2\r\n\n"},
        {"deleted-key-before-a-blank-line-keeps-it", loneCr, "A", std::nullopt, "[options]\r\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetValue(c.file, "options", c.key, c.value), c.want);
    }
}

TEST(ProfileSetValue, ADeletedKeyReadsAsMissing)
{
    // The section holds the key twice, as "A=1" and as "a = 3". Since the reader takes the first
    // match, removing just the first line would bring the 3 to light. Both must go, while A=4 in
    // [files] stays.
    const QByteArray file = "[options]\r\nA=1\r\nB=2\r\na = 3\r\n[files]\r\nA=4\r\n";
    const QByteArray written = SetValue(file, "options", "A", std::nullopt);
    EXPECT_EQ(written, QByteArray("[options]\r\nB=2\r\n[files]\r\nA=4\r\n"));
    EXPECT_EQ(GetValue(written, "options", "A"), std::nullopt);
}

TEST(ProfileSetValue, GarbageLinesSurviveAWrite)
{
    QByteArray garbage;
    // Because 37 is odd, each run of 256 steps produces every byte value once, 16 times over in
    // 4096, so NUL, CR and LF are all included. Neighbouring bytes differ by 37 modulo 256 (11,
    // 48, 85 and so on), so the text "[options]" cannot arise by chance.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 37 + 11) % 256));
    // Far longer than a usual line buffer and without an equals sign, so it must be carried along
    // whole although it is no entry.
    const QByteArray longLine = "x" + QByteArray(100000, 'y') + "\r\n";
    const QByteArray file = garbage + "\r\n" + longLine + "[options]\r\nA=1\r\n";
    const QByteArray written = SetValue(file, "options", "A", QString("2"));
    // All bytes ahead of the section must be unchanged, including the odd line ends within the
    // garbage.
    EXPECT_TRUE(written.startsWith(garbage + "\r\n" + longLine));
    EXPECT_EQ(GetValue(written, "options", "A"), QString("2"));
}

TEST(ProfileFile, ReadCutsAtSizeMinusOneAndCounts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[options]\r\nLong=" + QByteArray(300, 'a') + "\r\nShort=abc\r\n");
    // Closing flushes the buffered text to disk; the calls below open the file again by its path.
    f.close();

    // The size includes room for a terminating NUL, as in the Windows function of the same name:
    // 255 leaves 254 characters, so the 300 letters are cut to 254 and the count tells the cut
    // length.
    auto r = Profile::GetPrivateProfileString("options", "Long", "", 255, path);
    EXPECT_EQ(r.count, 254);
    EXPECT_EQ(r.text, QString(254, 'a'));
    r = Profile::GetPrivateProfileString("options", "Short", "", 255, path);
    EXPECT_EQ(r.count, 3);
    // The default stands in for a missing key. In the call after it the whole file is missing, and
    // its empty default gives a count of 0.
    r = Profile::GetPrivateProfileString("options", "Missing", "dflt", 255, path);
    EXPECT_EQ(r.text, QString("dflt"));
    r = Profile::GetPrivateProfileString("options", "Short", "", 255, dir.filePath("none.ini"));
    EXPECT_EQ(r.count, 0);
}

TEST(ProfileFile, WriteCreatesTheFileAndLeavesNoTemporaryBehind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.ini");
    // The file does not exist yet, which must count as an empty one and not as a failure to read.
    ASSERT_TRUE(Profile::WritePrivateProfileString("options", "A", QString("1"), path));
    EXPECT_EQ(Profile::GetPrivateProfileString("options", "A", "", 255, path).text, QString("1"));
    // QDir::Hidden is needed so that a leftover whose name starts with a dot would be listed as
    // well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"new.ini"});
}

TEST(ProfileFile, AWriteThatCannotBeDoneFailsQuietly)
{
    // A regular file where the directory should be: no user, root included, can write there.
    QTemporaryDir dir;
    const QString notADir = dir.filePath("plain");
    QFile f(notADir);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    EXPECT_FALSE(
        Profile::WritePrivateProfileString("options", "A", QString("2"), notADir + "/t.ini"));
    // Reading below a plain file is no error for the caller either: it gets the empty default.
    EXPECT_EQ(Profile::GetPrivateProfileString("options", "A", "", 255, notADir + "/t.ini").count,
              0);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

TEST(ProfileFile, AValueWithALineEndFailsAndLeavesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.ini");
    ASSERT_TRUE(Profile::WritePrivateProfileString("options", "A", QString("1"), path));
    // Written as it stands, this value would add a key B of its own. The refusal is reported as
    // false, and the exact comparison below shows that the old A=1 survived.
    EXPECT_FALSE(Profile::WritePrivateProfileString("options", "A", QString("2\nB=3"), path));
    // Even a single CR at the very end is refused, and the refusal must come before a new file is
    // created.
    EXPECT_FALSE(Profile::WritePrivateProfileString("options", "C", QString("x\r"),
                                                    dir.filePath("new.ini")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[options]\r\nA=1\r\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("new.ini")));
}

TEST(ProfileFile, AFileThatCannotBeReadIsNeverReplaced)
{
    // A directory where the file should be stands for any file that cannot be read.
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.ini");
    ASSERT_TRUE(QDir().mkdir(path));
    // A file that exists but cannot be read must not be taken for an empty one, as a missing file
    // is; the write would then replace all its contents with this single key.
    EXPECT_FALSE(Profile::WritePrivateProfileString("options", "A", QString("1"), path));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(Profile::GetPrivateProfileString("options", "A", "", 255, path).count, 0);
}
