/*
 * Checks the functions that turn a local path into another local path or into the path used on the
 * server. Each test walks a table of named rows and compares plain strings, so no file, server or
 * window is needed. The rows are independent of each other, and a row that fails is reported under
 * its name while the rest still run, because the checks are EXPECT and not ASSERT.
 */
#include "update/PathMapping.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace PathMapping;

// The expected paths are dataPad followed by what is left of listed after dropping as many
// characters as dataPad has. "/home/ann/site/" has 15, so "/home/ann/siteX/a.htm" loses
// "/home/ann/siteX" and keeps "/a.htm", hence the double slash. A listed path shorter than dataPad
// gives an empty result.
TEST(PathMapping, RebaseOnDataPad)
{
    const struct {
        const char* name;
        QString dataPad, listed, local;
    } cases[] = {
        {"begins-with-datapad", "/home/ann/site/", "/home/ann/site/news/a.htm",
         "/home/ann/site/news/a.htm"},
        {"case-differs-takes-datapads-case", "/home/ann/Site/", "/home/ann/site/a.htm",
         "/home/ann/Site/a.htm"},
        {"one-slash-where-parts-meet", "/SITE/", "/site/news/a.htm", "/SITE/news/a.htm"},
        {"prefix-without-separator-is-rebased", "/home/ann/site/", "/home/ann/siteX/a.htm",
         "/home/ann/site//a.htm"},
        {"exactly-datapad", "/site/", "/site/", "/site/"},
        {"shorter-than-datapad", "/home/ann/site/", "/home/a", ""},
        {"empty-listed", "/site/", "", ""},
        {"non-ascii", "/home/änn/site/", "/home/Änn/site/ü.htm", "/home/änn/site/ü.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call takes listed first, the reverse of the column order in the rows.
        EXPECT_EQ(RebaseOnDataPad(c.listed, c.dataPad), c.local) << c.name;
    }
}

// Each row: the local path, what StripDir leaves of it, and the remote path.
TEST(PathMapping, StripDirAndRemotePath)
{
    // At most one slash goes from each end, and the remote column is the stripped one with its
    // backslashes turned into slashes.
    const struct {
        const char* name;
        QString local, stripped, remote;
    } cases[] = {
        {"directory", "/web/site", "web/site", "web/site"},
        {"file", "/web/site/a.htm", "web/site/a.htm", "web/site/a.htm"},
        {"deep-file", "/home/ann/site/news/a.htm", "home/ann/site/news/a.htm",
         "home/ann/site/news/a.htm"},
        {"trailing-slash", "/web/site/", "web/site", "web/site"},
        {"two-trailing-slashes-lose-one", "/web/site//", "web/site/", "web/site/"},
        {"two-leading-slashes-lose-one", "//web/a.htm", "/web/a.htm", "/web/a.htm"},
        {"no-root-kept-whole", "web/a.htm", "web/a.htm", "web/a.htm"},
        {"no-root-trailing-slash", "web/", "web", "web"},
        {"drive-designator-kept", "C:\\web\\a.htm", "C:\\web\\a.htm", "C:/web/a.htm"},
        {"backslash-in-name", "/site/a\\b.htm", "site/a\\b.htm", "site/a/b.htm"},
        {"root-alone", "/", "", ""},
        {"empty", "", "", ""},
        {"blanks-and-quotes", "/my site/it's \"new\".htm", "my site/it's \"new\".htm",
         "my site/it's \"new\".htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StripDir(c.local), c.stripped) << c.name;
        EXPECT_EQ(RemotePath(c.local), c.remote) << c.name;
    }
}

// Backslashes are replaced one for one and never merged, so two in a row become two slashes.
TEST(PathMapping, OmzettenDirectory)
{
    const struct {
        const char* name;
        QString in, out;
    } cases[] = {
        {"every-backslash", "a\\b\\c\\", "a/b/c/"},
        {"slashes-untouched", "a/b/c", "a/b/c"},
        {"mixed", "web\\site/news\\a.htm", "web/site/news/a.htm"},
        {"double-backslash", "a\\\\b", "a//b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OmzettenDirectory(c.in), c.out) << c.name;
    }
}
