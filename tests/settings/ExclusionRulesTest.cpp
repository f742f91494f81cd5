// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "settings/ExclusionRules.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A settings file in a fresh temporary directory.
struct SettingsFile {
    // Must stay above path, since members are initialised in order and path is built from it. The
    // directory and its file go when the struct does.
    QTemporaryDir dir;
    QString path = dir.path() + "/tolvane.ini";

    explicit SettingsFile(const QByteArray& text)
    {
        QFile file(path);
        // ASSERT macros return from the function, which a constructor does not allow, so a failed
        // write is recorded with ADD_FAILURE and the test goes on. The file closes at the end of
        // the constructor, so the text is on disk before a loader opens it.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
    }
};

} // namespace

// The text after each dot is lower-cased and tested for beginning with an entry.
// "pub/archive.tar.gz" offers "tar.gz" and "gz", so both "tar" and "gz" exclude it;
// "site/img.old/logo.gif" offers "old/logo.gif" as well. Entries are not lower-cased, so one with
// a capital cannot match. An empty entry begins any candidate and excludes whatever path has a
// dot.
TEST(HasExcludedExtension, TriesEveryDotAndMatchesEntriesAsPrefixes)
{
    const struct {
        const char* name;
        QStringList entries;
        const char* linkText;
        bool excluded;
    } cases[] = {
        {"empty-list-excludes-nothing", {}, "site/a.gif", false},
        {"single-entry", {"gif"}, "site/a.gif", true},
        {"any-entry-of-a-list", {"jpg", "gif", "png"}, "site/a.gif", true},
        {"other-extension-kept", {"gif", "jpg"}, "site/a.htm", false},
        {"htm-excludes-html", {"htm"}, "site/a.html", true},
        {"html-does-not-exclude-htm", {"html"}, "site/a.htm", false},
        {"gz-excludes-archive.tar.gz", {"gz"}, "pub/archive.tar.gz", true},
        {"tar-excludes-archive.tar.gz", {"tar"}, "pub/archive.tar.gz", true},
        {"dot-in-directory-counts", {"old"}, "site/img.old/logo.gif", true},
        {"extension-lower-cased", {"gif"}, "site/LOGO.GIF", true},
        {"capital-entry-never-matches", {"GIF"}, "site/LOGO.GIF", false},
        {"capital-entry-never-matches-lower-path", {"Gif"}, "site/logo.gif", false},
        {"blank-after-comma-entry-matches-nothing", {"gif", " jpg"}, "site/a.jpg", false},
        {"empty-entry-matches-any-dot", {"gif", ""}, "site/notes.txt", true},
        {"empty-entry-needs-a-dot", {""}, "site/README", false},
        {"no-dot-never-excluded", {"gif"}, "site/gif", false},
        {"trailing-dot-gives-empty-candidate", {"gif"}, "site/a.", false},
        {"trailing-dot-matched-by-empty-entry", {""}, "site/a.", true},
        {"dot-at-first-position", {"htaccess"}, ".htaccess", true},
        {"candidate-shorter-than-entry", {"gif"}, "site/a.gi", false},
        {"entry-must-match-at-the-start", {"if"}, "site/a.gif", false},
        {"empty-path", {"gif"}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasExcludedExtension(c.entries, c.linkText), c.excluded) << c.name;
    }
}

TEST(IsForgotten, MatchesOnlyTheExactRemotePath)
{
    // The last entry is empty on purpose: it matches an empty path, but must not act as a prefix
    // of the others. Capitals and trailing blanks count, because the comparison is of whole
    // strings.
    const QStringList forgotten = {"home/ann/site/old.htm", "home/ann/site/news/draft.html", ""};
    const struct {
        const char* name;
        QStringList list;
        const char* linkText;
        bool forgotten;
    } cases[] = {
        {"empty-list-forgets-nothing", {}, "home/ann/site/old.htm", false},
        {"exact-match", forgotten, "home/ann/site/old.htm", true},
        {"later-entry", forgotten, "home/ann/site/news/draft.html", true},
        {"other-capitals", forgotten, "home/ann/site/Old.htm", false},
        {"blank-after-path", forgotten, "home/ann/site/old.htm ", false},
        {"prefix-of-entry", forgotten, "home/ann/site/old", false},
        {"empty-entry-matches-empty-path", forgotten, "", true},
        {"entry-with-blank-needs-blank",
         {"home/ann/site/old.htm "},
         "home/ann/site/old.htm",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsForgotten(c.list, c.linkText), c.forgotten) << c.name;
    }
}

// Pieces are kept as written, neither trimmed nor lower-cased, and that decides what
// HasExcludedExtension does with them: " jpg" and "GIF" match nothing, while an empty piece
// matches any path with a dot. An empty value therefore has to give no entries at all, not one
// empty entry, although a lone comma gives two.
TEST(LoadExtensions, CutsTheValueAtEveryComma)
{
    const struct {
        const char* name;
        QByteArray file;
        QStringList want;
    } cases[] = {
        {"single-extension", "[files]\r\nextentie=gif\r\n", {"gif"}},
        {"list-in-order", "[files]\r\nextentie=gif,jpg,png\r\n", {"gif", "jpg", "png"}},
        {"blank-after-comma-kept", "[files]\r\nextentie=gif, jpg\r\n", {"gif", " jpg"}},
        {"empty-pieces-kept", "[files]\r\nextentie=gif,,jpg,\r\n", {"gif", "", "jpg", ""}},
        {"lone-comma", "[files]\r\nextentie=,\r\n", {"", ""}},
        {"capitals-kept", "[files]\r\nextentie=GIF,Jpg\r\n", {"GIF", "Jpg"}},
        {"section-and-key-in-any-case", "[FILES]\r\nExtentie=gif\r\n", {"gif"}},
        {"lf-line-ends", "[options]\nFTPHost=h\n[files]\nextentie=gif,jpg\n", {"gif", "jpg"}},
        {"after-other-sections",
         "[options]\r\nWWWDir=www\r\n[files]\r\nforget=x\r\nextentie=zip\r\n",
         {"zip"}},
        {"key-in-other-section-ignored", "[options]\r\nextentie=gif\r\n", {}},
        {"missing-key", "[files]\r\nother=gif\r\n", {}},
        {"empty-value", "[files]\r\nextentie=\r\n", {}},
        {"empty-file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile settings(c.file);
        EXPECT_EQ(LoadExtensions(settings.path), c.want) << c.name;
    }
}

TEST(LoadExtensions, ReadsAtMost254Characters)
{
    // 253 characters, a comma at position 254, and more beyond the cut.
    const QByteArray longEntry(253, 'x');
    // The 253 letters and the comma fill the 254 characters. The cut leaves an empty second piece,
    // and "gif" and "jpg" are lost.
    SettingsFile settings("[files]\r\nextentie=" + longEntry + ",gif,jpg\r\n");
    EXPECT_EQ(LoadExtensions(settings.path), QStringList({QString(longEntry), ""}));

    // 250 letters plus ",gif" make exactly 254, so the last entry survives whole. One character
    // more would shorten it.
    SettingsFile exact("[files]\r\nextentie=" + QByteArray(250, 'y') + ",gif\r\n");
    EXPECT_EQ(LoadExtensions(exact.path), QStringList({QString(250, 'y'), "gif"}));
}

TEST(LoadExtensions, NoSettingsFileGivesEmptyList)
{
    QTemporaryDir dir;
    EXPECT_TRUE(LoadExtensions(dir.path() + "/tolvane.ini").isEmpty());
}

// Lines are matched by the literal beginning "forget=", whatever section they stand in. Unlike the
// key read by LoadExtensions, capitals do matter here, and a blank before the word or before the
// equals sign spoils the match. The rest of the line is kept with its blanks, since IsForgotten
// compares exactly.
TEST(LoadForgetList, TakesEveryLineBeginningWithForget)
{
    // A string literal turned into a QString ends at its first NUL, so the expected text with an
    // inner NUL is joined from pieces. For the same reason those file contents give their length:
    // "forget=a\0b\r\n" is 12 bytes.
    const QChar nul(0);
    const struct {
        const char* name;
        QByteArray file;
        QStringList want;
    } cases[] = {
        {"before-the-first-section",
         "forget=site/a.htm\r\n[options]\r\nFTPHost=h\r\n",
         {"site/a.htm"}},
        {"in-any-section-in-file-order",
         "[options]\r\nforget=one.htm\r\nFTPHost=h\r\n[files]\r\nextentie=gif\r\nforget=two.htm\r\n"
         "[other]\r\nforget=three.htm\r\n",
         {"one.htm", "two.htm", "three.htm"}},
        {"capital-F-not-matched", "Forget=site/a.htm\r\nFORGET=site/b.htm\r\n", {}},
        {"blank-before-not-matched", " forget=site/a.htm\r\n\tforget=site/b.htm\r\n", {}},
        {"blank-before-equals-not-matched", "forget =site/a.htm\r\n", {}},
        {"longer-key-not-matched", "forgetting=site/a.htm\r\n", {}},
        {"blanks-at-both-ends-kept", "forget= site/a.htm  \r\n", {" site/a.htm  "}},
        {"nothing-after-equals", "forget=\r\n", {""}},
        {"equals-in-path-kept", "forget=a=b.htm\r\n", {"a=b.htm"}},
        {"trailing-nuls-dropped", QByteArray("forget=a.htm\0\0\r\n", 16), {"a.htm"}},
        {"inner-nul-kept", QByteArray("forget=a\0b\r\n", 12), {QString("a") + nul + "b"}},
        {"cr-lf", "forget=a\r\nforget=b\r\n", {"a", "b"}},
        {"lf-only", "forget=a\nforget=b\n", {"a", "b"}},
        {"cr-only", "forget=a\rforget=b\r", {"a", "b"}},
        {"mixed-line-ends", "forget=a\rforget=b\nforget=c\r\nforget=d", {"a", "b", "c", "d"}},
        {"blank-lines-between", "\r\n\r\nforget=a\r\n\n\rforget=b\r\n", {"a", "b"}},
        {"last-line-without-end", "[files]\r\nforget=last.htm", {"last.htm"}},
        {"utf8-name",
         "forget=site/caf\xc3\xa9.htm\r\n",
         {QString::fromUtf8("site/caf\xc3\xa9.htm")}},
        {"no-forget-lines", "[options]\r\nFTPHost=h\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile settings(c.file);
        EXPECT_EQ(LoadForgetList(settings.path), c.want) << c.name;
    }
}

// A missing file is no error: the result is an empty list, with which IsForgotten matches nothing.
TEST(LoadForgetList, NoSettingsFileGivesEmptyList)
{
    QTemporaryDir dir;
    EXPECT_TRUE(LoadForgetList(dir.path() + "/tolvane.ini").isEmpty());
}
