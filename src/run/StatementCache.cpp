// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/StatementCache.h"

#include <cstring>

// Prepares each SQL text once and finds it again by pointer or content; a failed prepare is not
// stored, so the next call retries.
sqlite3_stmt* StatementCache::Get(sqlite3* db, const char* sql)
{
    for (const Entry& entry : entries_)
        if (entry.sql == sql || std::strcmp(entry.sql, sql) == 0)
            return entry.statement;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    // Only the pointer is stored, so the text must outlive the entry, as a literal does.
    entries_.push_back({sql, statement});
    return statement;
}

void StatementCache::Clear()
{
    for (const Entry& entry : entries_)
        sqlite3_finalize(entry.statement);
    entries_.clear();
}
