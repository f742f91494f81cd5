// SPDX-License-Identifier: GPL-3.0-or-later
// The ignore file's patterns, against the examples gitignore's own documentation gives.
#include "QtPrinters.h"
#include "AppFixture.h"
#include "run/IgnoreFile.h"
#include "run/IgnoreRules.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One row of the tables below. Ignores is given the path and the isDirectory flag, and its answer
// has to equal ignored. Nothing named in a row is made on disk, so the row itself says whether its
// path is a directory. The flag describes only the last part of the path: "foo/bar.html" with
// false still has foo as a directory above it.
struct Case {
    const char* name;
    const char* patterns; // the ignore file's text
    const char* path;     // relative to the site's top
    bool isDirectory;
    bool ignored;
};

// Takes a pointer pair so that tables of different lengths can share it. A failed ASSERT returns
// from Check alone: the rows after it are not tried, but the calling test goes on with its next
// statement.
void Check(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        const IgnoreRules rules = ParseIgnoreRules(c->patterns);
        // Without this a row that expects false could pass merely because its pattern line was
        // refused and left no rule behind. The message reads problems[0] only when the assertion
        // fails, which is when the list has an entry.
        ASSERT_TRUE(rules.problems.empty())
            << c->name << ": " << rules.problems[0].reason.toStdString();
        EXPECT_EQ(rules.Ignores(c->path, c->isDirectory), c->ignored) << c->name;
    }
}

} // namespace

// Where a slash stands decides how deep a pattern reaches. A slash at the end does not anchor, so
// "foo/" also takes the directory a/foo, while "doc/frotz/" has one in the middle as well and
// leaves a/doc/frotz alone.
TEST(IgnoreRules, NamesAndAnchors)
{
    // Rows mostly stand beside a near miss, so that a rule that is too wide fails as surely as one
    // that is too narrow. "*" also takes a leading dot, unlike in a shell: "*.swp" ignores
    // pages/.index.html.swp.
    const Case cases[] = {
        // "hello.*" matches a name at any depth; "/hello.*" only at the top.
        {"star-matches-at-the-top", "hello.*\n", "hello.txt", false, true},
        {"star-matches-deeper", "hello.*\n", "a/hello.java", false, true},
        {"star-matches-a-directory", "hello.*\n", "hello.d", true, true},
        {"anchored-at-the-top", "/hello.*\n", "hello.c", false, true},
        {"anchored-not-deeper", "/hello.*\n", "a/hello.java", false, false},
        // "doc/frotz" and "/doc/frotz" are the same: a slash in the middle anchors too.
        {"middle-slash-anchors", "doc/frotz\n", "doc/frotz", false, true},
        {"middle-slash-not-deeper", "doc/frotz\n", "a/doc/frotz", false, false},
        {"leading-and-middle-slash", "/doc/frotz\n", "doc/frotz", false, true},
        // "foo/" is a directory and what is inside it, never a file of that name.
        {"trailing-slash-directory", "foo/\n", "foo", true, true},
        {"trailing-slash-inside", "foo/\n", "foo/bar.html", false, true},
        {"trailing-slash-deeper-directory", "foo/\n", "a/foo", true, true},
        {"trailing-slash-not-a-file", "foo/\n", "foo", false, false},
        {"anchored-directory-not-deeper", "doc/frotz/\n", "a/doc/frotz", true, false},
        {"anchored-directory", "doc/frotz/\n", "doc/frotz", true, true},
        // "foo/*": one level, "*" never crosses a "/" (but foo/bar is ignored, so is its file).
        {"star-one-level-file", "foo/*\n", "foo/test.json", false, true},
        {"star-one-level-directory", "foo/*\n", "foo/bar", true, true},
        {"star-ignores-below-what-it-ignores", "foo/*\n", "foo/bar/hello.c", false, true},
        {"star-not-the-directory-itself", "foo/*\n", "foo", true, false},
        {"question-mark-one-character", "?.bak\n", "a.bak", false, true},
        {"question-mark-not-two", "?.bak\n", "ab.bak", false, false},
        {"case-counts", "*.BAK\n", "old.bak", false, false},
        {"swap-files", "*.swp\n*~\n", "pages/.index.html.swp", false, true},
        {"backup-tilde", "*.swp\n*~\n", "index.html~", false, true},
        {"other-files-kept", "*.swp\n*~\n", "index.html", false, false},
        {"dot-file", ".env\n", ".env", false, true},
        {"empty-file-ignores-nothing", "", "index.html", false, false},
    };
    Check(std::begin(cases), std::end(cases));
    // The pattern itself does not reach two levels down; foo/bar's being ignored does.
    EXPECT_FALSE(ParseIgnoreRules("foo/*\n").Matches("foo/bar/hello.c", false));
}

TEST(IgnoreRules, DoubleStars)
{
    // In "x/a**z" the stars share their part with other characters and count as one star. Against
    // x/ab/cz they would have to take "b/c", which holds a slash, so the row expects no match.
    const Case cases[] = {
        {"leading-double-star-anywhere", "**/foo\n", "a/b/foo", false, true},
        {"leading-double-star-top", "**/foo\n", "foo", false, true},
        {"leading-double-star-under", "**/foo/bar\n", "x/foo/bar", false, true},
        {"leading-double-star-directly-under", "**/foo/bar\n", "foo/x/bar", false, false},
        {"trailing-double-star-inside", "abc/**\n", "abc/x/y.html", false, true},
        {"trailing-double-star-not-itself", "abc/**\n", "abc", true, false},
        {"trailing-double-star-anchored", "abc/**\n", "x/abc/y", false, false},
        {"middle-double-star-none", "a/**/b\n", "a/b", false, true},
        {"middle-double-star-one", "a/**/b\n", "a/x/b", false, true},
        {"middle-double-star-two", "a/**/b\n", "a/x/y/b", false, true},
        {"middle-double-star-not-other", "a/**/b\n", "a/x/c", false, false},
        {"double-star-in-a-name-is-a-star", "a**z\n", "abcz", false, true},
        {"double-star-in-a-name-not-across", "x/a**z\n", "x/ab/cz", false, false},
    };
    Check(std::begin(cases), std::end(cases));
}

// Covers the text of single lines: bracket sets, backslash escapes, blanks at the end, line ends
// and a byte-order mark, as well as characters that mean something in a regular expression but
// must stand for themselves in a pattern.
TEST(IgnoreRules, SetsEscapesAndBlanks)
{
    // Each doubled backslash is one in the ignore file, so "\\#notes" is the line \#notes. In
    // "[]x]" the first ] is a member and the second closes the set. The byte-order mark has to go
    // before the first line is read; left in, it would become part of the pattern and a.tmp would
    // no longer match.
    const Case cases[] = {
        {"set-of-two", "*.[oa]\n", "lib.a", false, true},
        {"set-of-two-other", "*.[oa]\n", "lib.c", false, false},
        {"range", "file[0-9].txt\n", "file7.txt", false, true},
        {"range-outside", "file[0-9].txt\n", "filex.txt", false, false},
        {"negated-set-bang", "[!a]*\n", "b.html", false, true},
        {"negated-set-bang-excluded", "[!a]*\n", "a.html", false, false},
        {"negated-set-caret", "[^a]*\n", "a.html", false, false},
        {"bracket-first-is-literal", "[]x]\n", "]", false, true},
        {"posix-class", "[[:digit:]]*\n", "2024.html", false, true},
        {"posix-class-other", "[[:digit:]]*\n", "news.html", false, false},
        {"set-never-matches-slash", "a[/]b\n", "a/b", false, false},
        {"escaped-hash", "\\#notes\n", "#notes", false, true},
        {"comment-is-no-pattern", "#notes\n", "#notes", false, false},
        {"escaped-bang", "\\!important!.txt\n", "!important!.txt", false, true},
        {"escaped-star", "\\*.html\n", "*.html", false, true},
        {"escaped-star-literal-only", "\\*.html\n", "a.html", false, false},
        {"trailing-blanks-dropped", "draft.html   \n", "draft.html", false, true},
        {"escaped-trailing-blank-kept", "draft\\ \n", "draft ", false, true},
        {"escaped-trailing-blank-needed", "draft\\ \n", "draft", false, false},
        {"crlf-lines", "*.swp\r\n*.tmp\r\n", "a.tmp", false, true},
        {"byte-order-mark", "\xEF\xBB\xBF*.tmp\n", "a.tmp", false, true},
        {"regex-characters-are-literal", "a+b(1).html\n", "a+b(1).html", false, true},
        {"regex-dot-is-literal", "a.html\n", "aXhtml", false, false},
        {"utf8-name", "entwürfe/\n", "entwürfe", true, true},
    };
    Check(std::begin(cases), std::end(cases));
}

TEST(IgnoreRules, ReincludingAndTheLastLineWins)
{
    const Case cases[] = {
        {"reincluded-file", "*.html\n!foo.html\n", "foo.html", false, false},
        {"others-still-ignored", "*.html\n!foo.html\n", "bar.html", false, true},
        {"last-line-wins", "!foo.html\n*.html\n", "foo.html", false, true},
        {"reinclude-in-a-drafts-folder", "drafts/*\n!drafts/keep.html\n", "drafts/keep.html", false,
         false},
        {"drafts-folder-rest", "drafts/*\n!drafts/keep.html\n", "drafts/wip.html", false, true},
        // A file inside an ignored directory cannot be re-included.
        {"no-reinclude-below-ignored-directory", "drafts/\n!drafts/keep.html\n", "drafts/keep.html",
         false, true},
        {"no-reinclude-deeper", "build/\n!*.html\n", "build/x/a.html", false, true},
        // Everything but foo/bar: "/*", "!/foo", "/foo/*", "!/foo/bar".
        {"only-foo-bar-kept", "/*\n!/foo\n/foo/*\n!/foo/bar\n", "foo/bar/a.html", false, false},
        {"only-foo-bar-other", "/*\n!/foo\n/foo/*\n!/foo/bar\n", "foo/baz", true, true},
        {"only-foo-bar-top", "/*\n!/foo\n/foo/*\n!/foo/bar\n", "index.html", false, true},
        {"directory-only-negation-skips-files", "x*\n!x*/\n", "xfile", false, true},
        {"directory-only-negation", "x*\n!x*/\n", "xdir", true, false},
    };
    Check(std::begin(cases), std::end(cases));
}

// A line that cannot be read becomes a problem with its number and reason instead of being dropped
// silently.
TEST(IgnoreRules, UnreadableLinesAreNamedWithTheirNumbers)
{
    const struct {
        const char* name;
        QByteArray text;
        int lineNumber;
        const char* reasonHas;
    } cases[] = {
        {"unclosed-bracket", "*.swp\n\n[abc\n", 3, "no closing ]"},
        {"unclosed-after-bang", "[!\n", 1, "no closing ]"},
        {"lone-backslash-at-end", "# drafts\nfoo\\\n", 2, "lone \\"},
        {"unknown-class", "[[:word:]]\n", 1, "[:word:]"},
        {"backward-range", "file[9-0]\n", 1, "backwards"},
        {"bang-alone", "!\n", 1, "nothing to match"},
        {"slash-alone", "*.tmp\n/\n", 2, "nothing to match"},
        {"not-utf8", "ok\nbad\xff\xfe\n", 2, "not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IgnoreRules rules = ParseIgnoreRules(c.text);
        // Exactly one, so the good lines of a text must not be reported along with the bad one. It
        // has to be an ASSERT because the next lines read problems[0].
        ASSERT_EQ(rules.problems.size(), 1u) << c.name;
        EXPECT_EQ(rules.problems[0].lineNumber, c.lineNumber);
        EXPECT_TRUE(rules.problems[0].reason.contains(c.reasonHas))
            << rules.problems[0].reason.toStdString();
    }
    // The readable lines around one that is not still stand.
    const IgnoreRules rules = ParseIgnoreRules("*.swp\n[x\n*.tmp\n");
    // Three lines go in and the unclosed set in the middle gives no rule, which leaves two.
    EXPECT_EQ(rules.rules.size(), 2u);
    // "*.tmp" stands after the bad line, so this shows that reading goes on past it.
    EXPECT_TRUE(rules.Ignores("a.tmp", false));
}

// SiteIgnore works on absolute paths and reads its patterns from disk, so this test needs real
// directories where the tables above get by with text.
TEST(SiteIgnore, TheIgnoreFileAtTheTopIsAlwaysIgnoredAndOnlyItIsRead)
{
    QTemporaryDir dir;
    const QString top = dir.path() + "/site/";
    // The first line tries to re-include the ignore file itself, which must have no effect.
    WriteFile(top + ".tolvaneignore", "!.tolvaneignore\nold/\n");
    WriteFile(top + "sub/.tolvaneignore", "*.html\n");
    // The site is given without its closing slash, while the paths asked about below begin with
    // top, which has one.
    const SiteIgnore site = LoadSiteIgnore(dir.path() + "/site");
    EXPECT_TRUE(site.problems.isEmpty());
    EXPECT_TRUE(site.Ignores(top + ".tolvaneignore", false)); // whatever its lines say
    // The name is special only at the top; in a subdirectory it is a file like others, and
    // "!.tolvaneignore" does not ignore it either.
    EXPECT_FALSE(site.Ignores(top + "sub/.tolvaneignore", false));
    EXPECT_FALSE(site.Ignores(top + "sub/a.html", false)); // the lower file is not read
    EXPECT_TRUE(site.Ignores(top + "old", true));
    // The last part is "old" here too, but the path does not lie below the site, so the site's
    // rules do not apply to it.
    EXPECT_FALSE(site.Ignores(dir.path() + "/elsewhere/old", true));
    // A recorded file that is gone: ignored through its directory.
    EXPECT_TRUE(site.IgnoresWithDirectories(top + "old/deep/a.html"));
    // The counterpart of the line above: a path that does not exist is not ignored for being gone,
    // only for a directory that a rule names.
    EXPECT_FALSE(site.IgnoresWithDirectories(top + "new/a.html"));

    // No file: nothing ignored but the name itself, nothing refused.
    QTemporaryDir bare;
    // A missing file is a normal state and gives an empty set of rules.
    const SiteIgnore none = LoadSiteIgnore(bare.path());
    EXPECT_TRUE(none.problems.isEmpty());
    // The ignore file's own name is not held as a rule in this list, which is why the list can be
    // empty.
    EXPECT_TRUE(none.rules.rules.empty());
    EXPECT_FALSE(IgnoreFileProblem(bare.path()));

    // One that cannot be opened as a file refuses the run.
    QTemporaryDir odd;
    // A directory of that name exists but has no text to read, so it must not be taken for a
    // missing file.
    ASSERT_TRUE(QDir(odd.path()).mkdir(".tolvaneignore"));
    const std::optional<QString> problem = IgnoreFileProblem(odd.path());
    ASSERT_TRUE(problem);
    // Only the beginning is compared; the cause that follows the colon is left open.
    EXPECT_TRUE(
        problem->startsWith("Cannot read the ignore file " + odd.path() + "/.tolvaneignore: "))
        << problem->toStdString();

    // Several bad lines: the first is named, and how many more there are.
    QTemporaryDir bad;
    WriteFile(bad.path() + "/.tolvaneignore", "[a\nok\nb\\\n!\n");
    const std::optional<QString> first = IgnoreFileProblem(bad.path());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->contains(", line 1, cannot be read: \"[a\"")) << first->toStdString();
    EXPECT_TRUE(first->endsWith("(and 2 more such lines)")) << first->toStdString();
}
