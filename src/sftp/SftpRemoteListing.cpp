// SPDX-License-Identifier: GPL-3.0-or-later
// SftpRemoteServer's listings, sizes and continued uploads.
#include "sftp/SftpRemoteServer.h"

#include "base/LocalFile.h"

Outcome<DirectoryListing> SftpRemoteServer::ListFiles(const QString& dir)
{
    // The login directory is ".": SFTP has no empty path.
    const QString path = dir.isEmpty() ? QStringLiteral(".") : OnServer(dir);
    const Outcome<QList<sftp::NameEntry>> entries = client_.ListDirectory(path);
    if (!entries)
        return Failure{entries.Reason()};
    DirectoryListing listing;
    for (const sftp::NameEntry& entry : *entries) {
        const QString name = QString::fromUtf8(entry.name);
        if (entry.attributes.IsRegularFile() && entry.attributes.size && !name.contains('/'))
            listing.files.push_back({name, qint64(*entry.attributes.size)});
    }
    return listing;
}

Outcome<qint64> SftpRemoteServer::FileSize(const QString& path)
{
    const Outcome<std::optional<sftp::Attributes>> attributes = client_.Stat(OnServer(path));
    if (!attributes)
        return Failure{attributes.Reason()};
    if (!*attributes)
        return qint64(-1);
    if (!(*attributes)->size)
        return Failure{"The server gave no size for " + path};
    return qint64(*(*attributes)->size);
}

Outcome<> SftpRemoteServer::BeginUploadFrom(const QString& localPath, const QString& remotePath,
                                            std::shared_ptr<QFile> opened, qint64 offset)
{
    uploadedBytes_ = 0;
    if (!opened) {
        Outcome<OpenedFile> own = OpenLocalFile(localPath, true);
        if (!own)
            return Failure{"The local file cannot be read: " + localPath};
        opened = own->file;
    }
    upload_ = client_.ContinueOpenedFile(opened->handle(), localPath, OnServer(remotePath), offset,
                                         UploadProgress());
    return {};
}
