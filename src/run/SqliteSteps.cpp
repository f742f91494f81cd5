// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/SqliteSteps.h"

// Turns a statement's last step code into an Outcome while ending the statement for good or
// readying it for reuse.
QString SqliteError(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

Outcome<> FinishStatement(sqlite3* db, sqlite3_stmt* statement, int step)
{
    // The message is taken before the finalize, which may replace it.
    const QString reason = step == SQLITE_DONE ? QString() : SqliteError(db);
    sqlite3_finalize(statement);
    // SQLITE_ROW fails here too: the statement must have run to its end.
    if (step != SQLITE_DONE)
        return Failure{reason};
    return {};
}

Outcome<> ResetStatement(sqlite3* db, sqlite3_stmt* statement, int step)
{
    const QString reason = step == SQLITE_DONE ? QString() : SqliteError(db);
    sqlite3_reset(statement);
    // A reset alone keeps the bound values, which would leak into the next run.
    sqlite3_clear_bindings(statement);
    if (step != SQLITE_DONE)
        return Failure{reason};
    return {};
}
