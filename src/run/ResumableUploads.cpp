// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ResumableUploads.h"

#include "run/ChangeStore.h"
#include "run/SafeReplace.h"
#include "run/SqliteSteps.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

constexpr char kTable[] = "CREATE TABLE IF NOT EXISTS temporary_sources ("
                          "temporary TEXT PRIMARY KEY NOT NULL, file BLOB NOT NULL UNIQUE, "
                          "mtime_ns INTEGER NOT NULL, size INTEGER NOT NULL)";

void BindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void BindPath(sqlite3_stmt* statement, int index, const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

} // namespace

Outcome<> ResumableUploads::Note(const QString& temporary, const QString& localPath,
                                 const FileStamp& stamp)
{
    sqlite3* db = store_.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    if (sqlite3_exec(db, kTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure{"its table temporary_sources cannot be made: " + SqliteError(db)};
    // REPLACE drops the file's earlier row too (file is unique): only its latest temporary
    // can be gone on with.
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db,
                                  "INSERT OR REPLACE INTO temporary_sources "
                                  "(temporary, file, mtime_ns, size) VALUES (?1, ?2, ?3, ?4)",
                                  -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        BindText(statement, 1, temporary);
        BindPath(statement, 2, localPath);
        sqlite3_bind_int64(statement, 3, stamp.mtimeNs);
        sqlite3_bind_int64(statement, 4, stamp.sizeBytes);
        step = sqlite3_step(statement);
    }
    return FinishStatement(db, statement, step);
}

Outcome<> ResumableUploads::Forget(const QString& temporary)
{
    sqlite3* db = store_.DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    if (sqlite3_exec(db, kTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure{"its table temporary_sources cannot be made: " + SqliteError(db)};
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, "DELETE FROM temporary_sources WHERE temporary = ?1", -1,
                                  &statement, nullptr);
    if (step == SQLITE_OK) {
        BindText(statement, 1, temporary);
        step = sqlite3_step(statement);
    }
    return FinishStatement(db, statement, step);
}

Outcome<std::optional<ResumableUpload>> ResumableUploads::Of(const QString& localPath)
{
    sqlite3* db = store_.DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    // A statement naming a missing table does not compile, so the table is looked for first.
    sqlite3_stmt* probe = nullptr;
    int step = sqlite3_prepare_v2(
        db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'temporary_sources'",
        -1, &probe, nullptr);
    bool exists = false;
    if (step == SQLITE_OK && (step = sqlite3_step(probe)) == SQLITE_ROW) {
        exists = true;
        step = sqlite3_step(probe);
    }
    if (const Outcome<> done = FinishStatement(db, probe, step); !done)
        return Failure{done.Reason()};
    if (!exists)
        return std::optional<ResumableUpload>();

    sqlite3_stmt* statement = nullptr;
    step = sqlite3_prepare_v2(
        db, "SELECT temporary, mtime_ns, size FROM temporary_sources WHERE file = ?1", -1,
        &statement, nullptr);
    std::optional<ResumableUpload> found;
    if (step == SQLITE_OK) {
        BindPath(statement, 1, localPath);
        if ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            ResumableUpload row;
            row.temporary = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                sqlite3_column_bytes(statement, 0));
            row.localPath = localPath;
            row.mtimeNs = sqlite3_column_int64(statement, 1);
            row.sizeBytes = sqlite3_column_int64(statement, 2);
            found = row;
            step = sqlite3_step(statement);
        }
    }
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return found;
}

bool IsTemporaryOf(const QString& temporary, const QString& remotePath)
{
    const QString prefix = TemporaryNameFor(remotePath, QString());
    if (temporary.size() != prefix.size() + 4 || !temporary.startsWith(prefix))
        return false;
    for (QChar c : temporary.right(4))
        if (!(c.isDigit() || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

std::optional<FileStamp> StampOfOpenFile(QFile& file)
{
    struct stat st {};
    if (!file.isOpen() || ::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.sizeBytes = qint64(st.st_size);
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    return stamp;
}
