// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/LocalFile.h"
#include "base/Outcome.h"
#include "run/ScanStamp.h"
#include "run/StoreDatabase.h"
#include "run/UploadPlaces.h"

#include <QString>
#include <QStringList>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

class Dialogs;

// What HasChanged found out about a file it could check. It only decides: the row is written
// by RecordChange, once the caller has done what the change asks for (the upload).
struct ChangeCheck {
    enum Result { Unchanged, Changed };
    Result result = Unchanged;
    QString timeText;        // the file's modification time as general date-time text (Changed)
    std::time_t seconds = 0; // the whole second timeText names
};

// The change-tracking store: one SQLite file at StorePath() holding, for every local file ever
// examined, the modification time it had when it was last recorded. Table page(file, date) with
// the unique index file; keys are the path's exact bytes, so they compare case-sensitively like
// the file system's names do.
//
// Beside page, in tables of their own (StoreSchema lists them all; page keeps its format, and
// an older store gains them when it is opened):
// - exact(file, mtime_ns, size, racy): the file as its upload opened it. A file is unchanged
//   only when its page row and its exact row both match; racy marks a file modified no
//   earlier than its upload began, which the next run sends again.
// - pending_entries(seq, entry, built): what's-new entries of confirmed uploads that no page
//   the server confirmed holds yet; built once the template holds them.
// - flags(name): the run's own flags (the page left unpublished); state(name, value): its
//   values (where the files were published).
// - upload_places(file, destination, remote): where each confirmed upload went (UploadPlaces).
// The store never claims more than the server has: ForgetBeforeUpload drops a file's rows
// before its upload begins, and only RecordUpload, after the server's confirmation, writes
// them again.
class ChangeStore {
public:
    // storePath: <program dir>/<base name>.mdb (ProgramPaths::StorePath).
    explicit ChangeStore(QString storePath);
    ~ChangeStore();
    ChangeStore(const ChangeStore&) = delete;
    ChangeStore& operator=(const ChangeStore&) = delete;

    QString StorePath() const;

    // Creates the store file with its table and index when there is none yet; an existing file
    // is left as it is. Fails when no store file could be made.
    Outcome<> CreateStore();

    // Opens the store at StorePath(), replacing a store opened before. When the file cannot be
    // used, leaves it untouched, keeps what was open before and fails with the reason.
    Outcome<> OpenStore();

    // Opens the store at StorePath() for looking up alone, so that nothing of it changes: no
    // row, no journal mode, no log file. RecordChange then fails. A dry run uses this.
    Outcome<> OpenStoreToRead();

    // What CheckSource does with the store: CreateStore, then OpenStore. When either fails it
    // shows one message of dialogs naming the file and the reason, and returns false.
    bool CreateAndOpen(Dialogs& dialogs);

    bool IsOpen() const;

    // Decides whether the file at path is new to the store or its modification time text differs
    // from the recorded one (after both are read and rendered again as general date-time text),
    // or, where the file has an exact row, whether its time in nanoseconds or its size differ
    // from it or it is marked racy. A row without an exact row is judged by its text alone.
    // Fails when the file cannot be checked (gone, no regular file, store not open).
    Outcome<ChangeCheck> HasChanged(const QString& path);
    // The same, with the time and size the scan found for the file (looked up by name when
    // unknown).
    Outcome<ChangeCheck> HasChanged(const QString& path, const ScanStamp& seen);

    // The check that counts the file as changed whatever the store holds (a file to be sent
    // again, or a store that does not exist yet): fails only when the file cannot be checked.
    // Needs no open store.
    static Outcome<ChangeCheck> AsChanged(const QString& path);
    static Outcome<ChangeCheck> AsChanged(const QString& path, const ScanStamp& seen);

    // Writes the row for path (adds it or changes its date).
    Outcome<> RecordChange(const QString& path, const QString& timeText);

    // Before the first byte of an upload goes out: the store stops claiming that the server
    // holds any version of path (its page and exact rows go, in one transaction), so that a
    // cut-off or killed upload leaves the file to be sent again.
    Outcome<> ForgetBeforeUpload(const QString& path);

    // After the server confirmed the upload, in one transaction: the page row with timeText,
    // the exact row with the stamp the upload opened the file with (racy: modified no earlier
    // than the upload began), the file's what's-new entry when it has one, and where the
    // upload went when place is given (without it, a place recorded before stays).
    Outcome<> RecordUpload(const QString& path, const QString& timeText, const FileStamp& stamp,
                           bool racy, const std::optional<QString>& entry,
                           const std::optional<UploadPlace>& place = std::nullopt);

    // While on, confirmations (RecordUpload) are written in small batches, each one
    // transaction, instead of one transaction each: a kill loses at most the last batch's
    // rows, whose files are then sent again. Any other use of the store commits the open
    // batch first, and so does turning batches off, which fails when it cannot.
    Outcome<> ConfirmInBatches(bool on);
    // Confirmations in batches for as long as it lives. A batch that cannot be committed at
    // its end is named by the next Checkpoint, which every run ends with.
    class Batches {
    public:
        explicit Batches(ChangeStore& store) : store_(store)
        {
            static_cast<void>(store_.ConfirmInBatches(true));
        }
        ~Batches() { static_cast<void>(store_.ConfirmInBatches(false)); }
        Batches(const Batches&) = delete;
        Batches& operator=(const Batches&) = delete;

    private:
        ChangeStore& store_;
    };

    // The what's-new entries no page holds yet, in the order of their uploads, and the number
    // of the last of them (0 when there are none).
    struct PendingEntries {
        QStringList entries;
        qint64 lastSeq = 0;
    };
    Outcome<PendingEntries> Pending();
    // The number of the latest entry ever kept (0 for none), pending or built.
    Outcome<qint64> LastEntrySeq();
    // The template now holds the entries up to upTo: they wait for the page's confirmation,
    // and the page counts as unpublished (one transaction).
    Outcome<> EntriesBuilt(qint64 upTo);
    // The server confirmed the page: the entries it holds are done, and no page is left over.
    Outcome<> PagePublished();
    // Drops the pending entries after the one numbered after (a run ended by Disconnect keeps
    // its files off every later page).
    Outcome<> DropEntriesAfter(qint64 after);

    // Whether a page is still to be published: a run rewrote the what's-new template but the
    // server never confirmed the page, or entries wait for a page. The next run then uploads
    // it even when no file has changed. Kept in the store.
    Outcome<bool> PageUnpublished();
    Outcome<> SetPageUnpublished(bool unpublished);

    // Where the files the store counts as published went: the server and the directory a run
    // last sent them to, as the caller words it; empty when no run has said. A site that
    // moves has none of them at the new place, whatever the store says.
    Outcome<QString> PublishedTo();
    Outcome<> SetPublishedTo(const QString& destination);

    // Moves every committed row out of the write-ahead log into the store file and empties the
    // log, so that the store file alone, copied or backed up, holds the whole store. Done at the
    // end of every run and when the program ends. Succeeds at once when no store is open.
    Outcome<> Checkpoint();

    // The open database, for the tables that other parts of the run keep in the store file
    // (content hashes, temporary names, the server's directories).
    StoreDatabase& Database() { return db_; }
    // Every path the page table holds, in no set order.
    Outcome<QStringList> RecordedFiles();

    // Runs writes (RecordChange and the like) as one transaction: all of them are committed
    // together, or none when one fails. Many rows written at once cost one commit instead of
    // one each.
    Outcome<> WriteTogether(const std::function<Outcome<>()>& writes);

private:
    Outcome<> Open(bool toRead);
    // Whether the exact row, when there is one, matches the file and is not racy.
    Outcome<bool> SameAsUploaded(const QByteArray& key, qint64 mtimeNs, qint64 sizeBytes);
    Outcome<bool> PendingLeft();

    QString storePath_;
    StoreDatabase db_; // the open database and its prepared statements
};
