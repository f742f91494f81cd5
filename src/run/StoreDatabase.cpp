// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/StoreDatabase.h"

#include "run/StoreSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <utility>

struct StoreDatabase::Connection {
    // While a run confirms uploads, their rows are written in batches: one transaction for at
    // most this many confirmations, committed at the latest this long after its first row.
    // A kill loses at most one batch's rows: files that are then sent again.
    static constexpr int kBatchRows = 64;
    static constexpr int kBatchMs = 1000;

    sqlite3* db = nullptr;
    bool writable = false;
    bool reading = false;
    bool endQueued = false; // at most one queued end, however many transactions come and go
    std::unordered_map<std::string, SqliteStatement> kept;
    QObject timerContext;   // drops a queued end together with the connection
    bool batching = false;  // confirmations go into batches
    bool batchOpen = false; // the batch's transaction is open
    int batchRows = 0;
    quint64 batchSerial = 0;
    QString batchLost; // why a batch could not be committed, until it is reported

    ~Connection()
    {
        EndReading();
        kept.clear(); // finalized before the close
        sqlite3_close_v2(db);
    }

    void BeginReading()
    {
        // Inside a batch, lookups read in its transaction and see its rows.
        if (batchOpen || reading ||
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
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
        // A batch that cannot be committed is kept in batchLost for the next Checkpoint.
        static_cast<void>(CommitBatch());
        EndReadTransaction();
    }
    void EndReadTransaction()
    {
        if (!reading)
            return;
        reading = false;
        // A lookup left on its row would hold the read lock past the end.
        for (auto& [sql, statement] : kept)
            statement.Reset();
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // The batch for the next confirmation: the open one, or a new one.
    Outcome<> JoinBatch();
    Outcome<> CommitBatch();
};

namespace {

// An older store opened to read alone: its file must not change, so the store is copied into
// memory and brought up to date there. That happens once; the next run that writes upgrades
// the file itself.
Outcome<> UpgradeInMemory(sqlite3*& db)
{
    sqlite3* memory = nullptr;
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString reason = SqliteError(memory);
        sqlite3_close_v2(memory);
        return Failure{reason};
    }
    sqlite3_backup* copy = sqlite3_backup_init(memory, "main", db, "main");
    int step = copy ? sqlite3_backup_step(copy, -1) : SQLITE_ERROR;
    sqlite3_backup_finish(copy);
    Outcome<> done;
    if (step != SQLITE_DONE)
        done = Failure{SqliteError(memory)};
    else
        done = StoreSchema::Upgrade(memory);
    if (!done) {
        sqlite3_close_v2(memory);
        return done;
    }
    sqlite3_close_v2(db);
    db = memory;
    return {};
}

} // namespace

Outcome<> StoreDatabase::Connection::JoinBatch()
{
    EndReadTransaction();
    if (batchOpen)
        return {};
    if (const Outcome<> begun = ExecSql(db, "BEGIN IMMEDIATE"); !begun)
        return begun;
    batchOpen = true;
    batchRows = 0;
    const quint64 serial = ++batchSerial;
    QTimer::singleShot(kBatchMs, &timerContext, [this, serial] {
        if (serial == batchSerial)
            static_cast<void>(CommitBatch()); // a failure waits in batchLost
    });
    return {};
}

Outcome<> StoreDatabase::Connection::CommitBatch()
{
    if (!batchOpen)
        return {};
    batchOpen = false;
    ++batchSerial;
    for (auto& [sql, statement] : kept)
        statement.Reset();
    if (const Outcome<> committed = ExecSql(db, "COMMIT"); !committed) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        batchLost = committed.Reason();
        return committed;
    }
    return {};
}

StoreDatabase::StoreDatabase() = default;
StoreDatabase::~StoreDatabase() = default;

bool StoreDatabase::IsOpen() const
{
    return connection_ != nullptr;
}

bool StoreDatabase::IsWritable() const
{
    return connection_ && connection_->writable;
}

void StoreDatabase::Close()
{
    connection_.reset();
}

Outcome<> StoreDatabase::Open(const QString& path, bool toRead)
{
    auto opened = std::make_unique<Connection>();
    // Opened for reading and writing but never created here: a missing file is CreateStore's.
    // To read alone: even a read-only connection makes the write-ahead log and its index when
    // they are missing, so a store whose log holds nothing is opened as unchanging, which
    // touches no file at all; one whose log holds rows must be read through it.
    const QByteArray name = toRead && QFileInfo(path + "-wal").size() == 0
                                ? QUrl::fromLocalFile(path).toEncoded() + "?immutable=1"
                                : QFile::encodeName(path);
    const int flags = toRead ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(name.constData(), &opened->db, flags | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return Failure{SqliteError(opened->db)};
    sqlite3_busy_timeout(opened->db, 2000);

    // Everything is checked by reading alone, so a file that is not our store stays untouched.
    if (const Outcome<> page = StoreSchema::CheckPage(opened->db); !page)
        return page;
    const Outcome<int> version = StoreSchema::VersionOf(opened->db);
    if (!version)
        return Failure{version.Reason()};
    if (const Outcome<> newer = StoreSchema::CheckNotNewer(*version); !newer)
        return newer;

    if (toRead) {
        if (*version < StoreSchema::Current())
            if (const Outcome<> upgraded = UpgradeInMemory(opened->db); !upgraded)
                return upgraded;
        connection_ = std::move(opened);
        return {};
    }
    if (sqlite3_db_readonly(opened->db, "main") == 1)
        return Failure{"the file is read-only"};

    // Write-ahead logging with NORMAL sync: a row is committed as soon as it is written and
    // survives the program ending at once, without a full disk sync per row. A power cut can at
    // worst lose the last rows, and a lost row only means that file is uploaded again.
    QString journal;
    {
        SqliteStatement mode(opened->db, "PRAGMA journal_mode = WAL");
        if (mode.One())
            journal = mode.Text(0);
    }
    if (journal.compare("wal", Qt::CaseInsensitive) != 0)
        return Failure{"its write-ahead log cannot be used: " + SqliteError(opened->db)};
    if (const Outcome<> sync = ExecSql(opened->db, "PRAGMA synchronous = NORMAL"); !sync)
        return sync;
    // Each confirmation in a batch is a savepoint, whose undo pages would otherwise go to a
    // temporary file of its own: a dozen writes per file sent. A few pages in memory do.
    if (const Outcome<> temp = ExecSql(opened->db, "PRAGMA temp_store = MEMORY"); !temp)
        return temp;
    if (const Outcome<> upgraded = StoreSchema::Upgrade(opened->db); !upgraded)
        return upgraded;

    opened->writable = true;
    connection_ = std::move(opened);
    return {};
}

Outcome<> StoreDatabase::ToRead()
{
    if (!connection_)
        return Failure{"the store is not open"};
    connection_->BeginReading();
    return {};
}

Outcome<> StoreDatabase::ToWrite()
{
    if (!connection_)
        return Failure{"the store is not open"};
    if (!connection_->writable)
        return Failure{"the store is open for reading only"};
    connection_->EndReading();
    return {};
}

SqliteStatement& StoreDatabase::Kept(const char* sql)
{
    if (!connection_) {
        // Every step of it fails with "the store is not open".
        static SqliteStatement notOpen(nullptr, "");
        return notOpen;
    }
    auto& kept = connection_->kept;
    auto found = kept.find(sql);
    if (found == kept.end())
        found = kept.emplace(sql, SqliteStatement(connection_->db, sql, true)).first;
    return found->second;
}

SqliteStatement StoreDatabase::Prepare(const char* sql)
{
    return SqliteStatement(connection_ ? connection_->db : nullptr, sql);
}

Outcome<> StoreDatabase::Exec(const char* sql)
{
    if (!connection_)
        return Failure{"the store is not open"};
    return ExecSql(connection_->db, sql);
}

Outcome<> StoreDatabase::InOneTransaction(const std::function<Outcome<>()>& steps)
{
    if (const Outcome<> writable = ToWrite(); !writable)
        return writable;
    sqlite3* db = connection_->db;
    const bool nested = sqlite3_get_autocommit(db) == 0;
    if (const Outcome<> begun = ExecSql(db, nested ? "SAVEPOINT steps" : "BEGIN IMMEDIATE"); !begun)
        return begun;
    Outcome<> done = steps();
    if (done)
        done = ExecSql(db, nested ? "RELEASE steps" : "COMMIT");
    if (!done)
        sqlite3_exec(db, nested ? "ROLLBACK TO steps; RELEASE steps" : "ROLLBACK", nullptr, nullptr,
                     nullptr);
    return done;
}

Outcome<> StoreDatabase::ConfirmInBatches(bool on)
{
    if (!connection_)
        return {};
    const Outcome<> committed = connection_->CommitBatch();
    connection_->batching = on && connection_->writable;
    return committed;
}

Outcome<> StoreDatabase::InBatch(const std::function<Outcome<>()>& steps, BatchEnd end)
{
    if (!connection_ || !connection_->batching)
        return InOneTransaction(steps);
    Connection& c = *connection_;
    if (const Outcome<> joined = c.JoinBatch(); !joined)
        return joined;
    const int before = sqlite3_total_changes(c.db);
    if (const Outcome<> begun = ExecSql(c.db, "SAVEPOINT confirmation"); !begun)
        return begun;
    Outcome<> done = steps();
    if (done)
        done = ExecSql(c.db, "RELEASE confirmation");
    if (!done) {
        sqlite3_exec(c.db, "ROLLBACK TO confirmation; RELEASE confirmation", nullptr, nullptr,
                     nullptr);
        return done;
    }
    if (end == BatchEnd::WhenChanged)
        return sqlite3_total_changes(c.db) != before ? c.CommitBatch() : Outcome<>{};
    return ++c.batchRows >= Connection::kBatchRows ? c.CommitBatch() : Outcome<>{};
}

Outcome<> StoreDatabase::Checkpoint()
{
    if (!connection_)
        return {};
    connection_->EndReading();
    if (!connection_->batchLost.isEmpty()) {
        // A batch of confirmations was lost: its files are sent again next time.
        const QString lost = std::exchange(connection_->batchLost, QString());
        return Failure{"the latest confirmations could not be committed: " + lost};
    }
    // TRUNCATE waits (up to the busy time-out) for other connections' readers and writers,
    // then leaves the log empty; busy is reported in the first column rather than as an error.
    if (!connection_->writable)
        return {};
    SqliteStatement checkpoint(connection_->db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (const Outcome<> row = checkpoint.One(); !row)
        return row;
    if (checkpoint.Int64(0) != 0)
        return Failure{"another program is using it"};
    return {};
}
