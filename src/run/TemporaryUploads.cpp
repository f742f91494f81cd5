// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/TemporaryUploads.h"

#include "run/SqliteSteps.h"

#include "run/ChangeStore.h"

#include <sqlite3.h>

namespace {


Outcome<> Change(sqlite3* db, const char* sql, const QString& remotePath)
{
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        const QByteArray text = remotePath.toUtf8();
        sqlite3_bind_text(statement, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        step = sqlite3_step(statement);
    }
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return {};
}

} // namespace

Outcome<> TemporaryUploads::Note(const QString& remotePath)
{
    sqlite3* db = store_.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS temporaries (remote TEXT PRIMARY KEY NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure{"its table temporaries cannot be made: " + SqliteError(db)};
    return Change(db, "INSERT OR IGNORE INTO temporaries (remote) VALUES (?1)", remotePath);
}

Outcome<> TemporaryUploads::Forget(const QString& remotePath)
{
    sqlite3* db = store_.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    return Change(db, "DELETE FROM temporaries WHERE remote = ?1", remotePath);
}

Outcome<QStringList> TemporaryUploads::Left()
{
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    QStringList names;
    // A statement naming a missing table does not compile, so the table is looked for first.
    const char* const queries[] = {
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = 'temporaries'",
        "SELECT remote FROM temporaries ORDER BY remote"};
    for (const char* sql : queries) {
        sqlite3_stmt* statement = nullptr;
        int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        QStringList rows;
        if (step == SQLITE_OK)
            while ((step = sqlite3_step(statement)) == SQLITE_ROW)
                rows << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                    sqlite3_column_bytes(statement, 0));
        if (const Outcome<> done = FinishStatement(db, statement, step); !done)
            return Failure{done.Reason()};
        if (rows.isEmpty())
            return QStringList();
        names = rows;
    }
    return names;
}
