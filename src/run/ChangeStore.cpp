#include "run/ChangeStore.h"

#include "base/DateTimeText.h"
#include "base/Dialogs.h"
#include "settings/AppContext.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QObject>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSchema[] = "BEGIN;"
                       "CREATE TABLE page (file TEXT(255), date TEXT(50));"
                       "CREATE UNIQUE INDEX \"file\" ON page (file);"
                       "COMMIT;";

// The run's own state lives in a table of its own, one row per flag that is set: a row in page
// would be keyed like a file, and any key there could be a real file's path. Every store gains
// the table when it is opened, stores made before it existed too; page keeps its format.
const char kFlagsTable[] = "CREATE TABLE IF NOT EXISTS flags (name TEXT PRIMARY KEY NOT NULL)";

// Set when a run has rewritten the template but the server has not confirmed the page.
const char kPageUnpublished[] = "page-unpublished";

// The table must have file and date as its first two fields, and a unique index whose one key
// is file under binary collation: a case-blind index would merge two files into one row.
const char kSchemaCheck[] =
    "SELECT"
    " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'page'),"
    " (SELECT group_concat(lower(name), ',') FROM"
    "   (SELECT name FROM pragma_table_info('page') WHERE cid < 2 ORDER BY cid)),"
    " (SELECT count(*) FROM pragma_index_list('page') AS il"
    "   WHERE il.\"unique\" = 1 AND il.partial = 0"
    "     AND (SELECT count(*) FROM pragma_index_info(il.name)) = 1"
    "     AND (SELECT count(*) FROM pragma_index_xinfo(il.name) AS x"
    "          WHERE x.key = 1 AND lower(x.name) = 'file' AND x.coll = 'BINARY') = 1)";

const char kSeek[] = "SELECT date FROM page WHERE file = ?1";
const char kWrite[] = "INSERT INTO page (file, date) VALUES (?1, ?2)"
                      " ON CONFLICT (file) DO UPDATE SET date = excluded.date";

QString ErrorOf(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

QString ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

Outcome<> Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    const QString reason = message ? QString::fromUtf8(message) : ErrorOf(db);
    sqlite3_free(message);
    return Failure{reason};
}

Failure CannotCreate(const QString& reason)
{
    return {"it cannot be created: " + reason};
}

// A path with a NUL would name a shorter path to the file system than the key it is stored under.
bool HoldsNul(const QString& path)
{
    return path.contains(QChar(u'\0'));
}

// The file's modification time as general date-time text; fails for what cannot be checked.
Outcome<QString> ModificationText(const QString& path)
{
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Failure{qt_error_string(errno)};
    if (!S_ISREG(st.st_mode))
        return Failure{"not a regular file"};
    return DateTimeText::General(st.st_mtime);
}

} // namespace

struct ChangeStore::Connection {
    sqlite3* db = nullptr;
    sqlite3_stmt* seek = nullptr;
    sqlite3_stmt* write = nullptr;
    // Lookups made one after another share one read transaction: taking and dropping the
    // write-ahead log's read lock for every single lookup would cost more than the lookup.
    bool reading = false;
    bool endQueued = false; // at most one queued end, however many transactions come and go
    QObject timerContext;   // drops a queued end together with the connection

    ~Connection()
    {
        EndReading();
        sqlite3_finalize(seek);
        sqlite3_finalize(write);
        sqlite3_close_v2(db);
    }

    // The read transaction lasts until the program next waits for events, or until a write.
    void BeginReading()
    {
        if (reading || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return;
        reading = true;
        if (!endQueued) {
            endQueued = true;
            QTimer::singleShot(0, &timerContext, [this] {
                endQueued = false;
                EndReading();
            });
        }
    }
    void EndReading()
    {
        if (!reading)
            return;
        reading = false;
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

ChangeStore::ChangeStore(AppContext& app) : app_(app) {}

ChangeStore::~ChangeStore() = default;

QString ChangeStore::StorePath() const
{
    return app_.paths.StorePath();
}

bool ChangeStore::IsOpen() const
{
    return PageCursor != nullptr;
}

Outcome<> ChangeStore::CreateStore()
{
    const QByteArray target = QFile::encodeName(StorePath());
    struct stat st;
    if (::lstat(target.constData(), &st) == 0)
        return {}; // the normal case after the first CheckSource
    if (errno != ENOENT)
        return CannotCreate(qt_error_string(errno));

    // Built beside the store under a private name and moved into place when complete, so that
    // a failure halfway never leaves a store without its table.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return CannotCreate(qt_error_string(errno));
    ::close(fd);

    sqlite3* db = nullptr;
    Outcome<> made;
    if (sqlite3_open_v2(temporary.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        made = Failure{ErrorOf(db)};
    else
        made = Exec(db, kSchema);
    sqlite3_close_v2(db);

    if (made) {
        // A write-ahead log left by a store deleted while open would be replayed into the new one.
        ::unlink((target + "-wal").constData());
        ::unlink((target + "-shm").constData());
        // A hard link never replaces a file: a store made meanwhile by another instance is kept.
        // File systems without hard links get a plain rename.
        if (::link(temporary.constData(), target.constData()) != 0 && errno != EEXIST &&
            ::rename(temporary.constData(), target.constData()) != 0)
            made = Failure{qt_error_string(errno)};
    }
    ::unlink(temporary.constData());
    if (!made)
        return CannotCreate(made.Reason());
    return {};
}

Outcome<> ChangeStore::OpenStore()
{
    return Open(false);
}

Outcome<> ChangeStore::OpenStoreToRead()
{
    return Open(true);
}

Outcome<> ChangeStore::Open(bool toRead)
{
    const QString path = StorePath();
    if (!QFile::exists(path))
        return Failure{"the file does not exist"};

    auto opened = std::make_unique<Connection>();
    // Opened for reading and writing but never created here: a missing file is CreateStore's.
    // To read alone: even a read-only connection makes the write-ahead log and its index when
    // they are missing, so a store whose log holds nothing is opened as unchanging, which
    // touches no file at all; one whose log holds rows must be read through it.
    const QByteArray name = toRead && QFileInfo(path + "-wal").size() == 0
                                ? QUrl::fromLocalFile(path).toEncoded() + "?immutable=1"
                                : QFile::encodeName(path);
    const int flags = toRead ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI
                             : SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(name.constData(), &opened->db, flags | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return Failure{ErrorOf(opened->db)};
    sqlite3_busy_timeout(opened->db, 2000);

    // Everything is checked by reading alone, so a file that is not our store stays untouched.
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(opened->db, kSchemaCheck, -1, &check, nullptr) != SQLITE_OK)
        return Failure{ErrorOf(opened->db)};
    const int step = sqlite3_step(check);
    const bool hasTable = step == SQLITE_ROW && sqlite3_column_int(check, 0) == 1;
    const QString fields = step == SQLITE_ROW ? ColumnText(check, 1) : QString();
    const bool hasIndex = step == SQLITE_ROW && sqlite3_column_int(check, 2) > 0;
    sqlite3_finalize(check);
    if (step != SQLITE_ROW)
        return Failure{ErrorOf(opened->db)};
    if (!hasTable)
        return Failure{"it has no table page"};
    if (fields != "file,date")
        return Failure{"its table page does not begin with the fields file and date"};
    if (!hasIndex)
        return Failure{"its table page lacks the unique index file"};
    if (toRead) {
        if (sqlite3_prepare_v3(opened->db, kSeek, -1, SQLITE_PREPARE_PERSISTENT, &opened->seek,
                               nullptr) != SQLITE_OK)
            return Failure{ErrorOf(opened->db)};
        PageCursor = std::move(opened);
        return {};
    }
    if (sqlite3_db_readonly(opened->db, "main") == 1)
        return Failure{"the file is read-only"};

    // Write-ahead logging with NORMAL sync: a row is committed as soon as it is written and
    // survives the program ending at once, without a full disk sync per row. A power cut can at
    // worst lose the last rows, and a lost row only means that file is uploaded again.
    sqlite3_stmt* mode = nullptr;
    QString journal;
    if (sqlite3_prepare_v2(opened->db, "PRAGMA journal_mode = WAL", -1, &mode, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(mode) == SQLITE_ROW)
        journal = ColumnText(mode, 0);
    sqlite3_finalize(mode);
    if (journal.compare("wal", Qt::CaseInsensitive) != 0)
        return Failure{"its write-ahead log cannot be used: " + ErrorOf(opened->db)};
    if (const Outcome<> sync = Exec(opened->db, "PRAGMA synchronous = NORMAL"); !sync)
        return Failure{sync.Reason()};
    if (const Outcome<> flags = Exec(opened->db, kFlagsTable); !flags)
        return Failure{"its table flags cannot be made: " + flags.Reason()};

    if (sqlite3_prepare_v3(opened->db, kSeek, -1, SQLITE_PREPARE_PERSISTENT, &opened->seek,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(opened->db, kWrite, -1, SQLITE_PREPARE_PERSISTENT, &opened->write,
                           nullptr) != SQLITE_OK)
        return Failure{ErrorOf(opened->db)};

    PageCursor = std::move(opened);
    return {};
}

bool ChangeStore::CreateAndOpen()
{
    Outcome<> ready = CreateStore();
    if (ready)
        ready = OpenStore();
    if (ready)
        return true;
    app_.dialogs.Message(AppContext::ProgramTitle,
                         "Cannot open the store " + StorePath() + ": " + ready.Reason());
    return false;
}

Outcome<ChangeCheck> ChangeStore::HasChanged(const QString& path)
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    const Outcome<QString> modified = ModificationText(path);
    if (!modified)
        return Failure{modified.Reason()};
    const QString& present = *modified;
    const QByteArray key = QFile::encodeName(path);

    PageCursor->BeginReading();
    sqlite3_stmt* seek = PageCursor->seek;
    sqlite3_bind_text(seek, 1, key.constData(), key.size(), SQLITE_STATIC);
    const int step = sqlite3_step(seek);
    const QString stored = step == SQLITE_ROW ? ColumnText(seek, 0) : QString();
    const QString error =
        step != SQLITE_ROW && step != SQLITE_DONE ? ErrorOf(PageCursor->db) : QString();
    sqlite3_reset(seek);
    sqlite3_clear_bindings(seek);
    if (!error.isEmpty()) {
        PageCursor->EndReading();
        return Failure{error};
    }

    // Equal texts read back as equal moments, so the common case needs no parsing.
    if (step == SQLITE_ROW && stored == present)
        return ChangeCheck{ChangeCheck::Unchanged, {}};
    const QString now = DateTimeText::Rerender(present);
    if (step == SQLITE_ROW && DateTimeText::Rerender(stored) == now)
        return ChangeCheck{ChangeCheck::Unchanged, {}};
    return ChangeCheck{ChangeCheck::Changed, now};
}

Outcome<ChangeCheck> ChangeStore::AsChanged(const QString& path)
{
    const Outcome<QString> modified = ModificationText(path);
    if (!modified)
        return Failure{modified.Reason()};
    return ChangeCheck{ChangeCheck::Changed, DateTimeText::Rerender(*modified)};
}

Outcome<> ChangeStore::RecordChange(const QString& path, const QString& timeText)
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    if (!PageCursor->write)
        return Failure{"the store is open for reading only"};
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};

    // The row is committed on its own, at once, outside any read transaction.
    PageCursor->EndReading();
    const QByteArray key = QFile::encodeName(path);
    const QByteArray date = timeText.toUtf8();
    sqlite3_stmt* write = PageCursor->write;
    sqlite3_bind_text(write, 1, key.constData(), key.size(), SQLITE_STATIC);
    sqlite3_bind_text(write, 2, date.constData(), date.size(), SQLITE_STATIC);
    const int step = sqlite3_step(write);
    const QString reason = step == SQLITE_DONE ? QString() : ErrorOf(PageCursor->db);
    sqlite3_reset(write);
    sqlite3_clear_bindings(write);
    if (step != SQLITE_DONE)
        return Failure{reason};
    return {};
}

Outcome<> ChangeStore::Checkpoint()
{
    if (!PageCursor)
        return {};
    PageCursor->EndReading();
    // TRUNCATE waits (up to the busy time-out) for other connections' readers and writers,
    // then leaves the log empty; busy is reported in the first column rather than as an error.
    int busy = 0;
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(PageCursor->db, "PRAGMA wal_checkpoint(TRUNCATE)", -1,
                                  &statement, nullptr);
    if (step == SQLITE_OK) {
        step = sqlite3_step(statement);
        if (step == SQLITE_ROW)
            busy = sqlite3_column_int(statement, 0);
    }
    const QString reason = step == SQLITE_ROW ? QString() : ErrorOf(PageCursor->db);
    sqlite3_finalize(statement);
    if (step != SQLITE_ROW)
        return Failure{reason};
    if (busy)
        return Failure{"another program is using it"};
    return {};
}

Outcome<bool> ChangeStore::PageUnpublished()
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    // A store opened to read alone may be older than the table: it has never had the flag.
    // (A statement naming a missing table would not even compile, so this is asked first.)
    const char* const queries[] = {
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'flags'",
        "SELECT count(*) FROM flags WHERE name = ?1"};
    for (const char* sql : queries) {
        sqlite3_stmt* statement = nullptr;
        int step = sqlite3_prepare_v2(PageCursor->db, sql, -1, &statement, nullptr);
        if (step == SQLITE_OK) {
            if (sqlite3_bind_parameter_count(statement) == 1)
                sqlite3_bind_text(statement, 1, kPageUnpublished, -1, SQLITE_STATIC);
            step = sqlite3_step(statement);
        }
        const bool found = step == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        const QString reason = step == SQLITE_ROW ? QString() : ErrorOf(PageCursor->db);
        sqlite3_finalize(statement);
        if (step != SQLITE_ROW)
            return Failure{reason};
        if (!found)
            return false;
    }
    return true;
}

Outcome<> ChangeStore::SetPageUnpublished(bool unpublished)
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    PageCursor->EndReading();
    sqlite3_stmt* statement = nullptr;
    const char* sql = unpublished ? "INSERT OR IGNORE INTO flags (name) VALUES (?1)"
                                  : "DELETE FROM flags WHERE name = ?1";
    int step = sqlite3_prepare_v2(PageCursor->db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, kPageUnpublished, -1, SQLITE_STATIC);
        step = sqlite3_step(statement);
    }
    const QString reason = step == SQLITE_DONE ? QString() : ErrorOf(PageCursor->db);
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        return Failure{reason};
    return {};
}

sqlite3* ChangeStore::DatabaseToRead()
{
    if (!PageCursor)
        return nullptr;
    PageCursor->BeginReading();
    return PageCursor->db;
}

sqlite3* ChangeStore::DatabaseToWrite()
{
    if (!PageCursor || !PageCursor->write)
        return nullptr;
    PageCursor->EndReading();
    return PageCursor->db;
}

Outcome<> ChangeStore::WriteTogether(const std::function<Outcome<>()>& writes)
{
    sqlite3* db = DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    if (const Outcome<> begun = Exec(db, "BEGIN IMMEDIATE"); !begun)
        return begun;
    Outcome<> written = writes();
    if (written)
        written = Exec(db, "COMMIT");
    if (!written)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return written;
}

Outcome<QStringList> ChangeStore::RecordedFiles()
{
    sqlite3* db = DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT file FROM page", -1, &statement, nullptr) != SQLITE_OK)
        return Failure{ErrorOf(db)};
    QStringList paths;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        paths << QFile::decodeName(QByteArray(bytes, sqlite3_column_bytes(statement, 0)));
    }
    const QString reason = step == SQLITE_DONE ? QString() : ErrorOf(db);
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        return Failure{reason};
    return paths;
}

Outcome<> ChangeStore::Forget(const QString& path)
{
    sqlite3* db = DatabaseToWrite();
    if (!db)
        return Failure{"the store is not open for writing"};
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, "DELETE FROM page WHERE file = ?1", -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        const QByteArray key = QFile::encodeName(path);
        sqlite3_bind_text(statement, 1, key.constData(), key.size(), SQLITE_TRANSIENT);
        step = sqlite3_step(statement);
    }
    const QString reason = step == SQLITE_DONE ? QString() : ErrorOf(db);
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        return Failure{reason};
    return {};
}
