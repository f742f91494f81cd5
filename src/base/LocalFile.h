// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QFile>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <sys/types.h>

// What the open descriptor said about a local file when it was opened for an upload: the
// modification time to the nanosecond and the size are what the store keeps beside its row,
// and the device and inode tell whether a name still leads to the same file.
struct FileStamp {
    qint64 mtimeNs = 0;
    qint64 sizeBytes = 0;
    dev_t device = 0;
    ino_t inode = 0;

    qint64 Seconds() const;
};

// A local file opened for reading, with the stamp its descriptor gave at the open.
struct OpenedFile {
    std::shared_ptr<QFile> file;
    FileStamp stamp;
};

// Opens path for reading without ever waiting: non-blocking, so a FIFO or a device cannot hold
// the program, and without following a link in its last component unless followLink is set.
// Only a regular file is accepted, as the open descriptor shows it (not as a name looked up
// before), and the bytes are read from that same descriptor. isLink is set when the last
// component is a symbolic link that was not followed.
Outcome<OpenedFile> OpenLocalFile(const QString& path, bool followLink, bool* isLink = nullptr);

// The coarse real-time clock in nanoseconds: the clock the kernel stamps files with, so that a
// file written after this moment never shows an older modification time.
qint64 FileClockNowNs();
