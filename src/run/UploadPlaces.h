// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class StoreDatabase;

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

// The store keeps the places in the table upload_places(file, destination, remote), keyed
// like page. A file uploaded before the table was made has no row: it counts as
// "destination unknown" until it is uploaded again.

// Inside the caller's transaction: the place of the file with this key, or none.
Outcome<> WriteUploadPlace(StoreDatabase& db, const QByteArray& key, const UploadPlace& place);
Outcome<> ForgetUploadPlace(StoreDatabase& db, const QByteArray& key);
// Every recorded place, by local path.
Outcome<QHash<QString, UploadPlace>> RecordedUploadPlaces(StoreDatabase& db);
