// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>
#include <sqlite3.h>

// The few steps every table of the store takes with SQLite's C API, in one place.

// SQLite's message for the latest failure on db ("out of memory" when there is no db at all).
QString SqliteError(sqlite3* db);

// Finalizes a statement whose last step was step: fine when that step finished it
// (SQLITE_DONE), else SQLite's reason.
Outcome<> FinishStatement(sqlite3* db, sqlite3_stmt* statement, int step);

// The same for a prepared statement that is kept for reuse: reset, its bindings cleared.
Outcome<> ResetStatement(sqlite3* db, sqlite3_stmt* statement, int step);
