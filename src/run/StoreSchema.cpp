// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/StoreSchema.h"

#include "run/SqliteStatement.h"

#include <QString>
#include <sqlite3.h>

namespace StoreSchema {

const char kPageTable[] = "CREATE TABLE page (file TEXT(255), date TEXT(50));"
                          "CREATE UNIQUE INDEX \"file\" ON page (file);";

namespace {

// Step 1 gathers every table earlier versions made beside page, each where it was first used.
// They may have made any of them already, so each is made only where it is missing; their
// form never changed.
const char kBesidePage[] =
    // The run's own flags, one row per flag that is set: a row in page would be keyed like a
    // file, and any key there could be a real file's path.
    "CREATE TABLE IF NOT EXISTS flags (name TEXT PRIMARY KEY NOT NULL);"
    // The file as its upload opened it, to the nanosecond: whole seconds of text cannot tell a
    // file saved again in the same second. racy: modified no earlier than the upload began,
    // so a later write could have kept time and size; the next run sends it again.
    "CREATE TABLE IF NOT EXISTS exact (file TEXT PRIMARY KEY NOT NULL,"
    " mtime_ns INTEGER NOT NULL, size INTEGER NOT NULL, racy INTEGER NOT NULL);"
    // What's-new entries of confirmed uploads, in upload order, until a confirmed page holds
    // them.
    "CREATE TABLE IF NOT EXISTS pending_entries (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " entry TEXT NOT NULL, built INTEGER NOT NULL DEFAULT 0);"
    // The directories the server is known to have, per host.
    "CREATE TABLE IF NOT EXISTS remote_directories ("
    " host TEXT NOT NULL, path TEXT NOT NULL, PRIMARY KEY (host, path));"
    // Temporary names of Replace=safe that may still be on the server.
    "CREATE TABLE IF NOT EXISTS temporaries (remote TEXT PRIMARY KEY NOT NULL);"
    // The bytes of each confirmed upload, for Compare=content.
    "CREATE TABLE IF NOT EXISTS content (file TEXT PRIMARY KEY NOT NULL,"
    " date TEXT NOT NULL, size INTEGER NOT NULL, hash TEXT NOT NULL);";

// Step 2: values of the run's own state get a column of their own. Earlier versions kept the
// destination of the last run as a flag named "published-to:" followed by it.
const char kStateValues[] =
    "CREATE TABLE state (name TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
    "INSERT INTO state (name, value)"
    " SELECT 'published-to', substr(name, 14) FROM flags"
    "  WHERE substr(name, 1, 13) = 'published-to:' LIMIT 1;"
    "DELETE FROM flags WHERE substr(name, 1, 13) = 'published-to:';";

// Step 3: the feed's entries, kept beside the page's pending entries so that a feed never
// loses an entry the page had, and whether the server lacks the feed as they make it.
const char kFeedTables[] =
    "CREATE TABLE feed_entries (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " entry BLOB NOT NULL, uploaded_ms INTEGER NOT NULL, offset_s INTEGER NOT NULL);"
    "CREATE TABLE feed_state (name TEXT PRIMARY KEY NOT NULL);";

// Step 4: where each confirmed upload went (the destination, user@host:port, and the exact
// remote path), so that a deletion goes there and nowhere else, and the destination each
// temporary name was noted for. Rows from before have none: "destination unknown".
const char kUploadPlaces[] =
    "CREATE TABLE upload_places (file TEXT PRIMARY KEY NOT NULL,"
    " destination TEXT NOT NULL, remote TEXT NOT NULL);"
    "ALTER TABLE temporaries ADD COLUMN destination TEXT NOT NULL DEFAULT '';";

// Step 5: where an upload cut short under Replace=safe can go on from: the local file each
// temporary is taken from, with that file's time and size when the upload began.
const char kTemporarySources[] =
    "CREATE TABLE temporary_sources (temporary TEXT PRIMARY KEY NOT NULL,"
    " file BLOB NOT NULL UNIQUE, mtime_ns INTEGER NOT NULL, size INTEGER NOT NULL);";

// Appended to, never changed: a store that has had a step never has it again. A new table or
// column is a new step with the next number.
const std::vector<Step> kSteps = {
    {1, "its tables beside page", kBesidePage},
    {2, "its table state", kStateValues},
    {3, "its feed tables", kFeedTables},
    {4, "its upload places", kUploadPlaces},
    {5, "its table temporary_sources", kTemporarySources},
};

// The table must have file and date as its first two fields, and a unique index whose one key
// is file under binary collation: a case-blind index would merge two files into one row.
const char kPageCheck[] =
    "SELECT"
    " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'page'),"
    " (SELECT group_concat(lower(name), ',') FROM"
    "   (SELECT name FROM pragma_table_info('page') WHERE cid < 2 ORDER BY cid)),"
    " (SELECT count(*) FROM pragma_index_list('page') AS il"
    "   WHERE il.\"unique\" = 1 AND il.partial = 0"
    "     AND (SELECT count(*) FROM pragma_index_info(il.name)) = 1"
    "     AND (SELECT count(*) FROM pragma_index_xinfo(il.name) AS x"
    "          WHERE x.key = 1 AND lower(x.name) = 'file' AND x.coll = 'BINARY') = 1)";

} // namespace

const std::vector<Step>& Steps()
{
    return kSteps;
}

int Current()
{
    return kSteps.back().version;
}

Outcome<> CheckPage(sqlite3* db)
{
    SqliteStatement check(db, kPageCheck);
    if (const Outcome<> row = check.One(); !row)
        return row;
    if (check.Int64(0) != 1)
        return Failure{"it has no table page"};
    if (check.Text(1) != "file,date")
        return Failure{"its table page does not begin with the fields file and date"};
    if (check.Int64(2) == 0)
        return Failure{"its table page lacks the unique index file"};
    return {};
}

Outcome<int> VersionOf(sqlite3* db)
{
    SqliteStatement version(db, "PRAGMA user_version");
    if (const Outcome<> row = version.One(); !row)
        return Failure{row.Reason()};
    return int(version.Int64(0));
}

Outcome<> CheckNotNewer(int version)
{
    if (version <= Current())
        return {};
    return Failure{QString("it was written by a newer version of Tolvane (store version %1;"
                           " this version knows up to %2)")
                       .arg(version)
                       .arg(Current())};
}

Outcome<> Upgrade(sqlite3* db)
{
    const Outcome<int> seen = VersionOf(db);
    if (!seen)
        return Failure{seen.Reason()};
    if (*seen == Current())
        return {};
    if (const Outcome<> newer = CheckNotNewer(*seen); !newer)
        return newer;

    // The write lock first, then the version read again: another instance may have upgraded
    // the file between the look and the lock.
    if (const Outcome<> begun = ExecSql(db, "BEGIN IMMEDIATE"); !begun)
        return begun;
    Outcome<> done;
    const Outcome<int> version = VersionOf(db);
    if (!version)
        done = Failure{version.Reason()};
    else if (*version > Current())
        done = CheckNotNewer(*version);
    for (const Step& step : kSteps) {
        if (!done || step.version <= *version)
            continue;
        if (const Outcome<> made = ExecSql(db, step.sql); !made)
            done = Failure{QString(step.what) + " cannot be made: " + made.Reason()};
    }
    if (done)
        done = ExecSql(db, QString("PRAGMA user_version = %1").arg(Current()).toUtf8().constData());
    if (done)
        done = ExecSql(db, "COMMIT");
    if (!done)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return done;
}

} // namespace StoreSchema
