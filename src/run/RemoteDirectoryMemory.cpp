// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RemoteDirectoryMemory.h"

#include "run/StoreDatabase.h"

#include <QStringList>

namespace {

// Reads and changes the remote_directories rows of one host. The constructor folds the host name
// once and each statement binds that form, so settings that differ only in case or outer blanks
// meet the same rows. Known asks the store for reading, while Remember and Forget both go through
// Change, which asks for writing first.
const char kSelect[] = "SELECT path FROM remote_directories WHERE host = ?1";
const char kInsert[] = "INSERT OR IGNORE INTO remote_directories (host, path) VALUES (?1, ?2)";
const char kDelete[] = "DELETE FROM remote_directories WHERE host = ?1 AND path = ?2";

} // namespace

RemoteDirectoryMemory::RemoteDirectoryMemory(StoreDatabase& db, const QString& host)
    : db_(db), host_(HostKey(host))
{}

QString RemoteDirectoryMemory::HostKey(const QString& ftpHost)
{
    return ftpHost.trimmed().toLower();
}

Outcome<QSet<QString>> RemoteDirectoryMemory::Known() const
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement rows = db_.Prepare(kSelect);
    rows.Bind(1, host_);
    QSet<QString> known;
    for (;;) {
        const Outcome<bool> row = rows.Next();
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return known;
        known.insert(rows.Text(0));
    }
}

Outcome<> RemoteDirectoryMemory::Remember(const QString& remotePath)
{
    return Change(kInsert, remotePath);
}

Outcome<> RemoteDirectoryMemory::Forget(const QString& remotePath)
{
    return Change(kDelete, remotePath);
}

Outcome<> RemoteDirectoryMemory::Change(const char* sql, const QString& remotePath)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    // Both statements number the host ?1 and the path ?2, so one order of binding serves them.
    return db_.Prepare(sql).Bind(1, host_).Bind(2, remotePath).Run();
}

QStringList DirectoriesHolding(const QString& remoteFile)
{
    QStringList out;
    // Starting at 1 passes over a leading slash, which would give an empty name: in "/www/a.htm"
    // the first slash found is at 4, giving "/www".
    for (qsizetype slash = remoteFile.indexOf('/', 1); slash > 0;
         slash = remoteFile.indexOf('/', slash + 1))
        out << remoteFile.left(slash);
    return out;
}
