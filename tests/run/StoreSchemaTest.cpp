// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/RemoteDirectoryMemory.h"
#include "run/StoreSchema.h"
#include "run/TemporaryUploads.h"
#include "AppFixture.h"
#include "SqlFile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <map>

namespace {

struct SchemaFixture : AppFixture {
    SchemaFixture() { QDir().mkpath(Path("site")); }
    QString StoreFile() const { return ProgramDir() + "/tolvane.mdb"; }
    QString Site(const QString& name) const { return Path("site/" + name); }

    // Every file of the program directory and its bytes.
    std::map<QString, QByteArray> Files() const
    {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(ProgramDir()).entryList(QDir::Files | QDir::Hidden))
            files[name] = ReadFile(ProgramDir() + "/" + name);
        return files;
    }
};

const char kBarePage[] = "CREATE TABLE page (file TEXT(255), date TEXT(50));"
                         "CREATE UNIQUE INDEX \"file\" ON page (file);";
// The tables beside page exactly as earlier versions made them where they first used them.
const char kFlags[] = "CREATE TABLE flags (name TEXT PRIMARY KEY NOT NULL);";
const char kExactAndEntries[] =
    "CREATE TABLE exact (file TEXT PRIMARY KEY NOT NULL, mtime_ns INTEGER NOT NULL,"
    " size INTEGER NOT NULL, racy INTEGER NOT NULL);"
    "CREATE TABLE pending_entries (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " entry TEXT NOT NULL, built INTEGER NOT NULL DEFAULT 0);";
const char kLaterTables[] =
    "CREATE TABLE remote_directories (host TEXT NOT NULL, path TEXT NOT NULL,"
    " PRIMARY KEY (host, path));"
    "CREATE TABLE temporaries (remote TEXT PRIMARY KEY NOT NULL);"
    "CREATE TABLE content (file TEXT PRIMARY KEY NOT NULL, date TEXT NOT NULL,"
    " size INTEGER NOT NULL, hash TEXT NOT NULL);";

const std::vector<QByteArray> kEveryTable = {
    "content", "exact",       "feed_entries",      "feed_state",
    "flags",   "page",        "pending_entries",   "remote_directories",
    "state",   "temporaries", "temporary_sources", "upload_places"};

std::vector<QByteArray> TablesOf(const QString& store)
{
    return Sql(store).Rows("SELECT name FROM sqlite_schema WHERE type = 'table'"
                           " AND name != 'sqlite_sequence' ORDER BY name");
}

// What a store of one shape holds, as the program reads it.
struct Seen {
    bool aUnchanged = false;
    bool pageUnpublished = false;
    QString publishedTo;
    QStringList pending;
    QSet<QString> directories;
    QStringList temporaries;
    bool hashed = false;

    bool operator==(const Seen& o) const
    {
        return aUnchanged == o.aUnchanged && pageUnpublished == o.pageUnpublished &&
               publishedTo == o.publishedTo && pending == o.pending &&
               directories == o.directories && temporaries == o.temporaries && hashed == o.hashed;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{unchanged " << s.aUnchanged << ", unpublished " << s.pageUnpublished << ", to '"
               << s.publishedTo.toStdString() << "', pending " << s.pending.join(',').toStdString()
               << ", directories " << s.directories.size() << ", temporaries "
               << s.temporaries.join(',').toStdString() << ", hashed " << s.hashed << "}";
}

Seen Read(ChangeStore& store, const QString& file)
{
    Seen seen;
    const Outcome<ChangeCheck> check = store.HasChanged(file);
    EXPECT_TRUE(check.Ok()) << check.Reason().toStdString();
    seen.aUnchanged = check && check->result == ChangeCheck::Unchanged;
    seen.pageUnpublished = store.PageUnpublished().Value();
    seen.publishedTo = store.PublishedTo().Value();
    seen.pending = store.Pending().Value().entries;
    seen.directories = RemoteDirectoryMemory(store.Database(), "ftp.example.net").Known().Value();
    seen.temporaries = TemporaryUploads(store.Database()).Left().Value();
    const auto hash = ContentHashes(store.Database()).Lookup(file);
    EXPECT_TRUE(hash.Ok()) << hash.Reason().toStdString();
    seen.hashed = hash && hash->has_value();
    return seen;
}

} // namespace

// Every shape an earlier version left behind opens: read alone, it answers as brought up to
// date and its files stay as they were; opened for writing, it is upgraded with its rows kept,
// and page keeps its exact form.
TEST(StoreSchema, OlderStoresUpgradeWithTheirRows)
{
    const struct {
        const char* name;
        QByteArray sql; // run on the new file after the bare page table
        Seen seen;
    } cases[] = {
        {"bare-page-table", "", {true, false, "", {}, {}, {}, false}},
        {"with-flags",
         QByteArray(kFlags) + "INSERT INTO flags VALUES ('page-unpublished'),"
                              " ('published-to:ann@ftp.example.net:21 /www');",
         {true, true, "ann@ftp.example.net:21 /www", {}, {}, {}, false}},
        {"with-exact-and-entries",
         QByteArray(kFlags) + kExactAndEntries +
             "INSERT INTO pending_entries (entry) VALUES ('/news.htm');"
             "INSERT INTO flags VALUES ('published-to:');",
         {true, true, "", {"/news.htm"}, {}, {}, false}},
        {"every-table-before-the-version",
         QByteArray(kFlags) + kExactAndEntries + kLaterTables +
             "INSERT INTO remote_directories VALUES ('ftp.example.net', 'www');"
             "INSERT INTO temporaries VALUES ('www/.a.htm.tolvane-AAAA');"
             "INSERT INTO flags VALUES ('published-to:x:21 published-to:y');",
         {true, false, "x:21 published-to:y", {}, {"www"}, {"www/.a.htm.tolvane-AAAA"}, true}},
        {"some-later-tables-alone",
         QByteArray(kLaterTables) + "INSERT INTO temporaries VALUES ('b.tmp');",
         {true, false, "", {}, {}, {"b.tmp"}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchemaFixture f;
        const QString file = f.Site("a.htm");
        WriteFile(file, "a");
        {
            Sql sql(f.StoreFile());
            sql.Exec(kBarePage);
            if (!c.sql.isEmpty())
                sql.Exec(c.sql.constData());
        }
        {
            // Recorded as that version recorded it: its page row, and a hash where it had them.
            ChangeStore reader(f.app->paths.StorePath());
            ASSERT_TRUE(reader.OpenStoreToRead());
            const Outcome<ChangeCheck> check = reader.HasChanged(file);
            ASSERT_TRUE(check.Ok());
            Sql(f.StoreFile()).Insert(file, check->timeText.toUtf8());
            if (c.seen.hashed)
                Sql(f.StoreFile())
                    .Exec(QByteArray("INSERT INTO content SELECT file, date, 1, 'h' FROM page")
                              .constData());
        }
        const auto before = f.Files();
        const std::vector<QByteArray> tablesBefore = TablesOf(f.StoreFile());
        {
            ChangeStore reader(f.app->paths.StorePath());
            ASSERT_TRUE(reader.OpenStoreToRead());
            EXPECT_EQ(Read(reader, file), c.seen);
            EXPECT_EQ(reader.RecordChange(file, "x").Reason(),
                      "the store is open for reading only");
        }
        EXPECT_EQ(f.Files(), before);
        EXPECT_EQ(TablesOf(f.StoreFile()), tablesBefore);

        ChangeStore writer(f.app->paths.StorePath());
        ASSERT_TRUE(writer.CreateAndOpen(f.dialogs)) << f.dialogs.messages.join('\n').toStdString();
        EXPECT_EQ(Read(writer, file), c.seen);
        Sql sql(f.StoreFile());
        EXPECT_EQ(TablesOf(f.StoreFile()), kEveryTable);
        EXPECT_EQ(sql.Rows("PRAGMA user_version"),
                  std::vector<QByteArray>{QByteArray::number(StoreSchema::Current())});
        EXPECT_EQ(sql.Rows("SELECT cid, name, type FROM pragma_table_info('page') ORDER BY cid"),
                  (std::vector<QByteArray>{"0|file|TEXT(255)", "1|date|TEXT(50)"}));
        EXPECT_EQ(sql.Rows("SELECT name, \"unique\" FROM pragma_index_list('page')"),
                  std::vector<QByteArray>{"file|1"});
        EXPECT_EQ(sql.Count(), 1);
        // The destination no longer hides among the flags.
        EXPECT_TRUE(sql.Rows("SELECT name FROM flags WHERE name LIKE 'published-to%'").empty());

        // Opened again, nothing is done twice.
        ChangeStore again(f.app->paths.StorePath());
        ASSERT_TRUE(again.OpenStore());
        EXPECT_EQ(Read(again, file), c.seen);
    }
}

// A store whose version is higher than this program knows was written by a newer one: it is
// refused, for reading and for writing, and not a byte of it changes.
TEST(StoreSchema, NewerStoreIsRefusedAndLeftUntouched)
{
    SchemaFixture f;
    {
        Sql sql(f.StoreFile());
        sql.Exec(kBarePage);
        sql.Exec(
            QByteArray("PRAGMA user_version = " + QByteArray::number(StoreSchema::Current() + 1))
                .constData());
    }
    const auto before = f.Files();
    const QString reason = QString("it was written by a newer version of Tolvane (store version"
                                   " %1; this version knows up to %2)")
                               .arg(StoreSchema::Current() + 1)
                               .arg(StoreSchema::Current());
    ChangeStore store(f.app->paths.StorePath());
    EXPECT_EQ(store.OpenStoreToRead().Reason(), reason);
    EXPECT_FALSE(store.CreateAndOpen(f.dialogs));
    EXPECT_EQ(f.dialogs.messages,
              QStringList{"Cannot open the store " + f.StoreFile() + ": " + reason});
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(f.Files(), before);
    EXPECT_EQ(TablesOf(f.StoreFile()), std::vector<QByteArray>{"page"});
}

// The upgrade is one transaction: a step that fails leaves the store as it was, earlier steps
// included, and says which tables could not be made.
TEST(StoreSchema, FailedUpgradeLeavesTheStoreAsItWas)
{
    SchemaFixture f;
    {
        Sql sql(f.StoreFile());
        sql.Exec(kBarePage);
        // Something of the same name, made by hand: step 2 cannot make its table.
        sql.Exec("CREATE TABLE state (x)");
    }
    ChangeStore store(f.app->paths.StorePath());
    EXPECT_FALSE(store.CreateAndOpen(f.dialogs));
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_EQ(f.dialogs.messages[0], "Cannot open the store " + f.StoreFile() +
                                         ": its table state cannot be made: table state "
                                         "already exists");
    EXPECT_EQ(TablesOf(f.StoreFile()), (std::vector<QByteArray>{"page", "state"}));
    EXPECT_EQ(Sql(f.StoreFile()).Rows("PRAGMA user_version"), std::vector<QByteArray>{"0"});
}

// A new store is made at the present version with every table, so it needs no upgrade.
TEST(StoreSchema, NewStoreHasEveryStep)
{
    SchemaFixture f;
    ChangeStore store(f.app->paths.StorePath());
    ASSERT_TRUE(store.CreateStore());
    EXPECT_EQ(TablesOf(f.StoreFile()), kEveryTable);
    EXPECT_EQ(Sql(f.StoreFile()).Rows("PRAGMA user_version"),
              std::vector<QByteArray>{QByteArray::number(StoreSchema::Current())});
    // The steps are numbered 1, 2, ... in order.
    int expected = 1;
    for (const StoreSchema::Step& step : StoreSchema::Steps())
        EXPECT_EQ(step.version, expected++) << step.what;
}
