// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ContentHashes.h"

#include "run/SqliteSteps.h"

#include "run/ChangeStore.h"

#include <QFile>
#include <sqlite3.h>

namespace {

const char kTable[] = "CREATE TABLE IF NOT EXISTS content (file TEXT PRIMARY KEY NOT NULL,"
                      " date TEXT NOT NULL, size INTEGER NOT NULL, hash TEXT NOT NULL)";
const char kLookup[] = "SELECT c.size, c.hash FROM content AS c JOIN page AS p ON p.file = c.file"
                       " WHERE c.file = ?1 AND c.date = p.date";
const char kRecord[] = "INSERT INTO content (file, date, size, hash) VALUES (?1, ?2, ?4, ?3)"
                       " ON CONFLICT (file) DO UPDATE SET date = excluded.date,"
                       " size = excluded.size, hash = excluded.hash";


// Runs one statement that returns no rows, with the key as its one binding.
Outcome<> Change(sqlite3* db, const char* sql, const QByteArray& key)
{
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, key.constData(), key.size(), SQLITE_TRANSIENT);
        step = sqlite3_step(statement);
    }
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return {};
}

} // namespace

ContentHashes::ContentHashes(ChangeStore& store) : store_(store) {}

ContentHashes::~ContentHashes()
{
    sqlite3_finalize(lookup_);
    sqlite3_finalize(record_);
}

Outcome<bool> ContentHashes::TableExists()
{
    if (tableKnown_)
        return true;
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(
        db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'content'", -1,
        &statement, nullptr);
    if (step == SQLITE_OK)
        step = sqlite3_step(statement);
    tableKnown_ = step == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    const QString reason = step == SQLITE_ROW ? QString() : SqliteError(db);
    sqlite3_finalize(statement);
    if (step != SQLITE_ROW)
        return Failure{reason};
    return tableKnown_;
}

Outcome<std::optional<FileContent>> ContentHashes::Lookup(const QString& path)
{
    const Outcome<bool> exists = TableExists();
    if (!exists)
        return Failure{exists.Reason()};
    if (!*exists)
        return std::optional<FileContent>();
    // Joins the lookups' read transaction, as the page lookup does.
    sqlite3* db = store_.DatabaseToRead();
    if (!lookup_ &&
        sqlite3_prepare_v3(db, kLookup, -1, SQLITE_PREPARE_PERSISTENT, &lookup_, nullptr) != SQLITE_OK)
        return Failure{SqliteError(db)};
    const QByteArray key = QFile::encodeName(path);
    sqlite3_bind_text(lookup_, 1, key.constData(), key.size(), SQLITE_STATIC);
    const int step = sqlite3_step(lookup_);
    std::optional<FileContent> found;
    if (step == SQLITE_ROW) {
        const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(lookup_, 1));
        found = FileContent{sqlite3_column_int64(lookup_, 0),
                            QByteArray(hash, sqlite3_column_bytes(lookup_, 1)), FileStamp{}};
    }
    const QString reason = step == SQLITE_ROW || step == SQLITE_DONE ? QString() : SqliteError(db);
    sqlite3_reset(lookup_);
    sqlite3_clear_bindings(lookup_);
    if (!reason.isEmpty())
        return Failure{reason};
    return found;
}

Outcome<> ContentHashes::Record(const QString& path, const QString& timeText,
                                const FileContent& content)
{
    sqlite3* db = store_.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    if (!tableKnown_) {
        char* message = nullptr;
        if (sqlite3_exec(db, kTable, nullptr, nullptr, &message) != SQLITE_OK) {
            const QString reason = message ? QString::fromUtf8(message) : SqliteError(db);
            sqlite3_free(message);
            return Failure{"its table content cannot be made: " + reason};
        }
        tableKnown_ = true;
    }
    // Prepared once: catching up a large site records every file.
    if (!record_ &&
        sqlite3_prepare_v3(db, kRecord, -1, SQLITE_PREPARE_PERSISTENT, &record_, nullptr) != SQLITE_OK)
        return Failure{SqliteError(db)};
    const QByteArray key = QFile::encodeName(path);
    const QByteArray date = timeText.toUtf8();
    sqlite3_bind_text(record_, 1, key.constData(), key.size(), SQLITE_STATIC);
    sqlite3_bind_text(record_, 2, date.constData(), date.size(), SQLITE_STATIC);
    sqlite3_bind_text(record_, 3, content.hash.constData(), content.hash.size(), SQLITE_STATIC);
    sqlite3_bind_int64(record_, 4, content.sizeBytes);
    const int step = sqlite3_step(record_);
    if (const Outcome<> done = ResetStatement(db, record_, step); !done)
        return Failure{done.Reason()};
    return {};
}

Outcome<> ContentHashes::Forget(const QString& path)
{
    const Outcome<bool> exists = TableExists();
    if (!exists)
        return Failure{exists.Reason()};
    if (!*exists)
        return {};
    sqlite3* db = store_.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    return Change(db, "DELETE FROM content WHERE file = ?1", QFile::encodeName(path));
}
