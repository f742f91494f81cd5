// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <sqlite3.h>
#include <vector>

// The statements one connection runs over and over, each prepared on its first use and kept
// until the cache is cleared, which must happen before the connection closes.
class StatementCache {
public:
    StatementCache() = default;
    ~StatementCache() { Clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement of sql, reset and without bindings; null when SQLite cannot prepare it
    // (its reason is then SQLite's latest message on db).
    sqlite3_stmt* Get(sqlite3* db, const char* sql);
    void Clear();

private:
    struct Entry {
        const char* sql;
        sqlite3_stmt* statement;
    };
    std::vector<Entry> entries_; // a handful: looked through in order
};
