// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ChangeStore.h"

#include "run/SqliteSteps.h"
#include "run/StampTexts.h"
#include "run/StatementCache.h"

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
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const char kSchema[] = "BEGIN;"
                       "CREATE TABLE page (file TEXT(255), date TEXT(50));"
                       "CREATE UNIQUE INDEX \"file\" ON page (file);"
                       "COMMIT;";

// The run's own state lives in a table of its own, one row per flag that is set: a row in page
// would be keyed like a file, and any key there could be a real file's path. Every store gains
// the table when it is opened, stores made before it existed too; page keeps its format.
const char kFlagsTable[] = "CREATE TABLE IF NOT EXISTS flags (name TEXT PRIMARY KEY NOT NULL)";

// The file as its upload opened it, to the nanosecond: whole seconds of text cannot tell a file
// saved again in the same second. racy: modified no earlier than the upload began, so a later
// write could have kept time and size; the next run sends it again.
const char kExactTable[] = "CREATE TABLE IF NOT EXISTS exact (file TEXT PRIMARY KEY NOT NULL,"
                           " mtime_ns INTEGER NOT NULL, size INTEGER NOT NULL,"
                           " racy INTEGER NOT NULL)";
// What's-new entries of confirmed uploads, in upload order, until a confirmed page holds them.
const char kEntriesTable[] =
    "CREATE TABLE IF NOT EXISTS pending_entries (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " entry TEXT NOT NULL, built INTEGER NOT NULL DEFAULT 0)";

const char kExactSeek[] = "SELECT mtime_ns, size, racy FROM exact WHERE file = ?1";

// Set when a run has rewritten the template but the server has not confirmed the page.
const char kPageUnpublished[] = "page-unpublished";
// The destination is kept as one flag whose name begins with this.
const char kPublishedTo[] = "published-to:";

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
    const QString reason = message ? QString::fromUtf8(message) : SqliteError(db);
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

struct Modification {
    QString text;        // general date-time text
    qint64 mtimeNs = 0;
    qint64 sizeBytes = 0;
    std::time_t seconds = 0; // the whole second of the time, which the text shows
};

// The file's modification time as general date-time text and to the nanosecond, and its size;
// fails for what cannot be checked.
Outcome<Modification> ModificationOf(const QString& path)
{
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Failure{qt_error_string(errno)};
    if (!S_ISREG(st.st_mode))
        return Failure{"not a regular file"};
    return Modification{StampTextsOf(st.st_mtime).present,
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        qint64(st.st_size), st.st_mtime};
}

// What the scan saw, or, when it could not look, what the file shows now.
Outcome<Modification> ModificationOf(const QString& path, const ScanStamp& seen)
{
    if (!seen.Known())
        return ModificationOf(path);
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};
    const auto seconds = std::time_t(seen.Seconds());
    return Modification{StampTextsOf(seconds).present, seen.mtimeNs, seen.sizeBytes, seconds};
}

bool TableExists(sqlite3* db, const char* name)
{
    sqlite3_stmt* statement = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1",
                           -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
        found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    }
    sqlite3_finalize(statement);
    return found;
}

// One parameter of a statement: text (as its bytes) or a number.
struct Param {
    Param(const QByteArray& text) : text(text) {}
    Param(qint64 number) : number(number), isNumber(true) {}
    QByteArray text;
    qint64 number = 0;
    bool isNumber = false;
};

// Runs one statement that gives no rows.
Outcome<> Run(sqlite3* db, const char* sql, std::initializer_list<Param> params = {})
{
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        int i = 1;
        for (const Param& p : params) {
            if (p.isNumber)
                sqlite3_bind_int64(statement, i++, p.number);
            else
                sqlite3_bind_text(statement, i++, p.text.constData(), int(p.text.size()),
                                  SQLITE_TRANSIENT);
        }
        step = sqlite3_step(statement);
    }
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return {};
}

// Runs the steps in one transaction: all of them are written, or none. Inside a transaction
// already (many rows written together), the steps get a savepoint of their own instead.
Outcome<> InOneTransaction(sqlite3* db, const std::function<Outcome<>()>& steps)
{
    const bool nested = sqlite3_get_autocommit(db) == 0;
    if (const Outcome<> begun = Exec(db, nested ? "SAVEPOINT steps" : "BEGIN IMMEDIATE"); !begun)
        return begun;
    Outcome<> done = steps();
    if (done)
        done = Exec(db, nested ? "RELEASE steps" : "COMMIT");
    if (!done)
        sqlite3_exec(db, nested ? "ROLLBACK TO steps; RELEASE steps" : "ROLLBACK", nullptr,
                     nullptr, nullptr);
    return done;
}

} // namespace

struct ChangeStore::Connection {
    // While a run confirms uploads, their rows are written in batches: one transaction for at
    // most this many confirmations, committed at the latest this long after its first row.
    // A kill loses at most one batch's rows: files that are then sent again.
    static constexpr int kBatchRows = 64;
    static constexpr int kBatchMs = 1000;

    sqlite3* db = nullptr;
    sqlite3_stmt* seek = nullptr;
    sqlite3_stmt* write = nullptr;
    sqlite3_stmt* exactSeek = nullptr; // none for a store without the table exact
    // Lookups made one after another share one read transaction: taking and dropping the
    // write-ahead log's read lock for every single lookup would cost more than the lookup.
    bool reading = false;
    bool endQueued = false; // at most one queued end, however many transactions come and go
    QObject timerContext;   // drops a queued end together with the connection
    StatementCache cache;   // the statements of confirmations, prepared once
    bool batching = false;  // confirmations go into batches
    bool batchOpen = false; // the batch's transaction is open
    int batchRows = 0;
    quint64 batchSerial = 0;
    QString batchLost;      // why a batch could not be committed, until it is reported

    ~Connection()
    {
        EndReading();
        cache.Clear();
        sqlite3_finalize(seek);
        sqlite3_finalize(write);
        sqlite3_finalize(exactSeek);
        sqlite3_close_v2(db);
    }

    // The read transaction lasts until the program next waits for events, or until a write.
    void BeginReading()
    {
        // Inside a batch, lookups read in its transaction and see its rows.
        if (batchOpen || reading || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return;
        reading = true;
        if (!endQueued) {
            endQueued = true;
            QTimer::singleShot(0, &timerContext, [this] {
                endQueued = false;
                EndReadTransaction();
            });
        }
    }
    // Whatever else is done with the store comes after the batch's rows: they are committed.
    void EndReading()
    {
        CommitBatch();
        EndReadTransaction();
    }
    void EndReadTransaction()
    {
        if (!reading)
            return;
        reading = false;
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // A batch for the next confirmation: the open one, or a new one.
    Outcome<> JoinBatch()
    {
        EndReadTransaction();
        if (batchOpen)
            return {};
        if (const Outcome<> begun = Exec(db, "BEGIN IMMEDIATE"); !begun)
            return begun;
        batchOpen = true;
        batchRows = 0;
        const quint64 serial = ++batchSerial;
        QTimer::singleShot(kBatchMs, &timerContext, [this, serial] {
            if (serial == batchSerial)
                CommitBatch();
        });
        return {};
    }
    Outcome<> CommitBatch()
    {
        if (!batchOpen)
            return {};
        batchOpen = false;
        ++batchSerial;
        if (const Outcome<> committed = Exec(db, "COMMIT"); !committed) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            batchLost = committed.Reason();
            return committed;
        }
        return {};
    }
    // One statement of a confirmation, prepared once per connection.
    Outcome<> Run(const char* sql, std::initializer_list<Param> params)
    {
        sqlite3_stmt* statement = cache.Get(db, sql);
        if (!statement)
            return Failure{SqliteError(db)};
        int i = 1;
        for (const Param& p : params) {
            if (p.isNumber)
                sqlite3_bind_int64(statement, i++, p.number);
            else
                sqlite3_bind_text(statement, i++, p.text.constData(), int(p.text.size()),
                                  SQLITE_TRANSIENT);
        }
        return ResetStatement(db, statement, sqlite3_step(statement));
    }
    // The steps in a savepoint of the batch: all of them are written, or none.
    Outcome<> InSavepoint(const std::function<Outcome<>()>& steps)
    {
        if (const Outcome<> begun = Run("SAVEPOINT confirmation", {}); !begun)
            return begun;
        Outcome<> done = steps();
        if (done)
            done = Run("RELEASE confirmation", {});
        if (!done) {
            sqlite3_exec(db, "ROLLBACK TO confirmation", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "RELEASE confirmation", nullptr, nullptr, nullptr);
        }
        return done;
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

sqlite3* ChangeStore::Database() const
{
    if (!PageCursor)
        return nullptr;
    // Whoever writes next must not find a read transaction of the lookups in the way.
    PageCursor->EndReading();
    return PageCursor->db;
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
        made = Failure{SqliteError(db)};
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
        return Failure{SqliteError(opened->db)};
    sqlite3_busy_timeout(opened->db, 2000);

    // Everything is checked by reading alone, so a file that is not our store stays untouched.
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(opened->db, kSchemaCheck, -1, &check, nullptr) != SQLITE_OK)
        return Failure{SqliteError(opened->db)};
    const int step = sqlite3_step(check);
    const bool hasTable = step == SQLITE_ROW && sqlite3_column_int(check, 0) == 1;
    const QString fields = step == SQLITE_ROW ? ColumnText(check, 1) : QString();
    const bool hasIndex = step == SQLITE_ROW && sqlite3_column_int(check, 2) > 0;
    sqlite3_finalize(check);
    if (step != SQLITE_ROW)
        return Failure{SqliteError(opened->db)};
    if (!hasTable)
        return Failure{"it has no table page"};
    if (fields != "file,date")
        return Failure{"its table page does not begin with the fields file and date"};
    if (!hasIndex)
        return Failure{"its table page lacks the unique index file"};
    if (toRead) {
        if (sqlite3_prepare_v3(opened->db, kSeek, -1, SQLITE_PREPARE_PERSISTENT, &opened->seek,
                               nullptr) != SQLITE_OK)
            return Failure{SqliteError(opened->db)};
        // An older store has no exact rows: its files are judged by their page rows alone.
        if (TableExists(opened->db, "exact") &&
            sqlite3_prepare_v3(opened->db, kExactSeek, -1, SQLITE_PREPARE_PERSISTENT,
                               &opened->exactSeek, nullptr) != SQLITE_OK)
            return Failure{SqliteError(opened->db)};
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
        return Failure{"its write-ahead log cannot be used: " + SqliteError(opened->db)};
    if (const Outcome<> sync = Exec(opened->db, "PRAGMA synchronous = NORMAL"); !sync)
        return Failure{sync.Reason()};
    if (const Outcome<> flags = Exec(opened->db, kFlagsTable); !flags)
        return Failure{"its table flags cannot be made: " + flags.Reason()};
    for (const char* table : {kExactTable, kEntriesTable})
        if (const Outcome<> made = Exec(opened->db, table); !made)
            return Failure{"its tables beside page cannot be made: " + made.Reason()};

    if (sqlite3_prepare_v3(opened->db, kSeek, -1, SQLITE_PREPARE_PERSISTENT, &opened->seek,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(opened->db, kWrite, -1, SQLITE_PREPARE_PERSISTENT, &opened->write,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(opened->db, kExactSeek, -1, SQLITE_PREPARE_PERSISTENT,
                           &opened->exactSeek, nullptr) != SQLITE_OK)
        return Failure{SqliteError(opened->db)};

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
    return HasChanged(path, ScanStamp{});
}

Outcome<ChangeCheck> ChangeStore::HasChanged(const QString& path, const ScanStamp& seen)
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    const Outcome<Modification> modified = ModificationOf(path, seen);
    if (!modified)
        return Failure{modified.Reason()};
    const QString& present = modified->text;
    const QByteArray key = QFile::encodeName(path);

    PageCursor->BeginReading();
    sqlite3_stmt* seek = PageCursor->seek;
    sqlite3_bind_text(seek, 1, key.constData(), key.size(), SQLITE_STATIC);
    const int step = sqlite3_step(seek);
    const QString stored = step == SQLITE_ROW ? ColumnText(seek, 0) : QString();
    const QString error =
        step != SQLITE_ROW && step != SQLITE_DONE ? SqliteError(PageCursor->db) : QString();
    sqlite3_reset(seek);
    sqlite3_clear_bindings(seek);
    if (!error.isEmpty()) {
        PageCursor->EndReading();
        return Failure{error};
    }

    const QString now = StampTextsOf(modified->seconds).rendered;
    // Equal texts read back as equal moments, so the common case needs no parsing.
    const bool sameText =
        step == SQLITE_ROW && (stored == present || DateTimeText::Rerender(stored) == now);
    if (!sameText)
        return ChangeCheck{ChangeCheck::Changed, now};
    const Outcome<bool> exact = SameAsUploaded(key, modified->mtimeNs, modified->sizeBytes);
    if (!exact)
        return Failure{exact.Reason()};
    return ChangeCheck{*exact ? ChangeCheck::Unchanged : ChangeCheck::Changed, now};
}

Outcome<bool> ChangeStore::SameAsUploaded(const QByteArray& key, qint64 mtimeNs, qint64 sizeBytes)
{
    sqlite3_stmt* seek = PageCursor->exactSeek;
    if (!seek)
        return true; // an older store: the page row alone decides, as it always did
    sqlite3_bind_text(seek, 1, key.constData(), int(key.size()), SQLITE_STATIC);
    const int step = sqlite3_step(seek);
    bool same = true; // no exact row: recorded before the table existed, judged as then
    if (step == SQLITE_ROW)
        same = sqlite3_column_int(seek, 2) == 0 && sqlite3_column_int64(seek, 0) == mtimeNs &&
               sqlite3_column_int64(seek, 1) == sizeBytes;
    const QString error =
        step != SQLITE_ROW && step != SQLITE_DONE ? SqliteError(PageCursor->db) : QString();
    sqlite3_reset(seek);
    sqlite3_clear_bindings(seek);
    if (!error.isEmpty()) {
        PageCursor->EndReading();
        return Failure{error};
    }
    return same;
}

Outcome<ChangeCheck> ChangeStore::AsChanged(const QString& path)
{
    return AsChanged(path, ScanStamp{});
}

Outcome<ChangeCheck> ChangeStore::AsChanged(const QString& path, const ScanStamp& seen)
{
    const Outcome<Modification> modified = ModificationOf(path, seen);
    if (!modified)
        return Failure{modified.Reason()};
    return ChangeCheck{ChangeCheck::Changed, StampTextsOf(modified->seconds).rendered};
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
    if (const Outcome<> done = ResetStatement(PageCursor->db, write, step); !done)
        return Failure{done.Reason()};
    return {};
}

Outcome<> ChangeStore::ConfirmInBatches(bool on)
{
    if (!PageCursor)
        return {};
    const Outcome<> committed = PageCursor->CommitBatch();
    PageCursor->batching = on && PageCursor->write;
    return committed;
}

Outcome<> ChangeStore::Checkpoint()
{
    if (!PageCursor)
        return {};
    PageCursor->EndReading();
    if (!PageCursor->batchLost.isEmpty()) {
        // A batch of confirmations was lost: its files are sent again next time.
        const QString lost = std::exchange(PageCursor->batchLost, QString());
        return Failure{"the latest confirmations could not be committed: " + lost};
    }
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
    const QString reason = step == SQLITE_ROW ? QString() : SqliteError(PageCursor->db);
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
        const QString reason = step == SQLITE_ROW ? QString() : SqliteError(PageCursor->db);
        sqlite3_finalize(statement);
        if (step != SQLITE_ROW)
            return Failure{reason};
        if (!found)
            return PendingLeft();
    }
    return true;
}

Outcome<bool> ChangeStore::PendingLeft()
{
    const Outcome<PendingEntries> pending = Pending();
    if (!pending)
        return Failure{pending.Reason()};
    return !pending->entries.isEmpty();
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
    if (const Outcome<> done = FinishStatement(PageCursor->db, statement, step); !done)
        return Failure{done.Reason()};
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
    return InOneTransaction(db, writes);
}

Outcome<QStringList> ChangeStore::RecordedFiles()
{
    sqlite3* db = DatabaseToRead();
    if (!db)
        return Failure{"the store is not open"};
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT file FROM page", -1, &statement, nullptr) != SQLITE_OK)
        return Failure{SqliteError(db)};
    QStringList paths;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        paths << QFile::decodeName(QByteArray(bytes, sqlite3_column_bytes(statement, 0)));
    }
    if (const Outcome<> done = FinishStatement(db, statement, step); !done)
        return Failure{done.Reason()};
    return paths;
}

Outcome<QString> ChangeStore::PublishedTo()
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    const char* const queries[] = {
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'flags'",
        "SELECT substr(name, length(?1) + 1) FROM flags WHERE substr(name, 1, length(?1)) = ?1"};
    QString destination;
    for (const char* sql : queries) {
        sqlite3_stmt* statement = nullptr;
        int step = sqlite3_prepare_v2(PageCursor->db, sql, -1, &statement, nullptr);
        if (step == SQLITE_OK) {
            if (sqlite3_bind_parameter_count(statement) == 1)
                sqlite3_bind_text(statement, 1, kPublishedTo, -1, SQLITE_STATIC);
            step = sqlite3_step(statement);
        }
        const bool table = sql == queries[0];
        if (step == SQLITE_ROW && !table)
            destination = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        const bool tableFound = table && step == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        const bool ok = step == SQLITE_ROW || (!table && step == SQLITE_DONE);
        const QString reason = ok ? QString() : SqliteError(PageCursor->db);
        sqlite3_finalize(statement);
        if (!ok)
            return Failure{reason};
        if (table && !tableFound)
            return QString();
    }
    return destination;
}

Outcome<> ChangeStore::SetPublishedTo(const QString& destination)
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    PageCursor->EndReading();
    const QByteArray name = QByteArray(kPublishedTo) + destination.toUtf8();
    const char* const statements[] = {
        "DELETE FROM flags WHERE substr(name, 1, length(?1)) = ?1",
        "INSERT OR IGNORE INTO flags (name) VALUES (?2)"};
    for (const char* sql : statements) {
        sqlite3_stmt* statement = nullptr;
        int step = sqlite3_prepare_v2(PageCursor->db, sql, -1, &statement, nullptr);
        if (step == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, kPublishedTo, -1, SQLITE_STATIC);
            if (sqlite3_bind_parameter_count(statement) == 2)
                sqlite3_bind_text(statement, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            step = sqlite3_step(statement);
        }
        if (const Outcome<> done = FinishStatement(PageCursor->db, statement, step); !done)
            return Failure{done.Reason()};
    }
    return {};
}
Outcome<> ChangeStore::WritableNow()
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    if (!PageCursor->write)
        return Failure{"the store is open for reading only"};
    PageCursor->EndReading();
    return {};
}

Outcome<> ChangeStore::ForgetBeforeUpload(const QString& path)
{
    // Inside a batch only the lookups' read transaction ends: the batch goes on.
    if (PageCursor && PageCursor->batching && PageCursor->write)
        PageCursor->EndReadTransaction();
    else if (const Outcome<> writable = WritableNow(); !writable)
        return writable;
    const QByteArray key = QFile::encodeName(path);
    sqlite3* db = PageCursor->db;
    if (PageCursor->batching) {
        // The rows go at once, before the upload: a batch that held them would let a kill
        // bring them back for a file the server then holds only in part.
        Connection& c = *PageCursor;
        if (const Outcome<> joined = c.JoinBatch(); !joined)
            return joined;
        const int before = sqlite3_total_changes(db);
        if (const Outcome<> gone = c.InSavepoint([&]() -> Outcome<> {
                if (const Outcome<> page = c.Run("DELETE FROM page WHERE file = ?1", {key});
                    !page)
                    return page;
                return c.Run("DELETE FROM exact WHERE file = ?1", {key});
            });
            !gone)
            return gone;
        // Nothing was there to forget: nothing needs to be committed before the upload.
        return sqlite3_total_changes(db) != before ? c.CommitBatch() : Outcome<>{};
    }
    return InOneTransaction(db, [&]() -> Outcome<> {
        if (const Outcome<> page = Run(db, "DELETE FROM page WHERE file = ?1", {key}); !page)
            return page;
        return Run(db, "DELETE FROM exact WHERE file = ?1", {key});
    });
}

Outcome<> ChangeStore::RecordUpload(const QString& path, const QString& timeText,
                                  const FileStamp& stamp, bool racy,
                                  const std::optional<QString>& entry)
{
    // Inside a batch only the lookups' read transaction ends: the batch goes on.
    if (PageCursor && PageCursor->batching && PageCursor->write)
        PageCursor->EndReadTransaction();
    else if (const Outcome<> writable = WritableNow(); !writable)
        return writable;
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};
    const QByteArray key = QFile::encodeName(path);
    sqlite3* db = PageCursor->db;
    if (PageCursor->batching) {
        Connection& c = *PageCursor;
        if (const Outcome<> joined = c.JoinBatch(); !joined)
            return joined;
        const Outcome<> rows = c.InSavepoint([&]() -> Outcome<> {
            if (const Outcome<> page = c.Run(kWrite, {key, timeText.toUtf8()}); !page)
                return page;
            if (const Outcome<> exact =
                    c.Run("INSERT OR REPLACE INTO exact (file, mtime_ns, size, racy)"
                          " VALUES (?1, ?2, ?3, ?4)",
                          {key, stamp.mtimeNs, stamp.sizeBytes, qint64(racy ? 1 : 0)});
                !exact)
                return exact;
            if (!entry)
                return {};
            return c.Run("INSERT INTO pending_entries (entry) VALUES (?1)", {entry->toUtf8()});
        });
        if (!rows)
            return rows;
        return ++c.batchRows >= Connection::kBatchRows ? c.CommitBatch() : Outcome<>{};
    }
    return InOneTransaction(db, [&]() -> Outcome<> {
        if (const Outcome<> page = Run(db, kWrite, {key, timeText.toUtf8()}); !page)
            return page;
        if (const Outcome<> exact =
                Run(db, "INSERT OR REPLACE INTO exact (file, mtime_ns, size, racy)"
                        " VALUES (?1, ?2, ?3, ?4)",
                    {key, stamp.mtimeNs, stamp.sizeBytes, qint64(racy ? 1 : 0)});
            !exact)
            return exact;
        if (!entry)
            return {};
        return Run(db, "INSERT INTO pending_entries (entry) VALUES (?1)", {entry->toUtf8()});
    });
}

Outcome<ChangeStore::PendingEntries> ChangeStore::Pending()
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    PendingEntries pending;
    if (!TableExists(PageCursor->db, "pending_entries"))
        return pending; // an older store opened to read: nothing was ever kept
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(PageCursor->db,
                                  "SELECT seq, entry FROM pending_entries WHERE built = 0"
                                  " ORDER BY seq",
                                  -1, &statement, nullptr);
    if (step == SQLITE_OK) {
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            pending.lastSeq = sqlite3_column_int64(statement, 0);
            pending.entries << ColumnText(statement, 1);
        }
    }
    if (const Outcome<> done = FinishStatement(PageCursor->db, statement, step); !done)
        return Failure{done.Reason()};
    return pending;
}

Outcome<qint64> ChangeStore::LastEntrySeq()
{
    if (!PageCursor)
        return Failure{"the store is not open"};
    if (!TableExists(PageCursor->db, "pending_entries"))
        return qint64(0);
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(PageCursor->db,
                                  "SELECT coalesce(max(seq), 0) FROM pending_entries", -1,
                                  &statement, nullptr);
    if (step == SQLITE_OK)
        step = sqlite3_step(statement);
    const qint64 last = step == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    const QString reason = step == SQLITE_ROW ? QString() : SqliteError(PageCursor->db);
    sqlite3_finalize(statement);
    if (step != SQLITE_ROW)
        return Failure{reason};
    return last;
}

Outcome<> ChangeStore::EntriesBuilt(qint64 upTo)
{
    if (const Outcome<> writable = WritableNow(); !writable)
        return writable;
    sqlite3* db = PageCursor->db;
    return InOneTransaction(db, [&]() -> Outcome<> {
        if (const Outcome<> built =
                Run(db, "UPDATE pending_entries SET built = 1 WHERE seq <= ?1", {upTo});
            !built)
            return built;
        return Run(db, "INSERT OR IGNORE INTO flags (name) VALUES (?1)",
                   {QByteArray(kPageUnpublished)});
    });
}

Outcome<> ChangeStore::PagePublished()
{
    if (const Outcome<> writable = WritableNow(); !writable)
        return writable;
    sqlite3* db = PageCursor->db;
    return InOneTransaction(db, [&]() -> Outcome<> {
        if (const Outcome<> done = Run(db, "DELETE FROM pending_entries WHERE built = 1"); !done)
            return done;
        return Run(db, "DELETE FROM flags WHERE name = ?1", {QByteArray(kPageUnpublished)});
    });
}

Outcome<> ChangeStore::DropEntriesAfter(qint64 after)
{
    if (const Outcome<> writable = WritableNow(); !writable)
        return writable;
    return Run(PageCursor->db, "DELETE FROM pending_entries WHERE seq > ?1 AND built = 0",
               {after});
}
