// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/TemporaryUploads.h"

#include "run/StoreDatabase.h"

Outcome<> TemporaryUploads::Note(const QString& remotePath)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    return db_.Prepare("INSERT OR IGNORE INTO temporaries (remote) VALUES (?1)")
        .Bind(1, remotePath)
        .Run();
}

Outcome<> TemporaryUploads::Forget(const QString& remotePath)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    return db_.Prepare("DELETE FROM temporaries WHERE remote = ?1").Bind(1, remotePath).Run();
}

Outcome<QStringList> TemporaryUploads::Left()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement rows = db_.Prepare("SELECT remote FROM temporaries ORDER BY remote");
    QStringList names;
    for (;;) {
        const Outcome<bool> row = rows.Next();
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return names;
        names << rows.Text(0);
    }
}
