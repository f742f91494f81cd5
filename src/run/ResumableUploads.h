// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/LocalFile.h"
#include "base/Outcome.h"

#include <QFile>
#include <QString>
#include <optional>

class StoreDatabase;

// A temporary of Replace=safe with the local file its upload was taken from, and that file's
// modification time and size when the upload began.
struct ResumableUpload {
    QString temporary;
    QString localPath;
    qint64 mtimeNs = 0;
    qint64 sizeBytes = 0;

    // The local file is still the one whose first bytes the temporary holds.
    bool SameSource(const FileStamp& now) const
    {
        return now.mtimeNs == mtimeNs && now.sizeBytes == sizeBytes;
    }
};

// Where an upload cut short can go on from: for every temporary name noted before its upload
// began, the source it was sent from. The store's table temporary_sources (temporary, file,
// mtime_ns, size); a file has at most one row.
class ResumableUploads {
public:
    explicit ResumableUploads(StoreDatabase& db) : db_(db) {}

    Outcome<> Note(const QString& temporary, const QString& localPath, const FileStamp& stamp);
    Outcome<> Forget(const QString& temporary);
    // The row of localPath; nothing for a file without one.
    Outcome<std::optional<ResumableUpload>> Of(const QString& localPath);

private:
    StoreDatabase& db_;
};

// Whether temporary is a name that Replace=safe gives an upload to remotePath: beside it, a
// dot, its name, ".tolvane-" and a four-character tag. Another file's temporary never is.
bool IsTemporaryOf(const QString& temporary, const QString& remotePath);

// The modification time and size of a file opened already, from its descriptor.
std::optional<FileStamp> StampOfOpenFile(QFile& file);
