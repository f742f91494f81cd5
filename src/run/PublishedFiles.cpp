// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/PublishedFiles.h"

#include "run/ChangeStore.h"
#include "run/SqliteSteps.h"

#include <QFile>
#include <sqlite3.h>

Outcome<std::vector<PublishedFile>> PublishedFiles(ChangeStore& store)
{
    sqlite3* db = store.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    // A store older than the sizes has no table exact, and a statement naming it would not
    // compile.
    sqlite3_stmt* probe = nullptr;
    int step = sqlite3_prepare_v2(
        db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'exact'", -1, &probe,
        nullptr);
    bool sized = false;
    if (step == SQLITE_OK && (step = sqlite3_step(probe)) == SQLITE_ROW) {
        sized = true;
        step = sqlite3_step(probe);
    }
    if (const Outcome<> done = FinishStatement(db, probe, step); !done)
        return Failure{done.Reason()};

    const char* sql = sized ? "SELECT page.file, exact.size FROM page "
                              "LEFT JOIN exact ON exact.file = page.file ORDER BY page.file"
                            : "SELECT file, NULL FROM page ORDER BY file";
    sqlite3_stmt* statement = nullptr;
    step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::vector<PublishedFile> files;
    if (step == SQLITE_OK) {
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
            PublishedFile file;
            file.localPath =
                QFile::decodeName(QByteArray(bytes, sqlite3_column_bytes(statement, 0)));
            if (sqlite3_column_type(statement, 1) != SQLITE_NULL)
                file.sizeBytes = sqlite3_column_int64(statement, 1);
            files.push_back(file);
        }
    }
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return files;
}
