// SPDX-License-Identifier: GPL-3.0-or-later
// SftpSession's listings, sizes and continued uploads.
#include "sftp/SftpSession.h"

#include "base/LocalFile.h"

// Answers questions about remote files and carries on a partly done upload, by passing each on to
// client_ and reshaping the reply. OnServer turns the caller's paths into the ones sent. An upload
// runs to its end inside BeginUploadFrom, which leaves the results in outcome_ and placed_ and
// returns the upload's number.
Outcome<DirectoryListing> SftpSession::ListFiles(const QString& dir)
{
    // The login directory is ".": SFTP has no empty path.
    const QString path = dir.isEmpty() ? QStringLiteral(".") : OnServer(dir);
    const Outcome<QList<sftp::NameEntry>> entries = client_.ListDirectory(path);
    if (!entries)
        return Failure{entries.Reason()};
    DirectoryListing listing;
    for (const sftp::NameEntry& entry : *entries) {
        const QString name = QString::fromUtf8(entry.name);
        // Entries whose type or size the server left out are skipped as well. Mode 0100644 passes,
        // 040755 does not.
        if (entry.attributes.IsRegularFile() && entry.attributes.size && !name.contains('/'))
            listing.files.push_back({name, qint64(*entry.attributes.size)});
    }
    return listing;
}

Outcome<qint64> SftpSession::FileSize(const QString& path)
{
    const Outcome<std::optional<sftp::Attributes>> attributes = client_.Stat(OnServer(path));
    if (!attributes)
        return Failure{attributes.Reason()};
    // -1 means no such file, which keeps it apart from an empty one, size 0.
    if (!*attributes)
        return qint64(-1);
    if (!(*attributes)->size)
        return Failure{"The server gave no size for " + path};
    return qint64(*(*attributes)->size);
}

Outcome<int> SftpSession::BeginUploadFrom(const QString& localPath, const QString& remotePath,
                                          std::shared_ptr<QFile> opened, qint64 offset,
                                          const QString& placeAt)
{
    if (!opened) {
        Outcome<OpenedFile> own = OpenLocalFile(localPath, true);
        if (!own)
            return Failure{"The local file cannot be read: " + localPath, FailureKind::Local};
        opened = own->file;
    }
    // Counted only once the local file is open; a failed transfer still gets its number and
    // reports through outcome_.
    ++upload_;
    uploadedBytes_ = 0;
    outcome_ = client_.ContinueOpenedFile(opened->handle(), localPath, OnServer(remotePath), offset,
                                          UploadProgress());
    placed_ = {};
    // The rename waits for a successful upload, and its own failure goes to placed_, leaving
    // outcome_ as it was.
    if (outcome_ && !placeAt.isEmpty())
        placed_ = Rename(remotePath, placeAt);
    return upload_;
}
