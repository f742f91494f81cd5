// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ResumableUploads.h"

#include "run/SafeReplace.h"
#include "run/StoreDatabase.h"

#include <sys/stat.h>

// Keeps the record of which local file each temporary was sent from, and holds the checks that
// going on with an upload rests on. Note stores a temporary with the file's stamp, Of finds it
// again by local path, and Forget drops it by temporary name. Note and Of encode the local path in
// the same way, as the lookup would otherwise miss the row.
Outcome<> ResumableUploads::Note(const QString& temporary, const QString& localPath,
                                 const FileStamp& stamp)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    // REPLACE drops the file's earlier row too (file is unique): only its latest temporary
    // can be gone on with.
    return db_
        .Prepare("INSERT OR REPLACE INTO temporary_sources (temporary, file, mtime_ns, size)"
                 " VALUES (?1, ?2, ?3, ?4)")
        .Bind(1, temporary)
        .Bind(2, QFile::encodeName(localPath))
        .Bind(3, stamp.mtimeNs)
        .Bind(4, stamp.sizeBytes)
        .Run();
}

Outcome<> ResumableUploads::Forget(const QString& temporary)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    return db_.Prepare("DELETE FROM temporary_sources WHERE temporary = ?1")
        .Bind(1, temporary)
        .Run();
}

Outcome<std::optional<ResumableUpload>> ResumableUploads::Of(const QString& localPath)
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement row =
        db_.Prepare("SELECT temporary, mtime_ns, size FROM temporary_sources WHERE file = ?1");
    const Outcome<bool> found = row.Bind(1, QFile::encodeName(localPath)).Next();
    if (!found)
        return Failure{found.Reason()};
    // A missing row is a success that holds an empty optional, so the caller can tell it from a
    // failed read.
    if (!*found)
        return std::optional<ResumableUpload>();
    return std::optional<ResumableUpload>(
        ResumableUpload{row.Text(0), localPath, row.Int64(1), row.Int64(2)});
}

bool IsTemporaryOf(const QString& temporary, const QString& remotePath)
{
    // An empty tag yields the fixed part of the name, after which exactly four characters must
    // follow.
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
    // Asking the descriptor and not the path ties the stamp to the file that is open, even if
    // another has since been put at that path.
    if (!file.isOpen() || ::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp stamp;
    // The cast comes before the multiplication so that it is done in 64 bits; 5 seconds and 20
    // nanoseconds give 5000000020.
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.sizeBytes = qint64(st.st_size);
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    return stamp;
}
