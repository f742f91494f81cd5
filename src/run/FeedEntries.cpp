// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/FeedEntries.h"

#include "run/StoreDatabase.h"

#include <QFile>

namespace {

// Keeps the feed's newest entries, numbered by seq, and one row in feed_state whose mere presence
// means the server lacks the current feed. Adding an entry also trims the old ones and sets that
// row; setting it twice changes nothing. LastSeq and DropAfter work as a pair: a number taken
// before some additions lets them be removed again later. The public methods first have the
// database made ready to read or write and return its failure if that does not succeed.
Outcome<> SetFlag(StoreDatabase& db, bool on)
{
    return db.Exec(on ? "INSERT OR IGNORE INTO feed_state (name) VALUES ('unpublished')"
                      : "DELETE FROM feed_state WHERE name = 'unpublished'");
}

} // namespace

Outcome<> FeedEntries::Add(const QString& linkText, const QDateTime& uploaded)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    const QByteArray entry = QFile::encodeName(linkText);
    // Insert, trim and flag share one transaction, so an entry is not stored without the mark that
    // the feed must go up again.
    return db_.InOneTransaction([&]() -> Outcome<> {
        const Outcome<> added =
            db_.Prepare(
                   "INSERT INTO feed_entries (entry, uploaded_ms, offset_s) VALUES (?1, ?2, ?3)")
                .Bind(1, entry)
                .Bind(2, uploaded.toMSecsSinceEpoch())
                .Bind(3, uploaded.offsetFromUtc())
                .Run();
        if (!added)
            return added;
        // Older entries than the feed shows are never needed again.
        const Outcome<> trimmed =
            db_.Prepare(
                   "DELETE FROM feed_entries WHERE seq <= (SELECT max(seq) FROM feed_entries) - ?1")
                .Bind(1, AtomFeed::kMaxEntries)
                .Run();
        // Were the limit 50 and the newest seq 120, rows up to 70 would go and 71 to 120 stay.
        if (!trimmed)
            return trimmed;
        return SetFlag(db_, true);
    });
}

Outcome<qint64> FeedEntries::LastSeq()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    // max over an empty table still gives one row, holding NULL, which coalesce turns into 0.
    SqliteStatement last = db_.Prepare("SELECT coalesce(max(seq), 0) FROM feed_entries");
    if (const Outcome<> read = last.One(); !read)
        return Failure{read.Reason()};
    return last.Int64(0);
}

Outcome<> FeedEntries::DropAfter(qint64 seq)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    // Strictly greater, so the entry whose number LastSeq gave is kept.
    return db_.Prepare("DELETE FROM feed_entries WHERE seq > ?1").Bind(1, seq).Run();
}

Outcome<QVector<AtomFeed::Entry>> FeedEntries::Newest()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement rows = db_.Prepare(
        "SELECT entry, uploaded_ms, offset_s FROM feed_entries ORDER BY seq DESC LIMIT ?1");
    rows.Bind(1, AtomFeed::kMaxEntries);
    QVector<AtomFeed::Entry> entries;
    for (;;) {
        const Outcome<bool> row = rows.Next();
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return entries;
        // The instant and its offset are stored apart, so the entry keeps the upload's own clock
        // time: 0 ms with an offset of 3600 s reads 01:00 on 1 January 1970.
        entries.push_back(
            {QFile::decodeName(rows.Bytes(0)),
             QDateTime::fromMSecsSinceEpoch(rows.Int64(1), Qt::OffsetFromUTC, int(rows.Int64(2)))});
    }
}

Outcome<bool> FeedEntries::Unpublished()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement flag = db_.Prepare("SELECT 1 FROM feed_state WHERE name = 'unpublished'");
    const Outcome<bool> row = flag.Next();
    if (!row)
        return Failure{row.Reason()};
    return *row;
}

Outcome<> FeedEntries::SetUnpublished(bool unpublished)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    return SetFlag(db_, unpublished);
}
