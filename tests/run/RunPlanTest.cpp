// SPDX-License-Identifier: GPL-3.0-or-later
// Deciding a run before anything is sent, against a real tree and a real store.
#include "AppFixture.h"
#include "RecordingView.h"
#include "run/DryRun.h"
#include "run/ChangeStore.h"
#include "run/RunPlan.h"
#include "run/UpdateRun.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <map>

namespace {

using Action = PlannedFile::Action;

// Sets up a small site and a view that keeps the lines shown to the user. The store is only
// constructed here; a test has to call CreateAndOpen before Record or a plan can use it.
struct PlanFixture : AppFixture {
    RecordingView view;
    ChangeStore store{app->paths.StorePath()};

    PlanFixture()
    {
        app->SetView(&view);
        // The three files that can be sent differ in size, 15, 5 and 23 bytes, so a total that
        // takes the wrong file does not come out right by chance.
        WriteFile(Site("a.html"), "<html>a</html>\n");
        WriteFile(Site("sub/b.css"), "b {}\n");
        WriteFile(Site("sub/c.html"), "<html>c, longer</html>\n");
        // A line break is legal in a file name here, but the plan has to skip such a file.
        WriteFile(Site("sub/bad\nname.html"), "x\n");
        // DataPad without its "/": the plan completes it, the setting keeps its value.
        app->settings.DataPad = Path("site");
        app->StartDir = Path("site");
    }
    QString Site(const QString& rel) const { return Path("site/" + rel); }

    // Makes the store hold the file as it is now, so that a later plan counts it as unchanged. The
    // time text comes from the store's own check and is handed back as it is. Writing the file
    // again afterwards may make it count as changed.
    void Record(const QString& path)
    {
        const Outcome<ChangeCheck> check = store.HasChanged(path);
        ASSERT_TRUE(check.Ok());
        ASSERT_TRUE(store.RecordChange(path, check->timeText).Ok());
    }
};

// The plan's entries by file name; the unchanged files are counted, not listed.
std::map<QString, Action> Actions(const RunPlan& plan)
{
    // Keyed by the bare name, so files of the same name in two directories would overwrite each
    // other; the names in the fixture's tree are all different.
    std::map<QString, Action> out;
    for (const PlannedFile& file : plan.files)
        out[QFileInfo(file.listed).fileName()] = file.action;
    return out;
}

// DescribePlan hands out its lines one at a time through a callback; they are gathered here in
// that order, so a test can compare both the wording and the sequence.
QStringList Described(const RunPlan& plan, const QString& wwwDir, const QString& whatsNew,
                      const QStringList& excluded, const QStringList& forgotten,
                      bool pageUnpublished = false)
{
    QStringList lines;
    DescribePlan(plan, wwwDir, whatsNew, excluded, forgotten, pageUnpublished,
                 [&](const QString& line) { lines << line; });
    return lines;
}

} // namespace

// Each case gets a fixture of its own, so nothing recorded or shown in one case reaches the next.
TEST(RunPlan, DecidesEachListedFileWithoutWritingAnything)
{
    // The store is opened and a.html recorded in all three cases; withStore only says whether the
    // plan is given it. The name with a line break is skipped in each, even where every file
    // counts as changed.
    const struct {
        const char* name;
        bool everything;
        bool withStore;
        std::map<QString, Action> actions;
        int unchanged;
    } cases[] = {
        {"the-store-decides",
         false,
         true,
         {{"b.css", Action::Send}, {"c.html", Action::Send}, {"bad\nname.html", Action::Skip}},
         1},
        {"all-counts-every-file-as-changed",
         true,
         true,
         {{"a.html", Action::Send},
          {"b.css", Action::Send},
          {"c.html", Action::Send},
          {"bad\nname.html", Action::Skip}},
         0},
        {"no-store-yet-every-file-is-new",
         false,
         false,
         {{"a.html", Action::Send},
          {"b.css", Action::Send},
          {"c.html", Action::Send},
          {"bad\nname.html", Action::Skip}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanFixture f;
        ASSERT_TRUE(f.store.CreateAndOpen(f.dialogs));
        f.Record(f.Site("a.html"));
        // SQLite's write-ahead log, to which changes are appended when they are committed. It is
        // read after Record and compared again after planning, so a write made by the plan would
        // show.
        const QByteArray storeBefore = ReadFile(f.store.StorePath() + "-wal");

        // A null store stands for a first run: there is nothing to compare with, so a.html is sent
        // although it was recorded.
        const RunPlan plan = ScanAndPlan(f.RunSiteOfApp(), f.app->activityLog,
                                         c.withStore ? &f.store : nullptr, c.everything);
        EXPECT_EQ(Actions(plan), c.actions);
        EXPECT_EQ(plan.unchanged, c.unchanged);
        EXPECT_FALSE(plan.unchangedAtEnd); // a.html is listed first
        EXPECT_EQ(f.view.lines, QStringList{"reading files..."});
        EXPECT_EQ(plan.dataPad, f.Path("site/"));
        EXPECT_EQ(f.app->settings.DataPad, f.Path("site"));
        // Only directories below the top of the site are listed, not the top itself.
        EXPECT_EQ(plan.directories, QStringList{f.Site("sub")});
        EXPECT_EQ(ReadFile(f.store.StorePath() + "-wal"), storeBefore);

        // Both totals are reckoned again from the files on disk: 2 files and 28 bytes where a.html
        // is unchanged, 3 files and 43 bytes in the other two cases.
        int sent = 0;
        qint64 bytes = 0;
        for (const PlannedFile& file : plan.files) {
            if (file.action == Action::Send) {
                ++sent;
                bytes += QFileInfo(file.localPath).size();
                EXPECT_EQ(file.sizeBytes, QFileInfo(file.localPath).size());
                // With no RemoteRoot the server path is the whole local path without its leading
                // slash.
                EXPECT_EQ(plan.RemotePathOf(file.localPath), file.localPath.mid(1));
                // The text the change check gives, though the plan keeps only its second.
                const Outcome<ChangeCheck> check = ChangeStore::AsChanged(file.localPath);
                ASSERT_TRUE(check.Ok());
                // Keeps two empty texts from passing as equal in the next line.
                EXPECT_FALSE(file.timeText.isEmpty());
                EXPECT_EQ(file.timeText, check->timeText);
            }
            if (file.action == Action::Skip) {
                EXPECT_TRUE(file.reason.startsWith("Skipped, the name holds a line break"))
                    << file.reason.toStdString();
                // A skipped file has no place on the server, so its result is reported under the
                // local path.
                EXPECT_EQ(file.ResultPath(), file.localPath);
            }
        }
        EXPECT_EQ(plan.FilesToSend(), sent);
        EXPECT_EQ(plan.BytesToSend(), bytes);
    }
}

TEST(RunPlan, DescribesWhatTheRunWouldDo)
{
    PlanFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen(f.dialogs));
    f.Record(f.Site("a.html"));
    const RunPlan plan = ScanAndPlan(f.RunSiteOfApp(), f.app->activityLog, &f.store, false);

    QStringList expected{"Would change to /www"};
    // Without RemoteRoot the local path is rebuilt on the server from its first directory on. How
    // many directories that takes depends on where the temporary directory lies, so they are
    // worked out here and not written down.
    for (const QString& dir : RemoteAncestors(f.Path("site").mid(1)))
        expected << "Would create directory: " + dir;
    // The skipped file keeps its place between the two uploads. In mid(1 + 4) the 1 is the leading
    // slash and the 4 the length of "/www"; the characters are cut by count, whether or not the
    // path begins with WWWDir.
    expected << "Would create directory: " + f.Site("sub").mid(1)
             << "Would upload: " + f.Site("sub/b.css") + " ==>> " + f.Site("sub/b.css").mid(1)
             << "Skipped, the name holds a line break or NUL: " + f.Site("sub/bad\nname.html")
             << "Would upload: " + f.Site("sub/c.html") + " ==>> " + f.Site("sub/c.html").mid(1)
             // css is uploaded but not announced; the link loses as many characters as WWWDir has
             << "What's new would gain: " + f.Site("sub/c.html").mid(1 + 4)
             // WWWDir and WhatsNew meet without a separator, as in the run
             << "Would publish the what's-new page ==>> /wwwnews/whatsnew.html"
             << "Dry run: 2 to upload, 1 unchanged, 1 skipped; nothing was sent or changed";
    EXPECT_EQ(Described(plan, "/www", "news", {"css"}, {}), expected);

    // With RemoteRoot the site goes below it, and only RemoteRoot itself is made above it.
    f.app->extensions.run.remoteRootSet = true;
    f.app->extensions.run.remoteRoot = "/www";
    // The site has to be planned again, because the first plan was made before RemoteRoot was set.
    const RunPlan rooted = ScanAndPlan(f.RunSiteOfApp(), f.app->activityLog, &f.store, false);
    const QStringList rootedLines = Described(rooted, "/www", "news/", {"css"}, {});
    EXPECT_EQ(rootedLines.mid(1, 3),
              (QStringList{"Would create directory: /www", "Would create directory: /www/sub",
                           "Would upload: " + f.Site("sub/b.css") + " ==>> /www/sub/b.css"}));
    // Here the cut falls where it should: "/www/sub/c.html" less the 4 characters of "/www" is
    // "/sub/c.html".
    EXPECT_TRUE(rootedLines.contains("What's new would gain: /sub/c.html"))
        << rootedLines.join('\n').toStdString();

    // Nothing announced: no page; no WWWDir: no change of directory.
    const QStringList quiet = Described(plan, "", "news/", {"css"}, {f.Site("sub/c.html").mid(1)});
    EXPECT_FALSE(quiet.first().startsWith("Would change to"));
    for (const QString& line : quiet) {
        EXPECT_FALSE(line.startsWith("What's new would gain")) << line.toStdString();
        EXPECT_FALSE(line.startsWith("Would publish")) << line.toStdString();
    }
}
