// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ContentHashes.h"

#include "run/StoreDatabase.h"

#include <QFile>

namespace {

// Keeps one content row per file and finds it only while its date equals the date of the file's
// row in page. Each method first has the database made ready for reading or writing and hands back
// its failure. Paths are bound as encoded file names throughout, so a path recorded by one method
// is found by the others.
const char kLookup[] = "SELECT c.size, c.hash FROM content AS c JOIN page AS p ON p.file = c.file"
                       " WHERE c.file = ?1 AND c.date = p.date";
// A second record for a file replaces date, size and hash together, so a hash is not left beside
// the date of another upload.
const char kRecord[] = "INSERT INTO content (file, date, size, hash) VALUES (?1, ?2, ?3, ?4)"
                       " ON CONFLICT (file) DO UPDATE SET date = excluded.date,"
                       " size = excluded.size, hash = excluded.hash";

} // namespace

Outcome<std::optional<FileContent>> ContentHashes::Lookup(const QString& path)
{
    // Joins the lookups' read transaction, as the page lookup does.
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement& lookup = db_.Kept(kLookup);
    const Outcome<bool> row = lookup.Bind(1, QFile::encodeName(path)).Next();
    if (!row)
        return Failure{row.Reason()};
    std::optional<FileContent> found;
    // No row is a success with an empty optional, not a failure.
    if (*row)
        found = FileContent{lookup.Int64(0), lookup.Bytes(1), FileStamp{}};
    // Reset comes after the columns are read, because a reset statement has no current row.
    lookup.Reset();
    return found;
}

Outcome<> ContentHashes::Record(const QString& path, const QString& timeText,
                                const FileContent& content)
{
    if (!db_.IsWritable())
        return Failure{"the store is not open for writing"};
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    // Kept: catching up a large site records every file.
    return db_.Kept(kRecord)
        .Bind(1, QFile::encodeName(path))
        .Bind(2, timeText)
        .Bind(3, content.sizeBytes)
        .Bind(4, content.hash)
        .Run();
}

Outcome<> ContentHashes::Forget(const QString& path)
{
    if (!db_.IsWritable())
        return Failure{"the store is not open for writing"};
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    return db_.Prepare("DELETE FROM content WHERE file = ?1")
        .Bind(1, QFile::encodeName(path))
        .Run();
}
