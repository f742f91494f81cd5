// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RemoteDirectoryMemory.h"

#include "run/SqliteSteps.h"

#include "run/ChangeStore.h"

#include <QStringList>
#include <sqlite3.h>

namespace {

const char kTable[] = "CREATE TABLE IF NOT EXISTS remote_directories ("
                      " host TEXT NOT NULL, path TEXT NOT NULL, PRIMARY KEY (host, path))";
const char kTableExists[] =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'remote_directories'";
const char kSelect[] = "SELECT path FROM remote_directories WHERE host = ?1";
const char kInsert[] = "INSERT OR IGNORE INTO remote_directories (host, path) VALUES (?1, ?2)";
const char kDelete[] = "DELETE FROM remote_directories WHERE host = ?1 AND path = ?2";


void Bind(sqlite3_stmt* statement, int index, const QByteArray& text)
{
    sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

RemoteDirectoryMemory::RemoteDirectoryMemory(ChangeStore& store, const QString& host)
    : store_(store), host_(HostKey(host))
{
}

QString RemoteDirectoryMemory::HostKey(const QString& ftpHost)
{
    return ftpHost.trimmed().toLower();
}

Outcome<QSet<QString>> RemoteDirectoryMemory::Known() const
{
    sqlite3* db = store_.Database();
    if (!db)
        return Failure{"the store is not open"};
    QSet<QString> known;
    for (const char* sql : {kTableExists, kSelect}) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return Failure{SqliteError(db)};
        if (sqlite3_bind_parameter_count(statement) == 1)
            Bind(statement, 1, host_.toUtf8());
        int step = SQLITE_ROW;
        bool tableMissing = false;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            if (sql == kTableExists) {
                tableMissing = sqlite3_column_int(statement, 0) == 0;
                continue;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            known.insert(QString::fromUtf8(text, sqlite3_column_bytes(statement, 0)));
        }
        if (const Outcome<> done = FinishStatement(db, statement, step); !done)
            return Failure{done.Reason()};
        if (tableMissing)
            return known;
    }
    return known;
}

Outcome<> RemoteDirectoryMemory::Remember(const QString& remotePath)
{
    sqlite3* db = store_.Database();
    if (!db)
        return Failure{"the store is not open"};
    if (sqlite3_exec(db, kTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure{SqliteError(db)};
    return Change(kInsert, remotePath);
}

Outcome<> RemoteDirectoryMemory::Forget(const QString& remotePath)
{
    const Outcome<QSet<QString>> known = Known();
    if (!known)
        return Failure{known.Reason()};
    if (!known->contains(remotePath))
        return {};
    return Change(kDelete, remotePath);
}

Outcome<> RemoteDirectoryMemory::Change(const char* sql, const QString& remotePath)
{
    sqlite3* db = store_.Database();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return Failure{SqliteError(db)};
    Bind(statement, 1, host_.toUtf8());
    Bind(statement, 2, remotePath.toUtf8());
    const int step = sqlite3_step(statement);
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return {};
}

QStringList DirectoriesHolding(const QString& remoteFile)
{
    QStringList out;
    for (qsizetype slash = remoteFile.indexOf('/', 1); slash > 0;
         slash = remoteFile.indexOf('/', slash + 1))
        out << remoteFile.left(slash);
    return out;
}
