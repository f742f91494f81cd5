// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "base/EventWait.h"
#include "run/TreeWatch.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A watch over a real tree, recording every change it reports.
struct WatchedTree {
    QTemporaryDir dir;
    // Members are initialised in declaration order, so dir has to stay above root.
    QString root = dir.path();
    QStringList changes;
    // Declared last and so destroyed first: the watch is gone before the list its signal writes
    // to, and before dir removes the tree.
    std::unique_ptr<TreeWatch> watch;

    explicit WatchedTree(
        TreeWatch::DirectoryRule rule = [](const QString&) { return true; },
        TreeWatch::ChangeRule counts = [](const QString&) { return true; })
    {
        QDir().mkpath(root + "/a/b");
        QDir().mkpath(root + "/skip/inner");
        watch = std::make_unique<TreeWatch>(root, std::move(rule), std::move(counts));
        QObject::connect(watch.get(), &TreeWatch::Changed,
                         [this](const QString& path) { changes << path; });
    }
    // Looks through everything recorded so far, so a path reported earlier passes at once. To wait
    // for a second report, clear changes first.
    bool Saw(const QString& path, int timeoutMs = 2000)
    {
        return WaitUntil([&] { return changes.contains(path); }, timeoutMs);
    }
    // Nothing is reported for path within a short while.
    bool Silent(const QString& path)
    {
        // An absence cannot be waited for, so the full 300 ms always pass. A path already in
        // changes fails here even if nothing new arrives.
        DispatchEvents(300);
        return !changes.contains(path);
    }
};

} // namespace

TEST(TreeWatch, EveryDirectoryAndThoseMadeLaterAreWatched)
{
    WatchedTree t;
    ASSERT_TRUE(t.watch->Start()) << t.watch->Problem().toStdString();
    EXPECT_FALSE(t.watch->LimitReached());
    EXPECT_EQ(t.watch->WatchCount(), 5); // the root, a, a/b, skip, skip/inner

    WriteFile(t.root + "/a/b/deep.html", "x");
    EXPECT_TRUE(t.Saw(t.root + "/a/b/deep.html"));

    // A directory made now, and one moved in from outside with a directory of its own.
    ASSERT_TRUE(QDir().mkpath(t.root + "/new"));
    // The directory's own report is awaited before a file is written into it, so the watch has had
    // its chance to take the directory in.
    ASSERT_TRUE(t.Saw(t.root + "/new"));
    WriteFile(t.root + "/new/file.html", "x");
    EXPECT_TRUE(t.Saw(t.root + "/new/file.html"));
    QTemporaryDir outside;
    QDir().mkpath(outside.path() + "/moved/sub");
    // sub arrives inside moved with no creation of its own in the tree; the file written there
    // later shows whether it is watched.
    ASSERT_TRUE(QDir().rename(outside.path() + "/moved", t.root + "/moved"));
    ASSERT_TRUE(t.Saw(t.root + "/moved"));
    WriteFile(t.root + "/moved/sub/f.html", "x");
    EXPECT_TRUE(t.Saw(t.root + "/moved/sub/f.html"));

    QFile::remove(t.root + "/a/b/deep.html");
    // The path is still listed from its creation, so without this the next check would pass
    // without the removal being reported.
    t.changes.clear();
    EXPECT_TRUE(t.Saw(t.root + "/a/b/deep.html"));
}

TEST(TreeWatch, TheCallersRulesLeaveDirectoriesAndFilesOut)
{
    // skip/inner does not itself end in "/skip"; it stays out because its parent is refused. That
    // leaves the root, a and a/b.
    WatchedTree t([](const QString& path) { return !path.endsWith("/skip"); },
                  [](const QString& path) { return !path.endsWith(".tmp"); });
    ASSERT_TRUE(t.watch->Start());
    EXPECT_EQ(t.watch->WatchCount(), 3); // skip and what lies below it are not watched

    WriteFile(t.root + "/skip/inner/x.html", "x");
    EXPECT_TRUE(t.Silent(t.root + "/skip/inner/x.html"));
    // Directory a is watched, so only the second rule can keep this file out.
    WriteFile(t.root + "/a/own.tmp", "x");
    EXPECT_TRUE(t.Silent(t.root + "/a/own.tmp"));
    // A skipped directory made later is left out too.
    ASSERT_TRUE(QDir().mkpath(t.root + "/a/skip"));
    DispatchEvents(300);
    WriteFile(t.root + "/a/skip/y.html", "x");
    EXPECT_TRUE(t.Silent(t.root + "/a/skip/y.html"));
    // A counted file in the same directory shows that the silence above did not come from a watch
    // that had stopped reporting.
    WriteFile(t.root + "/a/counted.html", "x");
    EXPECT_TRUE(t.Saw(t.root + "/a/counted.html"));
}

TEST(TreeWatch, AMissingRootCannotBeWatchedAndSaysWhy)
{
    QTemporaryDir dir;
    TreeWatch watch(
        dir.path() + "/gone", [](const QString&) { return true; },
        [](const QString&) { return true; });
    EXPECT_FALSE(watch.Start());
    EXPECT_FALSE(watch.LimitReached());
    EXPECT_TRUE(watch.Problem().startsWith(dir.path() + "/gone: "))
        << watch.Problem().toStdString();
}
