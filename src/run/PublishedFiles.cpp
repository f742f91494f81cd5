// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/PublishedFiles.h"

#include "run/StoreDatabase.h"

#include <QFile>

// Reads the store's page rows into a vector in path order, giving the whole list or the failure
// that stopped it.
Outcome<std::vector<PublishedFile>> PublishedFiles(StoreDatabase& db)
{
    if (const Outcome<> reading = db.ToRead(); !reading)
        return Failure{reading.Reason()};
    // The left join keeps a page row that has no exact row, and coalesce turns its missing size
    // into -1.
    SqliteStatement rows =
        db.Prepare("SELECT page.file, coalesce(exact.size, -1) FROM page "
                   "LEFT JOIN exact ON exact.file = page.file ORDER BY page.file");
    std::vector<PublishedFile> files;
    for (;;) {
        const Outcome<bool> row = rows.Next();
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return files;
        files.push_back({QFile::decodeName(rows.Bytes(0)), rows.Int64(1)});
    }
}
