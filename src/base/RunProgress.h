// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QtGlobal>

// How far the uploads of a run have come, for a view that can show it in place.
struct RunProgress {
    int filesDone = 0;
    int filesToSend = 0;
    qint64 bytesDone = 0; // of the files done, and what the server has taken of the current one
    qint64 bytesToSend = 0;
    qint64 elapsedMs = 0; // since the first upload began
    QString currentFile;  // the remote path being uploaded; empty between files
};

// The progress as one line of at most width characters (no limit when width <= 0), e.g.
// "3/200 files  30.0 KiB/2.0 MiB  1.2 MiB/s  d001/f000003.html". A file name that does not fit
// loses its beginning, as its end says most.
QString ProgressLine(const RunProgress& progress, int width);

// A byte count in the binary units people read: "512 B", "30.0 KiB", "2.0 MiB", "1.5 GiB".
QString ByteCountText(qint64 bytes);
