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
#include "run/RemotePlaces.h"
#include "run/TemporaryUploads.h"

#include <QDir>
#include <gtest/gtest.h>
#include <utime.h>

namespace {

// Checks how the change store keeps page rows, content hashes, upload places and temporary names
// in step, and which remote files a run may delete or replace. The store tests go through a
// fixture that constructs the store without opening it, so a test must create or open it before
// using its database. They then look at the same SQLite file over a second connection, which sees
// only what was committed. The deletion tests need no store: they fill a RemovedFilesInput, answer
// its questions about the disk and earlier uploads with lambdas, and compare the resulting plan.
struct RecordsFixture : AppFixture {
    ChangeStore store{app->paths.StorePath()};
    QString Site(const QString& rel) const { return Path("site/" + rel); }
    QString StoreFile() const { return ProgramDir() + "/tolvane.mdb"; }
    // Runs the check and the recording as one step and hands back the time text that went into the
    // page row. A caller that records a hash must pass this same text, as it ties the hash to the
    // row. The file has to count as changed, so a second call needs a new modification time first.
    QString Record(const QString& path)
    {
        const Outcome<ChangeCheck> check = store.HasChanged(path);
        EXPECT_TRUE(check && check->result == ChangeCheck::Changed);
        EXPECT_TRUE(store.RecordChange(path, check->timeText));
        return check->timeText;
    }
    // Sorted by name, so that a test can compare the result with a literal list whatever order the
    // tables were made in.
    std::vector<QByteArray> Tables()
    {
        return Sql(StoreFile())
            .Rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    }
};

// Sets access and modification time to the same whole second. A failed ASSERT leaves only this
// helper, not the test that called it.
void SetModified(const QString& path, time_t when)
{
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

TEST(SiteRecords, AHashCountsOnlyWithThePageRowItWasRecordedWith)
{
    RecordsFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen(f.dialogs));
    const QString file = f.Site("a.html");
    WriteFile(file, "<html>a</html>\n");
    SetModified(file, 1700000000);
    // Kept for hashes.Record below, which needs the date that page holds for this file.
    const QString time = f.Record(file);

    ContentHashes hashes(f.store.Database());
    // A file with a page row but no hash is a successful lookup without a value, not a failure;
    // hence the two separate checks.
    const auto none = hashes.Lookup(file);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    const Outcome<FileContent> content = HashFile(file);
    ASSERT_TRUE(content) << content.Reason().toStdString();
    // 6 bytes for the opening tag, 1 for the letter, 7 for the closing tag and 1 for the newline.
    EXPECT_EQ(content->sizeBytes, 15);
    EXPECT_TRUE(content->hash.startsWith("blake2b-256:"));
    // The prefix "blake2b-256:" is 12 characters, and 256 bits are 32 bytes, written as 64 hex
    // digits.
    EXPECT_EQ(content->hash.size(), 12 + 64);
    ASSERT_TRUE(hashes.Record(file, time, *content));
    const auto found = hashes.Lookup(file);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_TRUE(**found == *content);
    // Recording the hash must not add a second page row for the file.
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT * FROM page").size(), 1u);

    // Another upload recorded without its hash moves page's date on: the old hash is stale.
    SetModified(file, 1700000100);
    // The file's bytes are the same as before; only its time is 100 seconds later. The hash would
    // still be right, but it no longer counts, because page's date has moved on without it.
    f.Record(file);
    const auto stale = hashes.Lookup(file);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value());

    // Forgotten: no row in either table.
    ASSERT_TRUE(f.store.ForgetBeforeUpload(file));
    // The hash is forgotten by a call of its own, after the store has dropped its rows for the
    // file. The checks below look at both sides.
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
    // Same length as the other two and different only in the case of the last letter, so the size
    // alone cannot tell it apart.
    WriteFile(f.Site("c"), "same byteS");
    // 786449 bytes: the odd 17 keep the size from being a multiple of 256 KiB, so a reader working
    // in blocks of that size ends on a partial one.
    WriteFile(f.Site("big"), RandomBytes(3 * 256 * 1024 + 17, 3)); // more than one read
    EXPECT_TRUE(*HashFile(f.Site("a")) == *HashFile(f.Site("b")));
    EXPECT_FALSE(*HashFile(f.Site("a")) == *HashFile(f.Site("c")));
    EXPECT_EQ(HashFile(f.Site("big"))->sizeBytes, 3 * 256 * 1024 + 17);
    // The link has to exist before the next check means anything: HashFile fails for a missing
    // path too, so without this assertion a link that was not made would pass as one that was
    // refused.
    ASSERT_EQ(::symlink(QFile::encodeName(f.Site("a")).constData(),
                        QFile::encodeName(f.Site("link")).constData()),
              0);
    EXPECT_FALSE(HashFile(f.Site("link"))) << "a link is not followed";
    EXPECT_FALSE(HashFile(f.Site("missing")));
    // An empty name gives the path of the site directory itself, which exists by now but is not a
    // regular file.
    EXPECT_FALSE(HashFile(f.Site("")));
}

TEST(SiteRecords, WritesTogetherAreAllOrNothing)
{
    RecordsFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen(f.dialogs));
    WriteFile(f.Site("a"), "a");
    const Outcome<ChangeCheck> check = f.store.HasChanged(f.Site("a"));
    ASSERT_TRUE(check);
    // The write inside succeeds and only then does the function report failure, so the empty table
    // below shows a rollback and not a write that never happened. The reason comes back to the
    // caller unchanged.
    const Outcome<> failed = f.store.WriteTogether([&]() -> Outcome<> {
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a lambda that returns an Outcome.
        EXPECT_TRUE(f.store.RecordChange(f.Site("a"), check->timeText));
        return Failure{"stopped halfway"};
    });
    EXPECT_EQ(failed.Reason(), "stopped halfway");
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM page")[0], "0");
    // The same write goes through when the function succeeds, which also shows that the
    // rolled-back transaction left the store usable.
    ASSERT_TRUE(
        f.store.WriteTogether([&] { return f.store.RecordChange(f.Site("a"), check->timeText); }));
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM page")[0], "1");
}

TEST(SiteRecords, TemporaryNamesStayNotedUntilForgotten)
{
    RecordsFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen(f.dialogs));
    TemporaryUploads temporaries(f.store.Database());
    EXPECT_TRUE(temporaries.Left()->isEmpty());
    ASSERT_TRUE(temporaries.Note("www/.b.html.tolvane-AAAA"));
    ASSERT_TRUE(temporaries.Note("www/.a.html.tolvane-BBBB"));
    // Noting a name twice succeeds and leaves one entry.
    ASSERT_TRUE(temporaries.Note("www/.a.html.tolvane-BBBB"));
    // The names come back sorted, not in the order they were noted: b was noted first, a is listed
    // first.
    EXPECT_EQ(*temporaries.Left(),
              (QStringList{"www/.a.html.tolvane-BBBB", "www/.b.html.tolvane-AAAA"}));

    // A second program opening the store finds them: they outlive a crash.
    ChangeStore again(f.app->paths.StorePath());
    ASSERT_TRUE(again.OpenStore());
    // Forgetting takes out just the one name; the store opened first is still open on the same
    // file meanwhile.
    ASSERT_TRUE(TemporaryUploads(again.Database()).Forget("www/.a.html.tolvane-BBBB"));
    EXPECT_EQ(*TemporaryUploads(again.Database()).Left(), QStringList{"www/.b.html.tolvane-AAAA"});
}

TEST(SafeReplace, TemporaryNamesAndPages)
{
    // The directory part stays, so the temporary lies beside its target. The last segment gets a
    // leading dot and then ".tolvane-" and the tag. A name that already starts with a dot gets a
    // second one.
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
    // isLetterOrNumber also accepts letters beyond ASCII, so the bound of 128 is needed to hold
    // the tag to plain ones.
    EXPECT_TRUE(std::all_of(tag.begin(), tag.end(),
                            [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }));

    // Only the extension of the last segment counts, in either case. A bare "html" has no
    // extension, "a.html.bak" ends in another one, and a directory called dir.html does not make a
    // picture a page.
    const struct {
        const char* path;
        bool page;
    } pages[] = {{"a.html", true},      {"b/C.HTM", true},          {"x.shtml", true},
                 {"x.xhtml", true},     {"style.css", false},       {"html", false},
                 {"a.html.bak", false}, {"dir.html/pic.png", false}};
    for (const auto& p : pages)
        EXPECT_EQ(IsHtmlPage(p.path), p.page) << p.path;
}

TEST(RemovedFiles, PlanDeletesOnlyWhatIsGoneAndOurs)
{
    // Holds directories as well as files, since the plan asks about both. "/s/keep" is left out on
    // purpose: its file is gone but the directory is still there.
    const QSet<QString> gone{"/s/old.html",  "/s/d/x.css",    "/s/d",         "/s/d/e",
                             "/s/d/e/y.png", "/s/a\\b.html",  "/s/.git/HEAD", "/s/u/z.html",
                             "/s/k/../etc",  "/other/f.html", "/s/nl\nname",  "/s/keep/f.html",
                             "/s//twice"};
    RemovedFilesInput input;
    // Thirteen recorded paths, of which four may be deleted. Two are still listed. The others are
    // gone but ruled out by their path: a backslash, a .git directory, an unreadable directory, a
    // ".." segment, a place outside dataPad, a line break and an empty segment.
    input.recorded = {"/s/old.html",  "/s/d/x.css",     "/s/d/e/y.png",  "/s/a\\b.html",
                      "/s/.git/HEAD", "/s/u/z.html",    "/s/k/../etc",   "/other/f.html",
                      "/s/nl\nname",  "/s/keep/f.html", "/s/index.html", "/s/listed.html",
                      "/s//twice"};
    input.listed = {"/s/index.html", "/s/listed.html"};
    input.dataPad = "/s/";
    // A file below a directory that could not be read looks missing without being so.
    // "/s/u/z.html" therefore stays out of the plan although isGone says yes.
    input.unreadableDirectories = {"/s/u"};
    input.isGone = [&](const QString& p) { return gone.contains(p); };
    input.destination = "ann@ftp.test:21";
    input.placeOf = [](const QString& p) {
        // mid(2) cuts off "/s", so "/s/d/x.css" was uploaded to "www/d/x.css".
        return std::optional<UploadPlace>({"ann@ftp.test:21", "www" + p.mid(2)});
    };

    const DeletionPlan plan = PlanDeletions(input);
    QStringList files;
    for (const PlannedDeletion& d : plan.files)
        files << d.localPath + " => " + d.remotePath;
    EXPECT_EQ(files,
              (QStringList{"/s/d/e/y.png => www/d/e/y.png", "/s/d/x.css => www/d/x.css",
                           "/s/keep/f.html => www/keep/f.html", "/s/old.html => www/old.html"}));
    // keep/ is still there locally: only the gone directories, deepest first.
    EXPECT_EQ(plan.directories, (QStringList{"www/d/e", "www/d"}));
    EXPECT_TRUE(plan.withheld.isEmpty());

    // After a scan that stopped early, an unlisted file may simply not have been reached, so the
    // whole plan is withheld and a reason given.
    RemovedFilesInput incomplete = input;
    incomplete.scanComplete = false;
    EXPECT_TRUE(PlanDeletions(incomplete).files.empty());
    EXPECT_FALSE(PlanDeletions(incomplete).withheld.isEmpty());

    // With nothing listed, every recorded file would look removed and the server would be emptied.
    // The plan holds back instead.
    RemovedFilesInput empty = input;
    empty.listed.clear();
    EXPECT_TRUE(PlanDeletions(empty).files.empty());
    EXPECT_EQ(PlanDeletions(empty).withheld, "the site holds no file");

    RemovedFilesInput unrecorded = input;
    unrecorded.placeOf = [](const QString&) { return std::nullopt; };
    EXPECT_TRUE(PlanDeletions(unrecorded).files.empty());
    // The same four files that were planned above: without a known place they are not deleted but
    // reported as published elsewhere.
    EXPECT_EQ(PlanDeletions(unrecorded).elsewhere.size(), 4u);
}

// Where a gone file is deleted: only at the place its upload went, on the server this run
// sends to, and never at a place this run fills again.
TEST(RemovedFiles, DeletionsGoOnlyWhereTheUploadWent)
{
    const QString here = "ann@ftp.test:21";
    // In every case one file, "/s/a.html", is gone, and exactly one of deleted and kept is filled:
    // the file is either deleted at its recorded place or named in a line that says why not.
    const struct {
        const char* name;
        std::optional<UploadPlace> place;
        QStringList sentTo;
        const char* deleted; // the DELE, or empty
        const char* kept;    // the line that keeps it, or empty
    } cases[] = {
        {"moved-root-deletes-the-old-copy",
         UploadPlace{here, "/www/a.html"},
         {"/backup/b.html"},
         "/www/a.html",
         ""},
        {"other-host-held-back",
         UploadPlace{"ann@old.test:21", "/www/a.html"},
         {},
         "",
         "Not deleted on the server: 1 files were published to another place (ann@old.test:21); "
         "--all sends the site to the new place"},
        {"other-user-held-back",
         UploadPlace{"bob@ftp.test:21", "/www/a.html"},
         {},
         "",
         "Not deleted on the server: 1 files were published to another place (bob@ftp.test:21); "
         "--all sends the site to the new place"},
        {"older-store-held-back",
         std::nullopt,
         {},
         "",
         "Not deleted on the server: 1 files were published to another place (destination "
         "unknown); --all sends the site to the new place"},
        {"case-only-rename",
         UploadPlace{here, "/www/A.html"},
         {"/www/a.html"},
         "",
         "Not deleted on the server, as this run uploads to the same place: /www/A.html "
         "(/www/a.html)"},
        {"at-the-page",
         UploadPlace{here, "/www//News/WhatsNew.html"},
         {},
         "",
         "Not deleted on the server, as the what's-new page is published at the same place: "
         "/www//News/WhatsNew.html (/www/news/whatsnew.html)"},
    };
    for (const auto& c : cases) {
        RemovedFilesInput input;
        input.recorded = {"/s/a.html", "/s/index.html"};
        // One file must stay listed, or the plan would be withheld because the site holds no file,
        // and no case would get as far as comparing places.
        input.listed = {"/s/index.html"};
        input.dataPad = "/s/";
        input.isGone = [](const QString& p) { return p == "/s/a.html"; };
        input.placeOf = [&](const QString&) { return c.place; };
        input.destination = here;
        // Places are compared without regard to case. In the case-only rename, deleting
        // /www/A.html could remove the /www/a.html that this run uploads.
        input.sentTo = c.sentTo;
        // The page's own path is protected in the same way: "/www//News/WhatsNew.html" matches it
        // despite the doubled slash and the capitals.
        input.pagePath = "/www/news/whatsnew.html";
        const DeletionPlan plan = PlanDeletions(input);
        QStringList deleted;
        for (const PlannedDeletion& d : plan.files)
            deleted << d.remotePath;
        EXPECT_EQ(deleted.join(""), QString(c.deleted)) << c.name;
        // Both kinds of line are joined before the comparison, so a case that expects one kind
        // also fails if the other turns up, and the deleting case fails if either does.
        QString kept = ElsewhereLine(plan.elsewhere);
        for (const OccupiedPlace& o : plan.occupied)
            kept += OccupiedLine(o);
        EXPECT_EQ(kept, QString(c.kept)) << c.name;
        // Whatever kept it from the server, --catch-up forgets it.
        EXPECT_EQ(GoneFiles(plan), QStringList{"/s/a.html"}) << c.name;
    }
}

TEST(RemovedFiles, GoneDirectoriesFollowTheRecordedPaths)
{
    RemovedFilesInput input;
    input.recorded = {"/s/d/e/x.png", "/s/d/y.css", "/s/f/z.css", "/s/index.html"};
    input.listed = {"/s/index.html"};
    input.dataPad = "/s/";
    // Everything except the index page and the site directory is gone, so d, d/e and f are all
    // candidates for removal.
    input.isGone = [](const QString& p) { return p != "/s/index.html" && p != "/s"; };
    input.destination = "ann@ftp.test:21";
    // Published before RemoteRoot changed; f/z.css went up under a path of another shape.
    input.placeOf = [](const QString& p) {
        return std::optional<UploadPlace>(
            {"ann@ftp.test:21", p == "/s/f/z.css" ? "/flat/z.css" : "/old" + p.mid(2)});
    };
    const DeletionPlan plan = PlanDeletions(input);
    EXPECT_EQ(plan.files.size(), 3u);
    // Directories are derived from where the files went, not from the present root. "/s/d/e/x.png"
    // went to "/old/d/e/x.png", so its local directories map to /old/d/e and /old/d. "/flat/z.css"
    // does not end in "f/z.css", so the missing directory f has no known counterpart and /flat is
    // left alone. The deeper directory comes first, as a directory must be empty before it can be
    // removed.
    EXPECT_EQ(plan.directories, (QStringList{"/old/d/e", "/old/d"}));
}

TEST(SiteRecords, AnUploadRecordsWhereItWentInTheSameTransaction)
{
    RecordsFixture f;
    ASSERT_TRUE(f.store.CreateAndOpen(f.dialogs));
    const QString a = f.Site("a.html");
    const UploadPlace there{"ann@ftp.test:21", "/www/a.html"};
    // One call writes the page row and the place together, so neither can be on record without the
    // other.
    ASSERT_TRUE(f.store.RecordUpload(a, "t1", FileStamp{}, false, std::nullopt, there));
    EXPECT_EQ(RecordedUploadPlaces(f.store.Database())->value(a), there);

    // Recorded again without an upload (the same content), the file is still where it went.
    ASSERT_TRUE(f.store.RecordUpload(a, "t2", FileStamp{}, false, std::nullopt));
    EXPECT_EQ(RecordedUploadPlaces(f.store.Database())->value(a), there);

    // Before the next upload the store stops claiming the place with the rest of the rows.
    ASSERT_TRUE(f.store.ForgetBeforeUpload(a));
    EXPECT_TRUE(RecordedUploadPlaces(f.store.Database())->isEmpty());

    // A place that cannot be written takes the upload's other rows with it.
    Sql(f.StoreFile()).Exec("DROP TABLE upload_places");
    EXPECT_FALSE(f.store.RecordUpload(a, "t3", FileStamp{}, false, std::nullopt, there));
    // The page table was emptied by ForgetBeforeUpload above, so a count of 0 means that the row
    // of the failed call was rolled back.
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM page")[0], "0");
}

TEST(SiteRecords, AnOlderStoreHasNoPlacesAndItsTemporariesNoServer)
{
    RecordsFixture f;
    {
        // The block closes this connection before the store opens the file.
        Sql old(f.StoreFile());
        // The older form: no upload_places table, and temporaries without a column for the server.
        old.Exec("CREATE TABLE page (file TEXT(255), date TEXT(50));"
                 "CREATE UNIQUE INDEX \"file\" ON page (file);"
                 "CREATE TABLE temporaries (remote TEXT PRIMARY KEY NOT NULL);"
                 "INSERT INTO temporaries VALUES ('www/.a.html.tolvane-AAAA')");
        old.Insert(f.Site("a.html"), "1/1/2000");
    }
    // Read alone, as a dry run reads it: nothing is recorded, and nothing changes.
    ASSERT_TRUE(f.store.OpenStoreToRead());
    EXPECT_TRUE(RecordedUploadPlaces(f.store.Database())->isEmpty());
    const Outcome<std::vector<LeftTemporary>> read =
        TemporaryUploads(f.store.Database()).LeftWithDestinations();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    // A name noted before servers were recorded is still listed, with an empty destination.
    EXPECT_EQ((*read)[0].destination, "");
    // Reading must not add the missing tables, so the list is the same two as before.
    EXPECT_EQ(f.Tables(), (std::vector<QByteArray>{"page", "temporaries"}));

    // Written to, the old table gains its column and keeps its row.
    ChangeStore writer(f.app->paths.StorePath());
    ASSERT_TRUE(writer.OpenStore());
    ASSERT_TRUE(
        TemporaryUploads(writer.Database()).Note("www/.b.html.tolvane-BBBB", "ann@ftp.test:21"));
    const Outcome<std::vector<LeftTemporary>> both =
        TemporaryUploads(writer.Database()).LeftWithDestinations();
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    // The upgrade does not make up a server for the old row. It stays empty, and
    // WhyNotALeftTemporary gives a reason against deleting such a row.
    EXPECT_EQ((*both)[0].destination, "");
    EXPECT_EQ((*both)[1].destination, "ann@ftp.test:21");
}

TEST(SafeReplace, ALongNameGetsAShortTemporaryOfTheSameForm)
{
    // The 13 bytes are ".tolvane-" with 9 and the tag with 4. With the leading dot, a name of 241
    // bytes just fits into 255, and one of 242 makes 256. The last row has only 121 characters,
    // but each takes two bytes in UTF-8, so it is too long as well.
    const struct {
        const char* name;
        QString file;
        bool shortForm;
    } names[] = {
        {"fits-exactly", QString(241, 'n'), false}, // 1 + 241 + 13 = 255 bytes
        {"one-byte-over", QString(242, 'n'), true},
        {"bytes-not-characters", QString(121, QChar(0xe9)), true}, // 242 bytes of UTF-8
    };
    for (const auto& n : names) {
        const QString temporary = TemporaryNameFor("www/" + n.file, "k3Zq");
        // The short form leaves out the file's name altogether and keeps only the directory and
        // the tag.
        EXPECT_EQ(temporary == "www/.tolvane-k3Zq", n.shortForm) << n.name;
        // mid(4) cuts off "www/", because the limit of 255 bytes applies to a single name and not
        // to the whole path.
        EXPECT_LE(temporary.mid(4).toUtf8().size(), 255) << n.name;
        // Both forms must be recognised, or a leftover with a short name would not be found again
        // for deletion.
        EXPECT_TRUE(IsTemporaryName(temporary.mid(4))) << n.name;
    }
}

TEST(SafeReplace, OnlyTemporariesOfOurOwnAreLeftToDelete)
{
    const QString here = "ann@ftp.test:21";
    const QStringList roots{"/www", "/pages/news"};
    const struct {
        const char* name;
        const char* remote;
        QString destination;
        bool deleted;
    } rows[] = {
        {"ours", "/www/sub/.a.html.tolvane-k3Zq", here, true},
        {"short-form", "/www/.tolvane-k3Zq", here, true},
        {"in-the-pages-directory", "/pages/news/.whatsnew.html.tolvane-k3Zq", here, true},
        {"a-published-file", "/www/a.html", here, false},
        {"tag-too-short", "/www/.a.html.tolvane-k3Z", here, false},
        {"tag-not-alphanumeric", "/www/.a.html.tolvane-k3Z!", here, false},
        {"no-leading-dot", "/www/a.html.tolvane-k3Zq", here, false},
        {"climbs-out", "/www/../etc/.a.html.tolvane-k3Zq", here, false},
        {"dot-segment", "/www/./.a.html.tolvane-k3Zq", here, false},
        {"empty-segment", "/www//.a.html.tolvane-k3Zq", here, false},
        {"another-directory", "/other/.a.html.tolvane-k3Zq", here, false},
        {"a-root-only-by-prefix", "/wwwx/.a.html.tolvane-k3Zq", here, false},
        {"the-root-itself", "/.www.tolvane-k3Zq", here, false},
        {"another-server", "/www/.a.html.tolvane-k3Zq", "ann@elsewhere.test:21", false},
        {"server-not-recorded", "/www/.a.html.tolvane-k3Zq", "", false},
    };
    // The function returns a reason for leaving the file alone, so no value means that it may be
    // deleted.
    for (const auto& row : rows)
        EXPECT_EQ(!WhyNotALeftTemporary({row.remote, row.destination}, here, roots).has_value(),
                  row.deleted)
            << row.name;
}

TEST(RemotePlaces, DestinationsAndPlacesCompareAsServersDo)
{
    // The host is lowered and the default FTP port 21 is written out, so that two spellings of one
    // server give the same text.
    EXPECT_EQ(UploadDestination("ann", "FTP.Example.org"), "ann@ftp.example.org:21");
    // The brackets around an IPv6 address are dropped and a port that was given is kept.
    EXPECT_EQ(UploadDestination("ann", "[::1]:2121"), "ann@::1:2121");
    EXPECT_EQ(WhatsNewRemotePath("/www", "/news"), "/www/news/whatsnew.html");
    EXPECT_EQ(WhatsNewRemotePath("", ""), "/whatsnew.html");
    // Case and doubled slashes do not matter, but a leading slash does: a relative path starts
    // from the login directory, which need not be the root.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } places[] = {
        {"/www/Page.html", "/www/page.html", true},
        {"/www//news/x.html", "/www/news/X.HTML", true},
        {"/www/a.html", "/www/b.html", false},
        {"www/a.html", "/www/a.html", false},
    };
    for (const auto& p : places)
        EXPECT_EQ(SamePlaceOnServer(p.a, p.b), p.same) << p.a << " " << p.b;
}

TEST(RemovedFiles, AnIgnoredFileAndTheDirectoriesAboveItStay)
{
    RemovedFilesInput input;
    input.recorded = {"/s/index.html", "/s/d/e/notes.txt", "/s/d/e/y.png", "/s/d/x.css",
                      "/s/old.html"};
    input.listed = {"/s/index.html"};
    input.dataPad = "/s/";
    input.isGone = [](const QString& p) { return p != "/s/index.html" && p != "/s"; };
    input.destination = "ann@ftp.test:21";
    input.placeOf = [](const QString& p) {
        return std::optional<UploadPlace>(UploadPlace{"ann@ftp.test:21", "www" + p.mid(2)});
    };
    // notes.txt counts as gone like its neighbours, so only this answer keeps it out of the plan.
    input.isIgnored = [](const QString& p) { return p.endsWith(".txt"); };

    const DeletionPlan plan = PlanDeletions(input);
    QStringList files;
    for (const PlannedDeletion& d : plan.files)
        files << d.localPath;
    EXPECT_EQ(files, (QStringList{"/s/d/e/y.png", "/s/d/x.css", "/s/old.html"}));
    // notes.txt stays on the server, and so do the directories that hold it.
    EXPECT_TRUE(plan.directories.isEmpty()) << plan.directories.join(' ').toStdString();
}
