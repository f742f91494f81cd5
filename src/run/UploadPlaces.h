// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class ChangeStore;
struct sqlite3;

// Where one confirmed upload went: the destination (UploadDestination) and the exact remote
// path the file was stored at. Deletions go there and nowhere else.
struct UploadPlace {
    QString destination;
    QString remotePath;
    bool operator==(const UploadPlace& other) const
    {
        return destination == other.destination && remotePath == other.remotePath;
    }
};

// The store keeps the places in a table of their own, upload_places(file, destination,
// remote), keyed like page. A store made before the table has none: each of its files counts
// as "destination unknown" until it is uploaded again.

// Adds the table when it is missing; nothing else of the store changes.
Outcome<> AddUploadPlaces(sqlite3* db);
// Inside the caller's transaction: the place of the file with this key, or none.
Outcome<> WriteUploadPlace(sqlite3* db, const QByteArray& key, const UploadPlace& place);
Outcome<> ForgetUploadPlace(sqlite3* db, const QByteArray& key);
// Every recorded place, by local path; empty for a store without the table.
Outcome<QHash<QString, UploadPlace>> RecordedUploadPlaces(ChangeStore& store);
