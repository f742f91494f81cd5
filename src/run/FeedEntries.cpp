// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/FeedEntries.h"

#include "run/ChangeStore.h"
#include "run/SqliteSteps.h"

#include <QFile>
#include <functional>
#include <sqlite3.h>

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS feed_entries (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "entry BLOB NOT NULL, uploaded_ms INTEGER NOT NULL, offset_s INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS feed_state (name TEXT PRIMARY KEY NOT NULL)";

using Binder = std::function<void(sqlite3_stmt*)>;
using RowReader = std::function<void(sqlite3_stmt*)>;

Outcome<> Execute(sqlite3* db, const char* sql, const Binder& bind = {},
                  const RowReader& row = {})
{
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        if (bind)
            bind(statement);
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            if (row)
                row(statement);
    }
    return FinishStatement(db, statement, step);
}

// A store that never had a feed has no tables: it reads as empty, and is left unchanged.
Outcome<bool> HasTables(sqlite3* db)
{
    bool found = false;
    const Outcome<> asked = Execute(
        db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'feed_entries'", {},
        [&found](sqlite3_stmt*) { found = true; });
    if (!asked)
        return Failure{asked.Reason()};
    return found;
}

Outcome<sqlite3*> Writable(ChangeStore& store)
{
    sqlite3* db = store.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure{"the feed's tables cannot be made: " + SqliteError(db)};
    return db;
}

Outcome<> SetFlag(sqlite3* db, bool on)
{
    return Execute(db, on ? "INSERT OR IGNORE INTO feed_state (name) VALUES ('unpublished')"
                          : "DELETE FROM feed_state WHERE name = 'unpublished'");
}

} // namespace

Outcome<> FeedEntries::Add(const QString& linkText, const QDateTime& uploaded)
{
    const Outcome<sqlite3*> db = Writable(store_);
    if (!db)
        return Failure{db.Reason()};
    const QByteArray entry = QFile::encodeName(linkText);
    return store_.WriteTogether([&]() -> Outcome<> {
        const Outcome<> added = Execute(
            *db, "INSERT INTO feed_entries (entry, uploaded_ms, offset_s) VALUES (?1, ?2, ?3)",
            [&](sqlite3_stmt* s) {
                sqlite3_bind_blob(s, 1, entry.constData(), int(entry.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int64(s, 2, uploaded.toMSecsSinceEpoch());
                sqlite3_bind_int(s, 3, uploaded.offsetFromUtc());
            });
        if (!added)
            return added;
        // Older entries than the feed shows are never needed again.
        const Outcome<> trimmed = Execute(
            *db, "DELETE FROM feed_entries WHERE seq <= (SELECT max(seq) FROM feed_entries) - ?1",
            [](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, AtomFeed::kMaxEntries); });
        if (!trimmed)
            return trimmed;
        return SetFlag(*db, true);
    });
}

Outcome<qint64> FeedEntries::LastSeq()
{
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    const Outcome<bool> tables = HasTables(db);
    if (!tables)
        return Failure{tables.Reason()};
    qint64 last = 0;
    if (*tables) {
        const Outcome<> read = Execute(db, "SELECT coalesce(max(seq), 0) FROM feed_entries", {},
                                       [&last](sqlite3_stmt* s) { last = sqlite3_column_int64(s, 0); });
        if (!read)
            return Failure{read.Reason()};
    }
    return last;
}

Outcome<> FeedEntries::DropAfter(qint64 seq)
{
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    const Outcome<bool> tables = HasTables(db);
    if (!tables)
        return Failure{tables.Reason()};
    if (!*tables)
        return {};
    const Outcome<sqlite3*> writable = Writable(store_);
    if (!writable)
        return Failure{writable.Reason()};
    return Execute(*writable, "DELETE FROM feed_entries WHERE seq > ?1",
                   [seq](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, seq); });
}

Outcome<QVector<AtomFeed::Entry>> FeedEntries::Newest()
{
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    const Outcome<bool> tables = HasTables(db);
    if (!tables)
        return Failure{tables.Reason()};
    QVector<AtomFeed::Entry> entries;
    if (!*tables)
        return entries;
    const Outcome<> read = Execute(
        db, "SELECT entry, uploaded_ms, offset_s FROM feed_entries ORDER BY seq DESC LIMIT ?1",
        [](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, AtomFeed::kMaxEntries); },
        [&entries](sqlite3_stmt* s) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, 0));
            entries.push_back(
                {QFile::decodeName(QByteArray(bytes, sqlite3_column_bytes(s, 0))),
                 QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 1), Qt::OffsetFromUTC,
                                                sqlite3_column_int(s, 2))});
        });
    if (!read)
        return Failure{read.Reason()};
    return entries;
}

Outcome<bool> FeedEntries::Unpublished()
{
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    const Outcome<bool> tables = HasTables(db);
    if (!tables || !*tables)
        return tables;
    bool flagged = false;
    const Outcome<> read =
        Execute(db, "SELECT 1 FROM feed_state WHERE name = 'unpublished'", {},
                [&flagged](sqlite3_stmt*) { flagged = true; });
    if (!read)
        return Failure{read.Reason()};
    return flagged;
}

Outcome<> FeedEntries::SetUnpublished(bool unpublished)
{
    const Outcome<sqlite3*> db = Writable(store_);
    if (!db)
        return Failure{db.Reason()};
    return SetFlag(*db, unpublished);
}
