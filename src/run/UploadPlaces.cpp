// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UploadPlaces.h"

#include "run/StoreDatabase.h"

#include <QFile>

// Keeps one row per file key, which a later upload replaces, so a file sent to a second
// destination is remembered only there; reading turns the rows into a hash by local path.
Outcome<> WriteUploadPlace(StoreDatabase& db, const QByteArray& key, const UploadPlace& place)
{
    return db
        .Kept("INSERT OR REPLACE INTO upload_places (file, destination, remote)"
              " VALUES (?1, ?2, ?3)")
        .Bind(1, key)
        .Bind(2, place.destination)
        .Bind(3, place.remotePath)
        .Run();
}

Outcome<> ForgetUploadPlace(StoreDatabase& db, const QByteArray& key)
{
    // A key without a row deletes nothing and is no failure.
    return db.Kept("DELETE FROM upload_places WHERE file = ?1").Bind(1, key).Run();
}

Outcome<QHash<QString, UploadPlace>> RecordedUploadPlaces(StoreDatabase& db)
{
    if (const Outcome<> reading = db.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement rows = db.Prepare("SELECT file, destination, remote FROM upload_places");
    QHash<QString, UploadPlace> places;
    for (;;) {
        const Outcome<bool> row = rows.Next();
        // The places gathered so far are dropped: in a partial hash, the missing files would pass
        // for ones with an unknown destination.
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return places;
        places.insert(QFile::decodeName(rows.Bytes(0)), UploadPlace{rows.Text(1), rows.Text(2)});
    }
}
