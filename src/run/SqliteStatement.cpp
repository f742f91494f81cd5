// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/SqliteStatement.h"

#include <sqlite3.h>
#include <utility>

// SQLite leaves a null handle when it cannot get the memory for one, and then there is no
// connection to ask for a message.
QString SqliteError(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

Outcome<> ExecSql(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    // The text is copied before SQLite's buffer is freed. sqlite3_free does nothing on null, so a
    // missing message needs no case of its own.
    const QString reason = message ? QString::fromUtf8(message) : SqliteError(db);
    sqlite3_free(message);
    return Failure{reason};
}

// A statement that cannot be prepared does not stop the caller here: the reason waits in failure_,
// the Bind calls pass over the null statement, and the first Next reports it. keep tells SQLite
// that the statement will be held and used many times.
SqliteStatement::SqliteStatement(sqlite3* db, const char* sql, bool keep) : db_(db)
{
    if (!db) {
        failure_ = QStringLiteral("the store is not open");
        return;
    }
    if (sqlite3_prepare_v3(db, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement_,
                           nullptr) != SQLITE_OK) {
        failure_ = SqliteError(db);
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement_);
}

// The source is left with a null statement, so only one of the two objects finalizes it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)),
      failure_(std::move(other.failure_)), used_(other.used_)
{}

// SQLite refuses to bind to a statement that has been stepped and not reset. The first Bind after
// a row therefore clears all the old values, and those after it find used_ false and keep what was
// just bound; every parameter has to be bound again.
void SqliteStatement::ResetIfUsed()
{
    if (used_)
        Reset();
}

void SqliteStatement::Reset()
{
    used_ = false;
    if (!statement_)
        return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

SqliteStatement& SqliteStatement::Bind(int index, const QByteArray& text)
{
    ResetIfUsed();
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the other text
    // overloads pass a temporary that is gone when they return.
    if (statement_)
        sqlite3_bind_text(statement_, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, const QString& text)
{
    return Bind(index, text.toUtf8());
}

SqliteStatement& SqliteStatement::Bind(int index, const char* text)
{
    return Bind(index, QByteArray(text));
}

SqliteStatement& SqliteStatement::Bind(int index, qint64 number)
{
    ResetIfUsed();
    if (statement_)
        sqlite3_bind_int64(statement_, index, number);
    return *this;
}

// True means that a row is ready, and its columns can be read until the next step or reset. At the
// end or on an error the statement is reset and its bindings are cleared, ready for new values.
Outcome<bool> SqliteStatement::Next()
{
    if (!statement_)
        return Failure{failure_};
    used_ = true;
    const int step = sqlite3_step(statement_);
    if (step == SQLITE_ROW)
        return true;
    // The message is taken before the reset, which may replace it.
    const QString reason = step == SQLITE_DONE ? QString() : SqliteError(db_);
    Reset();
    if (!reason.isEmpty())
        return Failure{reason};
    return false;
}

Outcome<> SqliteStatement::Run()
{
    // Rows are stepped over and dropped until the statement is done.
    for (;;) {
        const Outcome<bool> row = Next();
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return {};
    }
}

// Leaves the statement on its row, so that the columns can be read afterwards; finding no row is a
// failure here.
Outcome<> SqliteStatement::One()
{
    const Outcome<bool> row = Next();
    if (!row)
        return Failure{row.Reason()};
    if (!*row)
        return Failure{"no row"};
    return {};
}

qint64 SqliteStatement::Int64(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

QString SqliteStatement::Text(int column) const
{
    // The text is fetched before its length, as this call may convert the value to UTF-8 and so
    // change the byte count. A NULL column gives a null pointer and length 0, hence an empty
    // string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, column));
}

QByteArray SqliteStatement::Bytes(int column) const
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return QByteArray(bytes, sqlite3_column_bytes(statement_, column));
}
