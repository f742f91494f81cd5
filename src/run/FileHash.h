// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/LocalFile.h"
#include "base/Outcome.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A file's bytes as the store keeps them for Compare=content: its size and a BLAKE2b-256 hash
// (libsodium), written "blake2b-256:" and 64 hex digits, so that a hash of another kind is
// never taken for equal.
struct FileContent {
    qint64 sizeBytes = 0;
    QByteArray hash; // ASCII; empty when the file was not read (see HashFile)
    FileStamp stamp; // what the descriptor said of the file when it was opened

    bool operator==(const FileContent& other) const
    {
        return sizeBytes == other.sizeBytes && hash == other.hash;
    }
};

// Reads the whole file and hashes it. The file is opened as an upload opens it: without
// following a link in its last component (unless followLink: the scan followed one there),
// without blocking on a FIFO, and only a regular file is read. Fails when it cannot be read.
// With expectedSize (0 or more) a file of another size is not read: its content comes back
// with its size and an empty hash.
Outcome<FileContent> HashFile(const QString& path, qint64 expectedSize = -1,
                              bool followLink = false);

// The same file as the stamp says: same device and inode, same time and size.
bool SameFile(const FileStamp& a, const FileStamp& b);
