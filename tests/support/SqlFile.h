// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <vector>

// A second, independent connection to a store file, as another program would read it.
class Sql {
public:
    // A failed open is reported without ending the test, since ADD_FAILURE is not fatal. A missing
    // file is created empty, so a wrong path shows up only when a statement misses its table.
    explicit Sql(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
    }
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too; a
    // null handle is ignored.
    ~Sql() { sqlite3_close_v2(db_); }

    void Exec(const char* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
        // SQLite allocates the message, so it is released here; after a success it is still null,
        // which sqlite3_free accepts.
        sqlite3_free(message);
    }
    // Every row of a query, its columns joined by "|"; text columns read as their raw bytes.
    std::vector<QByteArray> Rows(const char* sql)
    {
        std::vector<QByteArray> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QByteArray row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i)
                    row += '|';
                // The explicit length keeps zero bytes inside a value. NULL and empty values both
                // become an empty part: the columns "a.htm" and NULL give "a.htm|".
                row += QByteArray(reinterpret_cast<const char*>(sqlite3_column_blob(statement, i)),
                                  sqlite3_column_bytes(statement, i));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }
    void Insert(const QString& file, const QByteArray& date)
    {
        const QByteArray key = QFile::encodeName(file);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO page (file, date) VALUES (?1, ?2)", -1, &statement,
                           nullptr);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes during the call.
        sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, date.constData(), int(date.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_DONE)
            ADD_FAILURE() << "insert: " << sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
    }
    QByteArray DateOf(const QString& file)
    {
        for (const QByteArray& row : Rows("SELECT file, date FROM page")) {
            // Splitting at the last bar lets a file name contain one: "a|b.htm|2024" gives
            // "a|b.htm" and "2024". The date itself must hold none.
            const qsizetype bar = row.lastIndexOf('|');
            if (row.left(bar) == QFile::encodeName(file))
                return row.mid(bar + 1);
        }
        // Keeps a missing row apart from a row whose date is empty.
        return "(no row)";
    }
    // count(*) without grouping gives one row even for an empty table, so front() has a row
    // whenever the query succeeds.
    int Count() { return Rows("SELECT count(*) FROM page").front().toInt(); }

private:
    sqlite3* db_ = nullptr;
};
