// SPDX-License-Identifier: GPL-3.0-or-later
// The store's tables beside page for the [run] extensions (content hashes, temporary names),
// forgetting a file, and the text rules of deletion and safe replacement.
#include "AppFixture.h"
#include "SqlFile.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"
#include "run/RemovedFiles.h"
#include "run/SafeReplace.h"
#include "run/TemporaryUploads.h"

#include <QDir>
#include <gtest/gtest.h>
#include <utime.h>

namespace {

struct RecordsFixture : AppFixture {
    ChangeStore store{*app};
    QString Site(const QString& rel) const { return Path("site/" + rel); }
    QString StoreFile() const { return ProgramDir() + "/tolvane.mdb"; }
    QString Record(const QString& path)
    {
        const Outcome<ChangeCheck> check = store.HasChanged(path);
        EXPECT_TRUE(check && check->result == ChangeCheck::Changed);
        EXPECT_TRUE(store.RecordChange(path, check->timeText));
        return check->timeText;
    }
};

void SetModified(const QString& path, time_t when)
{
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

TEST(SiteRecords, AHashCountsOnlyWithThePageRowItWasRecordedWith)
{
    RecordsFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen());
    const QString file = f.Site("a.html");
    WriteFile(file, "<html>a</html>\n");
    SetModified(file, 1700000000);
    const QString time = f.Record(file);

    ContentHashes hashes(f.store.Database());
    const auto none = hashes.Lookup(file);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    const Outcome<FileContent> content = HashFile(file);
    ASSERT_TRUE(content) << content.Reason().toStdString();
    EXPECT_EQ(content->sizeBytes, 15);
    EXPECT_TRUE(content->hash.startsWith("blake2b-256:"));
    EXPECT_EQ(content->hash.size(), 12 + 64);
    ASSERT_TRUE(hashes.Record(file, time, *content));
    const auto found = hashes.Lookup(file);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_TRUE(**found == *content);
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT * FROM page").size(), 1u);

    // Another upload recorded without its hash moves page's date on: the old hash is stale.
    SetModified(file, 1700000100);
    f.Record(file);
    const auto stale = hashes.Lookup(file);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value());

    // Forgotten: no row in either table.
    ASSERT_TRUE(f.store.ForgetBeforeUpload(file));
    ASSERT_TRUE(hashes.Forget(file));
    const auto recorded = f.store.RecordedFiles();
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(recorded->isEmpty());
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM content")[0], "0");
}

TEST(SiteRecords, HashesTellContentApartAndReadOnlyRegularFiles)
{
    RecordsFixture f;
    WriteFile(f.Site("a"), "same bytes");
    WriteFile(f.Site("b"), "same bytes");
    WriteFile(f.Site("c"), "same byteS");
    WriteFile(f.Site("big"), RandomBytes(3 * 256 * 1024 + 17, 3)); // more than one read
    EXPECT_TRUE(*HashFile(f.Site("a")) == *HashFile(f.Site("b")));
    EXPECT_FALSE(*HashFile(f.Site("a")) == *HashFile(f.Site("c")));
    EXPECT_EQ(HashFile(f.Site("big"))->sizeBytes, 3 * 256 * 1024 + 17);
    ASSERT_EQ(::symlink(QFile::encodeName(f.Site("a")).constData(),
                        QFile::encodeName(f.Site("link")).constData()),
              0);
    EXPECT_FALSE(HashFile(f.Site("link"))) << "a link is not followed";
    EXPECT_FALSE(HashFile(f.Site("missing")));
    EXPECT_FALSE(HashFile(f.Site("")));
}

TEST(SiteRecords, WritesTogetherAreAllOrNothing)
{
    RecordsFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen());
    WriteFile(f.Site("a"), "a");
    const Outcome<ChangeCheck> check = f.store.HasChanged(f.Site("a"));
    ASSERT_TRUE(check);
    const Outcome<> failed = f.store.WriteTogether([&]() -> Outcome<> {
        EXPECT_TRUE(f.store.RecordChange(f.Site("a"), check->timeText));
        return Failure{"stopped halfway"};
    });
    EXPECT_EQ(failed.Reason(), "stopped halfway");
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM page")[0], "0");
    ASSERT_TRUE(f.store.WriteTogether([&] { return f.store.RecordChange(f.Site("a"), check->timeText); }));
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM page")[0], "1");
}

TEST(SiteRecords, TemporaryNamesStayNotedUntilForgotten)
{
    RecordsFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen());
    TemporaryUploads temporaries(f.store.Database());
    EXPECT_TRUE(temporaries.Left()->isEmpty());
    ASSERT_TRUE(temporaries.Note("www/.b.html.tolvane-AAAA"));
    ASSERT_TRUE(temporaries.Note("www/.a.html.tolvane-BBBB"));
    ASSERT_TRUE(temporaries.Note("www/.a.html.tolvane-BBBB"));
    EXPECT_EQ(*temporaries.Left(),
              (QStringList{"www/.a.html.tolvane-BBBB", "www/.b.html.tolvane-AAAA"}));

    // A second program opening the store finds them: they outlive a crash.
    ChangeStore again(*f.app);
    ASSERT_TRUE(again.OpenStore());
    ASSERT_TRUE(TemporaryUploads(again.Database()).Forget("www/.a.html.tolvane-BBBB"));
    EXPECT_EQ(*TemporaryUploads(again.Database()).Left(), QStringList{"www/.b.html.tolvane-AAAA"});
}

TEST(SafeReplace, TemporaryNamesAndPages)
{
    const struct {
        const char* name;
        const char* remote;
        const char* temporary;
    } names[] = {
        {"in-a-directory", "www/news/a.html", "www/news/.a.html.tolvane-k3Zq"},
        {"at-the-top", "a.html", ".a.html.tolvane-k3Zq"},
        {"absolute", "/www/a b.png", "/www/.a b.png.tolvane-k3Zq"},
        {"hidden-already", "www/.htaccess", "www/..htaccess.tolvane-k3Zq"},
    };
    for (const auto& n : names)
        EXPECT_EQ(TemporaryNameFor(n.remote, "k3Zq"), QString(n.temporary)) << n.name;

    const QString tag = RandomTemporaryTag();
    EXPECT_EQ(tag.size(), 4);
    EXPECT_TRUE(std::all_of(tag.begin(), tag.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }));

    const struct {
        const char* path;
        bool page;
    } pages[] = {{"a.html", true},   {"b/C.HTM", true},   {"x.shtml", true}, {"x.xhtml", true},
                 {"style.css", false}, {"html", false},    {"a.html.bak", false},
                 {"dir.html/pic.png", false}};
    for (const auto& p : pages)
        EXPECT_EQ(IsHtmlPage(p.path), p.page) << p.path;
}

TEST(RemovedFiles, PlanDeletesOnlyWhatIsGoneAndOurs)
{
    const QSet<QString> gone{"/s/old.html", "/s/d/x.css", "/s/d", "/s/d/e", "/s/d/e/y.png",
                             "/s/a\\b.html", "/s/.git/HEAD", "/s/u/z.html", "/s/k/../etc",
                             "/other/f.html", "/s/nl\nname", "/s/keep/f.html", "/s//twice"};
    RemovedFilesInput input;
    input.recorded = {"/s/old.html", "/s/d/x.css", "/s/d/e/y.png", "/s/a\\b.html",
                      "/s/.git/HEAD", "/s/u/z.html", "/s/k/../etc", "/other/f.html",
                      "/s/nl\nname", "/s/keep/f.html", "/s/index.html", "/s/listed.html",
                      "/s//twice"};
    input.listed = {"/s/index.html", "/s/listed.html"};
    input.dataPad = "/s/";
    input.unreadableDirectories = {"/s/u"};
    input.isGone = [&](const QString& p) { return gone.contains(p); };
    input.remotePathOf = [](const QString& p) { return "www" + p.mid(2); };

    const DeletionPlan plan = PlanDeletions(input);
    QStringList files;
    for (const PlannedDeletion& d : plan.files)
        files << d.localPath + " => " + d.remotePath;
    EXPECT_EQ(files, (QStringList{"/s/d/e/y.png => www/d/e/y.png", "/s/d/x.css => www/d/x.css",
                                  "/s/keep/f.html => www/keep/f.html",
                                  "/s/old.html => www/old.html"}));
    // keep/ is still there locally: only the gone directories, deepest first.
    EXPECT_EQ(plan.directories, (QStringList{"www/d/e", "www/d"}));
    EXPECT_TRUE(plan.withheld.isEmpty());

    RemovedFilesInput incomplete = input;
    incomplete.scanComplete = false;
    EXPECT_TRUE(PlanDeletions(incomplete).files.empty());
    EXPECT_FALSE(PlanDeletions(incomplete).withheld.isEmpty());

    RemovedFilesInput empty = input;
    empty.listed.clear();
    EXPECT_TRUE(PlanDeletions(empty).files.empty());
    EXPECT_EQ(PlanDeletions(empty).withheld, "the site holds no file");

    RemovedFilesInput unmapped = input;
    unmapped.remotePathOf = [](const QString&) { return QString(); };
    EXPECT_TRUE(PlanDeletions(unmapped).files.empty());
}

TEST(RemovedFiles, AnIgnoredFileAndTheDirectoriesAboveItStay)
{
    RemovedFilesInput input;
    input.recorded = {"/s/index.html", "/s/d/e/notes.txt", "/s/d/e/y.png", "/s/d/x.css",
                      "/s/old.html"};
    input.listed = {"/s/index.html"};
    input.dataPad = "/s/";
    input.isGone = [](const QString& p) { return p != "/s/index.html" && p != "/s"; };
    input.remotePathOf = [](const QString& p) { return "www" + p.mid(2); };
    input.isIgnored = [](const QString& p) { return p.endsWith(".txt"); };

    const DeletionPlan plan = PlanDeletions(input);
    QStringList files;
    for (const PlannedDeletion& d : plan.files)
        files << d.localPath;
    EXPECT_EQ(files, (QStringList{"/s/d/e/y.png", "/s/d/x.css", "/s/old.html"}));
    // notes.txt stays on the server, and so do the directories that hold it.
    EXPECT_TRUE(plan.directories.isEmpty()) << plan.directories.join(' ').toStdString();
}
