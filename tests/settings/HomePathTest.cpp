// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/HomePath.h"

#include <gtest/gtest.h>

// Runs tables of paths through ExpandHome, ContractHome and StartsAtHome, with the home directory
// passed in as an argument, so the results do not depend on the account that runs the tests. The
// first two tests take one direction each; the third chains both to show that a written form
// survives the round trip. With an empty home, both directions give the path back unchanged.
TEST(HomePath, ExpandsOnlyALeadingTilde)
{
    const struct {
        const char* name;
        QString path, home, expanded;
    } cases[] = {
        {"tilde-slash", "~/site", "/home/ann", "/home/ann/site"},
        {"tilde-alone", "~", "/home/ann", "/home/ann"},
        {"tilde-slash-alone", "~/", "/home/ann", "/home/ann/"},
        {"home-with-trailing-slash", "~/site", "/home/ann/", "/home/ann/site"},
        {"root-as-home", "~/site", "/", "/site"},
        {"root-as-home-alone", "~", "/", "/"},
        {"no-home", "~/site", "", "~/site"},
        {"other-users-home", "~bob/site", "/home/ann", "~bob/site"},
        {"tilde-in-a-name", "~site", "/home/ann", "~site"},
        {"tilde-inside", "/srv/~/site", "/home/ann", "/srv/~/site"},
        {"absolute", "/srv/site", "/home/ann", "/srv/site"},
        {"empty", "", "/home/ann", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpandHome(c.path, c.home), c.expanded);
    }
}

// The match has to end at a directory boundary: /home/ann is a textual prefix of /home/anna/site,
// yet that path comes back as it was.
TEST(HomePath, ContractsOnlyPathsInsideHome)
{
    const struct {
        const char* name;
        QString path, home, contracted;
    } cases[] = {
        {"inside", "/home/ann/site/", "/home/ann", "~/site/"},
        {"home-itself", "/home/ann", "/home/ann", "~"},
        {"home-with-trailing-slash", "/home/ann/site", "/home/ann/", "~/site"},
        {"same-prefix-other-directory", "/home/anna/site", "/home/ann", "/home/anna/site"},
        {"outside", "/srv/site", "/home/ann", "/srv/site"},
        {"no-home", "/home/ann/site", "", "/home/ann/site"},
        {"root-as-home", "/site", "/", "~/site"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContractHome(c.path, c.home), c.contracted);
    }
}

TEST(HomePath, WrittenFormComesBackAsWritten)
{
    // The pair ~ and ~/ must stay distinct: ~/ expands to /home/ann/ and has to contract to ~/
    // again, not to ~.
    for (const char* text : {"~", "~/", "~/site", "~/a/b/", "~/with ~ inside"}) {
        SCOPED_TRACE(text);
        const QString written = text;
        EXPECT_TRUE(StartsAtHome(written));
        EXPECT_EQ(ContractHome(ExpandHome(written, "/home/ann"), "/home/ann"), written);
    }
    for (const char* other : {"", "~bob", "~bob/x", "/~/x", "site/~"})
        EXPECT_FALSE(StartsAtHome(other)) << other;
}
