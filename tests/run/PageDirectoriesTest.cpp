// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "run/PageDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Sets the access and the modification time of a file or directory to the same moment. A failure
// ends only this helper, not the test that called it.
void Age(const QString& path, std::time_t when)
{
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

// Only what a killed run of this user left is removed: the private page directory, a day old,
// holding the page alone. Everything else in TEMP is someone's and stays.
TEST(PageDirectories, OnlyStaleDirectoriesOfOurOwnPageAreRemoved)
{
    const std::time_t now = std::time(nullptr);
    const std::time_t twoDaysAgo = now - 2 * 24 * 3600;
    // The rows that must stay each miss one condition: an hour old, a second file, only a
    // half-written page, mode 0755, four characters after the dash instead of six, or another
    // prefix. An empty directory goes as well, since it holds nothing but what a run could have
    // left.
    const struct {
        const char* name;
        const char* dirName;
        QStringList files;
        mode_t mode;
        std::time_t changed;
        bool removed;
    } cases[] = {
        {"left-by-a-killed-run", "tolvane-Ab12Cd", {"whatsnew.html"}, 0700, twoDaysAgo, true},
        {"empty-and-stale", "tolvane-Zz99Yy", {}, 0700, twoDaysAgo, true},
        {"of-today", "tolvane-Ab12Ce", {"whatsnew.html"}, 0700, now - 3600, false},
        {"holds-more", "tolvane-Ab12Cf", {"whatsnew.html", "other"}, 0700, twoDaysAgo, false},
        {"holds-a-half-written-page",
         "tolvane-Ab12Cg",
         {"whatsnew.html.a1B2c3"},
         0700,
         twoDaysAgo,
         false},
        {"open-to-others", "tolvane-Ab12Ch", {"whatsnew.html"}, 0755, twoDaysAgo, false},
        {"another-name", "tolvane-Ab12", {"whatsnew.html"}, 0700, twoDaysAgo, false},
        {"another-program", "other-Ab12Ci", {"whatsnew.html"}, 0700, twoDaysAgo, false},
    };
    QTemporaryDir temp;
    for (const auto& c : cases) {
        const QString dir = temp.filePath(c.dirName);
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const QString& file : c.files)
            WriteFile(dir + "/" + file, "page");
        ::chmod(QFile::encodeName(dir).constData(), c.mode);
        // Has to come last: writing a file into the directory sets its modification time back to
        // the present.
        Age(dir, c.changed);
    }
    // A link named like one, to a directory that would qualify: the link is not followed.
    const QString target = temp.filePath("elsewhere");
    WriteFile(target + "/whatsnew.html", "page");
    ::chmod(QFile::encodeName(target).constData(), 0700);
    Age(target, twoDaysAgo);
    // Were the link followed, mode, age and contents would all fit: the page would be gone and the
    // count below one too high.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(temp.filePath("tolvane-Li9kEd")).constData()),
              0);

    int expected = 0;
    for (const auto& c : cases)
        expected += c.removed;
    // Two rows are marked removed, so 2 is expected. The same now is passed in that the ages were
    // reckoned from.
    EXPECT_EQ(RemoveStalePageDirectories(temp.path(), now), expected);
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(temp.filePath(c.dirName)), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo::exists(target + "/whatsnew.html"));
    // A TEMP directory that does not exist counts as nothing to remove.
    EXPECT_EQ(RemoveStalePageDirectories(temp.filePath("missing"), now), 0);
}
