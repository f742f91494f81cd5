// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "run/AtomFeed.h"

#include <QDateTime>
#include <QString>
#include <QVector>

class StoreDatabase;

// The feed's entries, kept in the store beside the page's pending entries: every confirmed
// upload the page announces is added when its upload is recorded, so the feed made by any
// later run holds it, whatever became of the page or the feed that run. Only the newest
// AtomFeed::kMaxEntries are kept, in the tables feed_entries and feed_state of the store's schema.
class FeedEntries {
public:
    explicit FeedEntries(StoreDatabase& db) : db_(db) {}

    // The entry, and that the feed on the server lacks it, in one transaction.
    Outcome<> Add(const QString& linkText, const QDateTime& uploaded);
    // The number of the latest entry (0 for none).
    Outcome<qint64> LastSeq();
    // A Disconnect keeps the run's files off the page, and so off the feed too.
    Outcome<> DropAfter(qint64 seq);
    // The newest first, at most AtomFeed::kMaxEntries.
    Outcome<QVector<AtomFeed::Entry>> Newest();
    // Whether the server lacks the feed as the entries make it.
    Outcome<bool> Unpublished();
    Outcome<> SetUnpublished(bool unpublished);

private:
    StoreDatabase& db_;
};
