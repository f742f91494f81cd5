// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// SQLite's message for the latest failure on db ("out of memory" when there is no db at all).
QString SqliteError(sqlite3* db);
// Runs SQL that gives no rows (one statement or several), with SQLite's message on failure.
Outcome<> ExecSql(sqlite3* db, const char* sql);

// One prepared statement, finalized with the object. Binds and columns are typed, and every
// failure comes back as an Outcome with SQLite's message; a statement that did not compile
// keeps its reason and gives it to every later step.
//
// A statement that is kept for reuse is reset by the next Bind or Next after it finished or
// was left halfway, so no caller writes out reset and clear by hand.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql, bool keep = false);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1 as in the SQL (?1, ?2...). Text is copied, so a temporary
    // may be passed. A file's path goes in as its bytes, other text as UTF-8.
    SqliteStatement& Bind(int index, const QByteArray& text);
    SqliteStatement& Bind(int index, const QString& text);
    SqliteStatement& Bind(int index, const char* text);
    SqliteStatement& Bind(int index, qint64 number);
    SqliteStatement& Bind(int index, int number) { return Bind(index, qint64(number)); }

    // The next row: true when there is one to read, false when the statement is done.
    Outcome<bool> Next();
    // Runs a statement that gives no rows to its end.
    Outcome<> Run();
    // Runs a statement that gives exactly one row (a count, a pragma) and leaves it on it.
    Outcome<> One();

    // Columns of the current row, numbered from 0.
    qint64 Int64(int column) const;
    QString Text(int column) const;     // UTF-8 text
    QByteArray Bytes(int column) const; // the raw bytes (a path's exact name)

    // Ready for the next run: bindings cleared. Ends what a row left open (its read lock).
    void Reset();

private:
    void ResetIfUsed();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    QString failure_; // the prepare's reason, when it failed
    bool used_ = false;
};
