// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/PathMapping.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace PathMapping;

// The listed path loses as many characters as DataPad has and gets DataPad in their place; the two
// beginnings are not compared. "/home/ann/site/" has 15 characters, so "/home/ann/siteX/a.htm"
// loses "/home/ann/siteX" and becomes "/home/ann/site//a.htm". A path shorter than DataPad gives
// an empty result, not DataPad alone.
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
        // The listed path goes first here, though the rows give DataPad first. Both are QStrings,
        // so the compiler would not notice a swap.
        EXPECT_EQ(RebaseOnDataPad(c.listed, c.dataPad), c.local) << c.name;
    }
}

// Each row: the local path, what StripDir leaves of it, and the remote path.
TEST(PathMapping, StripDirAndRemotePath)
{
    // One slash at most is taken off each end, so "/web/site//" leaves "web/site/" and
    // "//web/a.htm" leaves "/web/a.htm". A path that does not begin with a slash, such as one with
    // a drive letter, keeps its beginning.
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
        // In each row the remote path is the stripped one with its backslashes turned into
        // slashes; where there is no backslash the two are equal.
        EXPECT_EQ(RemotePath(c.local), c.remote) << c.name;
    }
}

TEST(PathMapping, BackslashesToSlashes)
{
    // Characters are replaced one for one and nothing is collapsed, so two backslashes become two
    // slashes and the length stays the same.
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
        EXPECT_EQ(BackslashesToSlashes(c.in), c.out) << c.name;
    }
}

// Each row: RemoteRoot as the settings give it, DataPad, the local path, its server path.
TEST(PathMapping, RemoteRootPath)
{
    // What follows DataPad is joined to RemoteRoot with one slash: "/home/ann/site/news/a.htm"
    // leaves "news/a.htm", which gives "/www/news/a.htm", and with the root "/" gives
    // "/news/a.htm" without a doubled slash. DataPad itself maps to the root as it stands. Unlike
    // in RebaseOnDataPad the beginning must really agree, in letter case and up to the end of a
    // directory name; otherwise the result is empty.
    const struct {
        const char* name;
        QString remoteRoot, dataPad, local, remote;
    } cases[] = {
        {"below-login-directory", "public_html", "/home/ann/site/", "/home/ann/site/news/a.htm",
         "public_html/news/a.htm"},
        {"absolute", "/www", "/home/ann/site/", "/home/ann/site/news/a.htm", "/www/news/a.htm"},
        {"server-root-alone", "/", "/home/ann/site/", "/home/ann/site/news/a.htm", "/news/a.htm"},
        {"nested-root", "sites/ann", "/home/ann/site/", "/home/ann/site/a.htm", "sites/ann/a.htm"},
        {"datapad-itself-is-the-root", "/www", "/home/ann/site/", "/home/ann/site", "/www"},
        {"datapad-itself-with-slash", "public_html", "/home/ann/site/", "/home/ann/site/",
         "public_html"},
        {"datapad-itself-server-root", "/", "/home/ann/site/", "/home/ann/site", "/"},
        {"directory-below", "/www", "/home/ann/site/", "/home/ann/site/news", "/www/news"},
        {"directory-trailing-slash-dropped", "/www", "/home/ann/site/", "/home/ann/site/news/",
         "/www/news"},
        {"datapad-without-slash", "/www", "/home/ann/site", "/home/ann/site/a.htm", "/www/a.htm"},
        {"datapad-is-filesystem-root", "www", "/", "/a.htm", "www/a.htm"},
        {"blanks-and-quotes-kept", "/www", "/site/", "/site/my news/it's \"new\".htm",
         "/www/my news/it's \"new\".htm"},
        {"backslash-becomes-slash", "/www", "/site/", "/site/a\\b.htm", "/www/a/b.htm"},
        {"outside-datapad", "/www", "/home/ann/site/", "/home/ann/other/a.htm", ""},
        {"sibling-sharing-a-prefix", "/www", "/home/ann/site/", "/home/ann/siteX/a.htm", ""},
        {"letter-case-differs", "/www", "/home/ann/site/", "/home/ann/Site/a.htm", ""},
        {"parent-of-datapad", "/www", "/home/ann/site/", "/home/ann", ""},
        {"empty-path", "/www", "/home/ann/site/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the arguments is the reverse of the first three columns: local path,
        // DataPad, RemoteRoot.
        EXPECT_EQ(RemoteRootPath(c.local, c.dataPad, c.remoteRoot), c.remote) << c.name;
    }
}
