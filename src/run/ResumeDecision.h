// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QFile>
#include <QString>
#include <optional>

class SessionPort;
class ResumableUploads;

// Where an upload under Replace=safe goes on from: the file's own temporary and the bytes it
// holds already.
struct ResumePoint {
    QString temporary;
    qint64 offset = 0;
};

// What to do before the upload of localPath to remotePath: go on at point, or send the file
// whole to a new temporary, deleting discard first when it is set. line says why, when there
// is anything to say.
struct ResumeDecision {
    std::optional<ResumePoint> point;
    QString discard;
    QString line;
};

// A temporary is gone on with only when the store names it as this file's, its name is the
// one this remote path's uploads get, the local file (opened) still has the time and size
// its cut-short upload began with, and the server holds no more of it than the file has.
ResumeDecision DecideResume(ResumableUploads& resumables, SessionPort& server,
                            const QString& localPath, const QString& remotePath, QFile& opened);
