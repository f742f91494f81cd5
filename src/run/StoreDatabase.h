// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "run/SqliteStatement.h"

#include <QString>
#include <functional>
#include <memory>

// The store's open database, shared by the tables kept in it (page and the ones beside it).
// Opening checks the page table and the schema version and brings an older store up to date;
// after that every table of StoreSchema is there, so no caller asks whether one exists.
//
// Lookups made one after another share one read transaction, which lasts until the program
// next waits for events or until a write: taking and dropping the write-ahead log's read lock
// for every single lookup would cost more than the lookup.
class StoreDatabase {
public:
    StoreDatabase();
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    // Opens the store file at path, replacing what was open before. To read alone nothing of
    // the file changes: an older store is then read as brought up to date in memory. When the
    // file cannot be used, it is left untouched, what was open before stays open, and the
    // reason is given.
    Outcome<> Open(const QString& path, bool toRead);
    void Close();

    bool IsOpen() const;
    bool IsWritable() const;

    // Before a lookup: joins the shared read transaction. Fails when nothing is open.
    Outcome<> ToRead();
    // Before a write: ends the read transaction, so that what is written is committed at once.
    // Fails when nothing is open or it was opened to read.
    Outcome<> ToWrite();

    // A statement prepared once for this open database and kept until it closes.
    SqliteStatement& Kept(const char* sql);
    // A statement for one use.
    SqliteStatement Prepare(const char* sql);
    // Runs one statement that gives no rows.
    Outcome<> Exec(const char* sql);

    // Runs the steps in one transaction: all of them are written, or none. Inside a
    // transaction already (many rows written together), the steps get a savepoint instead.
    Outcome<> InOneTransaction(const std::function<Outcome<>()>& steps);

    // Moves every committed row out of the write-ahead log into the store file and empties
    // the log. Succeeds at once when nothing is open.
    Outcome<> Checkpoint();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};
