// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "run/FileHash.h"

#include <QString>
#include <optional>

class StoreDatabase;

// What the store knows of the bytes of each confirmed upload, for Compare=content: a table of
// its own, content(file, date, size, hash), beside page, which keeps its format. A row counts
// only while its date equals the date of the file's row in page: an upload recorded later
// without a hash (Compare turned off meanwhile) makes the old hash stale, never wrong.
class ContentHashes {
public:
    explicit ContentHashes(StoreDatabase& db) : db_(db) {}

    // The content recorded for path together with its present row in page; none when there is
    // no such record.
    Outcome<std::optional<FileContent>> Lookup(const QString& path);
    // Records the content that went up with the row (path, timeText) of page.
    Outcome<> Record(const QString& path, const QString& timeText, const FileContent& content);
    Outcome<> Forget(const QString& path);

private:
    StoreDatabase& db_;
};
