// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <vector>

struct sqlite3;

// Every table of the store, in one place. The store file begins as the table page(file, date)
// with its unique index file, which keeps exactly that form; everything beside it comes from
// numbered steps, and the file's PRAGMA user_version says how many of them it has had.
//
// A store of any earlier shape (a bare page table, or page with some of the tables earlier
// versions made where they first used them) is brought up to date in one transaction; a store
// with a higher number than this program knows was written by a newer version and is refused.
namespace StoreSchema {

struct Step {
    int version;      // the user_version the store has once this step is done
    const char* what; // for a failure: "its tables beside page", ...
    const char* sql;  // one or more statements
};

// The steps in order, numbered 1, 2, ... without gaps.
const std::vector<Step>& Steps();
// The version of a store that has had every step.
int Current();

// The page table and its index, as a new store gets them.
extern const char kPageTable[];

// Checks, by reading alone, that db holds the page table as the store needs it: its first
// two fields file and date and a unique, case-sensitive index whose one key is file.
Outcome<> CheckPage(sqlite3* db);

// The store's user_version.
Outcome<int> VersionOf(sqlite3* db);

// Refuses a store written by a newer version.
Outcome<> CheckNotNewer(int version);

// Brings db up to Current() in one transaction (none when it is there already). Another
// program upgrading the same file meanwhile is waited for and its work not done twice.
Outcome<> Upgrade(sqlite3* db);

} // namespace StoreSchema
