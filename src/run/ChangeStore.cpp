// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ChangeStore.h"

#include "run/StampTexts.h"
#include "run/StoreSchema.h"
#include "run/UploadPlaces.h"

#include "base/DateTimeText.h"
#include "base/Dialogs.h"
#include "base/ProgramTitle.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// SameAsUploaded reads these columns by position, so their order must not change alone.
const char kExactSeek[] = "SELECT mtime_ns, size, racy FROM exact WHERE file = ?1";

// Set when a run has rewritten the template but the server has not confirmed the page.
const char kPageUnpublished[] = "page-unpublished";
// The name under which the destination of the last run is kept.
const char kPublishedTo[] = "published-to";

const char kSeek[] = "SELECT date FROM page WHERE file = ?1";
// The upsert needs the unique index on file; a second write for the same path replaces its date
// instead of adding a row.
const char kWrite[] = "INSERT INTO page (file, date) VALUES (?1, ?2)"
                      " ON CONFLICT (file) DO UPDATE SET date = excluded.date";

Failure CannotCreate(const QString& reason)
{
    return {"it cannot be created: " + reason};
}

// A path with a NUL would name a shorter path to the file system than the key it is stored under.
bool HoldsNul(const QString& path)
{
    return path.contains(QChar(u'\0'));
}

// All the time fields describe one moment: text and seconds are cut to the whole second, mtimeNs
// keeps the rest.
struct Modification {
    QString text; // general date-time text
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
    // stat follows symbolic links, so a link to a regular file is judged by its target's time and
    // size.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Failure{qt_error_string(errno)};
    if (!S_ISREG(st.st_mode))
        return Failure{"not a regular file"};
    // The seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become
    // 2000000005.
    return Modification{StampTextsOf(st.st_mtime).present,
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        qint64(st.st_size), st.st_mtime};
}

// What the scan saw, or, when it could not look, what the file shows now.
Outcome<Modification> ModificationOf(const QString& path, const ScanStamp& seen)
{
    // The overloads without a stamp pass an empty one, which leads to the lookup by name. With a
    // known stamp the file system is not asked at all, so a file removed since the scan still gets
    // a result.
    if (!seen.Known())
        return ModificationOf(path);
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};
    const auto seconds = std::time_t(seen.Seconds());
    return Modification{StampTextsOf(seconds).present, seen.mtimeNs, seen.sizeBytes, seconds};
}

// A new store file: the page table, and every step of the schema on top.
Outcome<> MakeStore(const QByteArray& file)
{
    // The file must exist already, since it is opened without SQLITE_OPEN_CREATE; the empty file
    // that CreateStore makes counts for SQLite as an empty database.
    sqlite3* db = nullptr;
    Outcome<> made;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The reason is read from it
        // here, and it still has to be closed below.
        made = Failure{SqliteError(db)};
    } else {
        // The message is allocated by SQLite and must go back through sqlite3_free, which accepts
        // null.
        char* message = nullptr;
        if (sqlite3_exec(db, StoreSchema::kPageTable, nullptr, nullptr, &message) != SQLITE_OK)
            made = Failure{message ? QString::fromUtf8(message) : SqliteError(db)};
        sqlite3_free(message);
        if (made)
            made = StoreSchema::Upgrade(db);
    }
    // The connection is closed before CreateStore links the file to its final name, and only after
    // the reason for a failure has been copied out of it.
    sqlite3_close_v2(db);
    return made;
}

} // namespace

// Only the path is kept here, and nothing is opened. For each file the calls then go in a fixed
// order: HasChanged decides, ForgetBeforeUpload drops the old claim before the upload, and
// RecordUpload writes the new one after the confirmation. The page follows its own path, from
// Pending through EntriesBuilt to PagePublished.
ChangeStore::ChangeStore(QString storePath) : storePath_(std::move(storePath)) {}

ChangeStore::~ChangeStore() = default;

QString ChangeStore::StorePath() const
{
    return storePath_;
}

bool ChangeStore::IsOpen() const
{
    return db_.IsOpen();
}

Outcome<> ChangeStore::CreateStore()
{
    const QByteArray target = QFile::encodeName(StorePath());
    struct stat st;
    // lstat does not follow links, so even a symbolic link that leads nowhere counts as an
    // existing store and is left alone.
    if (::lstat(target.constData(), &st) == 0)
        return {}; // the normal case after the first CheckSource
    // Only ENOENT proves that there is no store. After another error, such as a directory that may
    // not be searched, one might exist, so nothing is created.
    if (errno != ENOENT)
        return CannotCreate(qt_error_string(errno));

    // Built beside the store under a private name and moved into place when complete, so that
    // a failure halfway never leaves a store without its table.
    QByteArray temporary = target + ".XXXXXX";
    // mkstemp writes the name it chose over the X characters, so temporary holds the real name
    // from here on. Being in the store's own directory keeps it on the same file system, which
    // link and rename both need.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return CannotCreate(qt_error_string(errno));
    ::close(fd);

    // The descriptor is closed by now, as SQLite opens the file by its name.
    Outcome<> made = MakeStore(temporary);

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
    // The unlink above suits every outcome: after a link it removes the second name, after a
    // rename it finds nothing, and after a failure it clears away the unfinished file. If another
    // instance made the store first (EEXIST), made still holds success.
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
    // This returns before db_ is touched, so a store opened earlier stays open when the file is
    // missing.
    if (!QFile::exists(path))
        return Failure{"the file does not exist"};
    return db_.Open(path, toRead);
}

bool ChangeStore::CreateAndOpen(Dialogs& dialogs)
{
    // ready carries the result of the last step tried. OpenStore is skipped when creating failed,
    // so the message gives the reason of the step that really failed.
    Outcome<> ready = CreateStore();
    if (ready)
        ready = OpenStore();
    if (ready)
        return true;
    dialogs.Message(kProgramTitle, "Cannot open the store " + StorePath() + ": " + ready.Reason());
    return false;
}

Outcome<ChangeCheck> ChangeStore::HasChanged(const QString& path)
{
    return HasChanged(path, ScanStamp{});
}

Outcome<ChangeCheck> ChangeStore::HasChanged(const QString& path, const ScanStamp& seen)
{
    if (!db_.IsOpen())
        return Failure{"the store is not open"};
    // The file is examined before the store is read, so one that cannot be checked is a failure
    // and never counts as changed.
    const Outcome<Modification> modified = ModificationOf(path, seen);
    if (!modified)
        return Failure{modified.Reason()};
    const QString& present = modified->text;
    const QByteArray key = QFile::encodeName(path);

    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement& seek = db_.Kept(kSeek);
    // The Outcome tells an SQL error from an answer; the bool inside it tells whether the path has
    // a row.
    const Outcome<bool> found = seek.Bind(1, key).Next();
    if (!found)
        return Failure{found.Reason()};
    // The text is copied before Reset, because a reset statement no longer gives out its column
    // values. Reset also ends the read, leaving the kept statement ready for the next file.
    const QString stored = *found ? seek.Text(0) : QString();
    seek.Reset();

    const QString now = StampTextsOf(modified->seconds).rendered;
    // Equal texts read back as equal moments, so the common case needs no parsing.
    const bool sameText = *found && (stored == present || DateTimeText::Rerender(stored) == now);
    // A missing row or another text settles the matter, and the exact table is not asked.
    if (!sameText)
        return ChangeCheck{ChangeCheck::Changed, now, modified->seconds};
    // Two saves within one second show the same text. A file recorded at 5 s and 100 ns and saved
    // again at 5 s and 900 ns is found changed only by this comparison.
    const Outcome<bool> exact = SameAsUploaded(key, modified->mtimeNs, modified->sizeBytes);
    if (!exact)
        return Failure{exact.Reason()};
    return ChangeCheck{*exact ? ChangeCheck::Unchanged : ChangeCheck::Changed, now,
                       modified->seconds};
}

Outcome<bool> ChangeStore::SameAsUploaded(const QByteArray& key, qint64 mtimeNs, qint64 sizeBytes)
{
    // HasChanged asks this only after the page text has matched, so true for a missing exact row
    // does not hide a newer time text. A row whose racy column is 1 never matches, even with equal
    // time and size.
    SqliteStatement& seek = db_.Kept(kExactSeek);
    const Outcome<bool> found = seek.Bind(1, key).Next();
    if (!found)
        return Failure{found.Reason()};
    // No exact row: recorded before the table existed, judged by the page row as then.
    const bool same =
        !*found || (seek.Int64(2) == 0 && seek.Int64(0) == mtimeNs && seek.Int64(1) == sizeBytes);
    seek.Reset();
    return same;
}

Outcome<ChangeCheck> ChangeStore::AsChanged(const QString& path)
{
    return AsChanged(path, ScanStamp{});
}

// The store is never consulted, which is why this can be static. The result is Changed for any
// file whose time can be found.
Outcome<ChangeCheck> ChangeStore::AsChanged(const QString& path, const ScanStamp& seen)
{
    const Outcome<Modification> modified = ModificationOf(path, seen);
    if (!modified)
        return Failure{modified.Reason()};
    return ChangeCheck{ChangeCheck::Changed, StampTextsOf(modified->seconds).rendered,
                       modified->seconds};
}

// Writes the page row alone. An exact row already there stays, and HasChanged goes on comparing
// the file with it.
Outcome<> ChangeStore::RecordChange(const QString& path, const QString& timeText)
{
    // The row is committed on its own, at once, outside any read transaction.
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};
    return db_.Kept(kWrite).Bind(1, QFile::encodeName(path)).Bind(2, timeText).Run();
}

Outcome<> ChangeStore::ConfirmInBatches(bool on)
{
    return db_.ConfirmInBatches(on);
}

Outcome<> ChangeStore::Checkpoint()
{
    return db_.Checkpoint();
}

Outcome<bool> ChangeStore::PageUnpublished()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    // count(*) yields one row even when the flag is missing, so a missing flag reads as 0 and not
    // as a failure of One.
    SqliteStatement flag = db_.Prepare("SELECT count(*) FROM flags WHERE name = ?1");
    if (const Outcome<> row = flag.Bind(1, kPageUnpublished).One(); !row)
        return Failure{row.Reason()};
    if (flag.Int64(0) > 0)
        return true;
    // Without the flag, entries may still wait: a run that ended after an upload was confirmed but
    // before EntriesBuilt leaves just those behind.
    return PendingLeft();
}

Outcome<bool> ChangeStore::PendingLeft()
{
    const Outcome<PendingEntries> pending = Pending();
    if (!pending)
        return Failure{pending.Reason()};
    // Only entries not yet built count here. For the built ones EntriesBuilt has set the flag,
    // which PageUnpublished looks at first.
    return !pending->entries.isEmpty();
}

Outcome<> ChangeStore::SetPageUnpublished(bool unpublished)
{
    if (!db_.IsOpen())
        return Failure{"the store is not open"};
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    // Both statements may be repeated: setting a flag that is set is ignored, and deleting one
    // that is absent changes nothing.
    return db_
        .Prepare(unpublished ? "INSERT OR IGNORE INTO flags (name) VALUES (?1)"
                             : "DELETE FROM flags WHERE name = ?1")
        .Bind(1, kPageUnpublished)
        .Run();
}

// A failure returned by writes undoes the rows but not what the callback changed in memory. The
// caller has to reset its own counters, as CatchUp does with forgotten.
Outcome<> ChangeStore::WriteTogether(const std::function<Outcome<>()>& writes)
{
    if (!db_.IsWritable())
        return Failure{"the store is not open for writing"};
    return db_.InOneTransaction(writes);
}

Outcome<QStringList> ChangeStore::RecordedFiles()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement files = db_.Prepare("SELECT file FROM page");
    QStringList paths;
    // Each step ends in one of three ways: an error, which drops the paths gathered so far, the
    // end of the rows, or one more path.
    for (;;) {
        const Outcome<bool> row = files.Next();
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return paths;
        // The key is read as bytes and decoded with the counterpart of the encodeName call that
        // made it.
        paths << QFile::decodeName(files.Bytes(0));
    }
}

Outcome<QString> ChangeStore::PublishedTo()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement value = db_.Prepare("SELECT value FROM state WHERE name = ?1");
    const Outcome<bool> row = value.Bind(1, kPublishedTo).Next();
    if (!row)
        return Failure{row.Reason()};
    // A destination never recorded comes back as an empty string, not as a failure.
    return *row ? value.Text(0) : QString();
}

Outcome<> ChangeStore::SetPublishedTo(const QString& destination)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    // The name is the conflict key, so a new destination replaces the old one and no history is
    // kept.
    return db_
        .Prepare("INSERT INTO state (name, value) VALUES (?1, ?2)"
                 " ON CONFLICT (name) DO UPDATE SET value = excluded.value")
        .Bind(1, kPublishedTo)
        .Bind(2, destination)
        .Run();
}

// Deleting rows that do not exist succeeds, so a file new to the store passes through here like
// any other.
Outcome<> ChangeStore::ForgetBeforeUpload(const QString& path)
{
    const QByteArray key = QFile::encodeName(path);
    // In a batch of confirmations the rows go at once all the same, before the upload: a batch
    // that held them would let a kill bring them back for a file the server then holds only in
    // part.
    return db_.InBatch(
        [&]() -> Outcome<> {
            // The first failing delete ends the work with its reason, so the caller learns that
            // the old claim may still stand before it sends anything.
            if (const Outcome<> page =
                    db_.Kept("DELETE FROM page WHERE file = ?1").Bind(1, key).Run();
                !page)
                return page;
            if (const Outcome<> place = ForgetUploadPlace(db_, key); !place)
                return place;
            return db_.Kept("DELETE FROM exact WHERE file = ?1").Bind(1, key).Run();
        },
        StoreDatabase::BatchEnd::WhenChanged);
}

// Writes the rows that ForgetBeforeUpload removed. CatchUp calls it too, for files already on the
// server, and then without an entry.
Outcome<> ChangeStore::RecordUpload(const QString& path, const QString& timeText,
                                    const FileStamp& stamp, bool racy,
                                    const std::optional<QString>& entry,
                                    const std::optional<UploadPlace>& place)
{
    if (!db_.IsOpen())
        return Failure{"the store is not open"};
    // Tested apart from IsOpen so that a store opened by OpenStoreToRead gets a reason of its own.
    if (!db_.IsWritable())
        return Failure{"the store is open for reading only"};
    if (HoldsNul(path))
        return Failure{"the name holds a NUL character"};
    const QByteArray key = QFile::encodeName(path);
    // WhenFull lets confirmations gather while batches are on. Losing them is harmless, as the
    // files merely count as changed again; losing the deletes of ForgetBeforeUpload would not be,
    // hence its other batch end.
    return db_.InBatch(
        [&]() -> Outcome<> {
            if (const Outcome<> page = db_.Kept(kWrite).Bind(1, key).Bind(2, timeText).Run(); !page)
                return page;
            // The row is replaced as a whole, so a racy mark from an earlier upload does not
            // outlive a later one that is not racy.
            if (const Outcome<> exact =
                    db_.Kept("INSERT OR REPLACE INTO exact (file, mtime_ns, size, racy)"
                             " VALUES (?1, ?2, ?3, ?4)")
                        .Bind(1, key)
                        .Bind(2, stamp.mtimeNs)
                        .Bind(3, stamp.sizeBytes)
                        .Bind(4, racy ? 1 : 0)
                        .Run();
                !exact)
                return exact;
            if (place) {
                if (const Outcome<> kept = WriteUploadPlace(db_, key, *place); !kept)
                    return kept;
            }
            if (!entry)
                return {};
            // seq is left for the table to fill in. Pending sorts by it, which puts the entries in
            // the order of their confirmations.
            return db_.Kept("INSERT INTO pending_entries (entry) VALUES (?1)")
                .Bind(1, *entry)
                .Run();
        },
        StoreDatabase::BatchEnd::WhenFull);
}

Outcome<ChangeStore::PendingEntries> ChangeStore::Pending()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    // Built entries are left out because the template holds them already; returning them would put
    // them on the page twice.
    SqliteStatement rows =
        db_.Prepare("SELECT seq, entry FROM pending_entries WHERE built = 0 ORDER BY seq");
    PendingEntries pending;
    for (;;) {
        const Outcome<bool> row = rows.Next();
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return pending;
        // Overwritten with each row, this ends as the highest number thanks to the sort. For
        // entries 4 and 7 it is 7, the value to hand to EntriesBuilt.
        pending.lastSeq = rows.Int64(0);
        pending.entries << rows.Text(1);
    }
}

Outcome<qint64> ChangeStore::LastEntrySeq()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    // max over an empty table is NULL, which coalesce turns into 0. Built rows count as well, so
    // the number can be above the lastSeq of Pending.
    SqliteStatement last = db_.Prepare("SELECT coalesce(max(seq), 0) FROM pending_entries");
    if (const Outcome<> row = last.One(); !row)
        return Failure{row.Reason()};
    return last.Int64(0);
}

Outcome<> ChangeStore::EntriesBuilt(qint64 upTo)
{
    // Both writes must succeed together. If the entries were marked built without the flag,
    // Pending would no longer return them and nothing would ask for the page to be uploaded.
    return db_.InOneTransaction([&]() -> Outcome<> {
        // The limit protects later entries: with upTo 7, an entry 8 confirmed after Pending was
        // read stays pending for the next page.
        if (const Outcome<> built =
                db_.Prepare("UPDATE pending_entries SET built = 1 WHERE seq <= ?1")
                    .Bind(1, upTo)
                    .Run();
            !built)
            return built;
        return db_.Prepare("INSERT OR IGNORE INTO flags (name) VALUES (?1)")
            .Bind(1, kPageUnpublished)
            .Run();
    });
}

Outcome<> ChangeStore::PagePublished()
{
    // Entries not yet built survive this. PageUnpublished then still answers true through
    // PendingLeft, although the flag is gone.
    return db_.InOneTransaction([&]() -> Outcome<> {
        if (const Outcome<> done = db_.Exec("DELETE FROM pending_entries WHERE built = 1"); !done)
            return done;
        return db_.Prepare("DELETE FROM flags WHERE name = ?1").Bind(1, kPageUnpublished).Run();
    });
}

Outcome<> ChangeStore::DropEntriesAfter(qint64 after)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    // Built entries stay whatever their number, since the template holds them. With after 5,
    // pending entries 4 and 7 and built entry 6, only 7 is deleted.
    return db_.Prepare("DELETE FROM pending_entries WHERE seq > ?1 AND built = 0")
        .Bind(1, after)
        .Run();
}
