// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/TemporaryUploads.h"

#include "run/SqliteSteps.h"

#include "run/ChangeStore.h"
#include "run/SafeReplace.h"

#include <algorithm>
#include <sqlite3.h>

namespace {

Outcome<> Change(sqlite3* db, const char* sql, const QString& remotePath,
                 const std::optional<QString>& destination = std::nullopt)
{
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        const QByteArray text = remotePath.toUtf8();
        sqlite3_bind_text(statement, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        if (destination) {
            const QByteArray where = destination->toUtf8();
            sqlite3_bind_text(statement, 2, where.constData(), where.size(), SQLITE_TRANSIENT);
        }
        step = sqlite3_step(statement);
    }
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return {};
}

QString Column(sqlite3_stmt* statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

bool HasColumn(sqlite3* db, const char* table, const char* column)
{
    sqlite3_stmt* statement = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", -1,
                           &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, column, -1, SQLITE_STATIC);
        found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    }
    sqlite3_finalize(statement);
    return found;
}

// The table with its destination column; a table made before the column gains it, and its
// rows read as noted for no destination.
Outcome<> MakeTable(sqlite3* db)
{
    if (sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS temporaries (remote TEXT PRIMARY KEY NOT NULL,"
                     " destination TEXT NOT NULL DEFAULT '')",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure{"its table temporaries cannot be made: " + SqliteError(db)};
    if (!HasColumn(db, "temporaries", "destination") &&
        sqlite3_exec(db, "ALTER TABLE temporaries ADD COLUMN destination TEXT NOT NULL DEFAULT ''",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure{"its table temporaries cannot be made: " + SqliteError(db)};
    return {};
}

bool HasDotSegment(const QString& path)
{
    const QStringList segments = path.split('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        // One leading "/" (an absolute path) is the only empty segment there may be.
        if (segment == "." || segment == ".." || (segment.isEmpty() && i > 0))
            return true;
    }
    return false;
}

bool Below(const QString& path, const QString& root)
{
    if (root.isEmpty())
        return !path.startsWith('/');
    return path.startsWith(root.endsWith('/') ? root : root + '/');
}

} // namespace

Outcome<> TemporaryUploads::Note(const QString& remotePath, const QString& destination)
{
    sqlite3* db = store_.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    if (const Outcome<> made = MakeTable(db); !made)
        return made;
    return Change(db,
                  "INSERT OR REPLACE INTO temporaries (remote, destination) VALUES (?1, ?2)",
                  remotePath, destination);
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
    const Outcome<std::vector<LeftTemporary>> left = LeftWithDestinations();
    if (!left)
        return Failure{left.Reason()};
    QStringList names;
    for (const LeftTemporary& name : *left)
        names << name.remotePath;
    return names;
}

Outcome<std::vector<LeftTemporary>> TemporaryUploads::LeftWithDestinations()
{
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    std::vector<LeftTemporary> names;
    // A statement naming a missing table or column does not compile, so they are looked for
    // first.
    sqlite3_stmt* probe = nullptr;
    int step = sqlite3_prepare_v2(
        db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'temporaries'", -1,
        &probe, nullptr);
    if (step == SQLITE_OK)
        step = sqlite3_step(probe);
    const bool table = step == SQLITE_ROW && sqlite3_column_int(probe, 0) > 0;
    if (step == SQLITE_ROW)
        step = SQLITE_DONE;
    if (const Outcome<> done = FinishStatement(db, probe, step); !done)
        return Failure{done.Reason()};
    if (!table)
        return names;
    const char* sql = HasColumn(db, "temporaries", "destination")
                          ? "SELECT remote, destination FROM temporaries ORDER BY remote"
                          : "SELECT remote, '' FROM temporaries ORDER BY remote";
    sqlite3_stmt* statement = nullptr;
    step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK)
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            names.push_back({Column(statement, 0), Column(statement, 1)});
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return names;
}

std::optional<QString> WhyNotALeftTemporary(const LeftTemporary& left, const QString& destination,
                                            const QStringList& siteRoots)
{
    const QString& path = left.remotePath;
    if (!IsTemporaryName(path.mid(path.lastIndexOf('/') + 1)))
        return QStringLiteral("its name is not of the form of a temporary name");
    if (HasDotSegment(path))
        return QStringLiteral("its path holds an empty, \".\" or \"..\" segment");
    if (std::none_of(siteRoots.begin(), siteRoots.end(),
                     [&](const QString& root) { return Below(path, root); }))
        return QStringLiteral("it lies outside the site's directories on the server");
    if (left.destination.isEmpty())
        return QStringLiteral("its server was not recorded");
    if (left.destination != destination)
        return "it was noted for another server (" + left.destination + ")";
    return std::nullopt;
}
