// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UploadPlaces.h"

#include "run/ChangeStore.h"
#include "run/SqliteSteps.h"

#include <QFile>
#include <initializer_list>

namespace {

Outcome<> RunWithTexts(sqlite3* db, const char* sql, std::initializer_list<QByteArray> texts)
{
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        int i = 1;
        for (const QByteArray& text : texts)
            sqlite3_bind_text(statement, i++, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        step = sqlite3_step(statement);
    }
    return FinishStatement(db, statement, step);
}

QString Column(sqlite3_stmt* statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

} // namespace

Outcome<> AddUploadPlaces(sqlite3* db)
{
    return RunWithTexts(db,
                        "CREATE TABLE IF NOT EXISTS upload_places (file TEXT PRIMARY KEY NOT NULL,"
                        " destination TEXT NOT NULL, remote TEXT NOT NULL)",
                        {});
}

Outcome<> WriteUploadPlace(sqlite3* db, const QByteArray& key, const UploadPlace& place)
{
    return RunWithTexts(db,
                        "INSERT OR REPLACE INTO upload_places (file, destination, remote)"
                        " VALUES (?1, ?2, ?3)",
                        {key, place.destination.toUtf8(), place.remotePath.toUtf8()});
}

Outcome<> ForgetUploadPlace(sqlite3* db, const QByteArray& key)
{
    return RunWithTexts(db, "DELETE FROM upload_places WHERE file = ?1", {key});
}

Outcome<QHash<QString, UploadPlace>> RecordedUploadPlaces(ChangeStore& store)
{
    sqlite3* db = store.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    QHash<QString, UploadPlace> places;
    // A store opened to read alone may be older than the table, and a statement naming a
    // missing table does not compile: the table is looked for first.
    const char* const queries[] = {
        "SELECT name, name, name FROM sqlite_schema WHERE type = 'table' AND name = 'upload_places'",
        "SELECT file, destination, remote FROM upload_places"};
    for (const char* sql : queries) {
        sqlite3_stmt* statement = nullptr;
        int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        int rows = 0;
        if (step == SQLITE_OK) {
            while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
                ++rows;
                if (sql == queries[1]) {
                    const auto* key = static_cast<const char*>(sqlite3_column_blob(statement, 0));
                    places.insert(
                        QFile::decodeName(QByteArray(key, sqlite3_column_bytes(statement, 0))),
                        UploadPlace{Column(statement, 1), Column(statement, 2)});
                }
            }
        }
        if (const Outcome<> done = FinishStatement(db, statement, step); !done)
            return Failure{done.Reason()};
        if (rows == 0)
            break;
    }
    return places;
}
