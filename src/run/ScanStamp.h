// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QtGlobal>

// What the scan's one look at a listed file found: its modification time to the nanosecond
// and its size. Unknown when the file could not be looked at during the scan; the change
// check then looks it up by its name.
struct ScanStamp {
    qint64 mtimeNs = 0;
    qint64 sizeBytes = -1;

    bool Known() const { return sizeBytes >= 0; }
    // The whole second of the modification time, rounded down as st_mtime is.
    qint64 Seconds() const
    {
        const qint64 s = mtimeNs / 1000000000;
        return mtimeNs % 1000000000 < 0 ? s - 1 : s;
    }
};
