// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ResumeDecision.h"

#include "base/SessionPort.h"
#include "run/ResumableUploads.h"

// Chooses between going on in an earlier temporary and sending the file whole. The store's row,
// the temporary's name and the open file's stamp are checked before the server is asked for a
// size, so a case settled locally costs no request. A result with neither point nor discard set
// means a whole upload with nothing to delete first.
ResumeDecision DecideResume(ResumableUploads& resumables, SessionPort& server,
                            const QString& localPath, const QString& remotePath, QFile& opened)
{
    ResumeDecision decision;
    const Outcome<std::optional<ResumableUpload>> row = resumables.Of(localPath);
    // A store that cannot be read is treated like a missing row: the upload still happens, only
    // from the start.
    if (!row || !*row)
        return decision;
    const ResumableUpload& earlier = **row;
    // Another remote path's temporary (RemoteRoot moved meanwhile) is left to the deletion
    // of left-over names.
    if (!IsTemporaryOf(earlier.temporary, remotePath))
        return decision;
    const std::optional<FileStamp> now = StampOfOpenFile(opened);
    if (!now || !earlier.SameSource(*now)) {
        decision.discard = earlier.temporary;
        decision.line =
            "The local file changed since its upload was cut short, it is sent whole: " + localPath;
        return decision;
    }
    const Outcome<qint64> held = server.FileSize(earlier.temporary);
    // Without a known size there is no offset to go on at, so the temporary is given up.
    if (!held || *held < 0) {
        decision.discard = earlier.temporary;
        return decision;
    }
    // Equal sizes pass: 500 bytes held of 500 go on at byte 500, while 501 cannot be a beginning
    // of this file.
    if (*held > now->sizeBytes) {
        decision.discard = earlier.temporary;
        decision.line = QStringLiteral("The server holds more of %1 than the file has (%2 bytes "
                                       "of %3), it is sent whole")
                            .arg(remotePath)
                            .arg(*held)
                            .arg(now->sizeBytes);
        return decision;
    }
    decision.point = ResumePoint{earlier.temporary, *held};
    decision.line = QStringLiteral("Go on with the upload of %1 at byte %2 of %3")
                        .arg(remotePath)
                        .arg(*held)
                        .arg(now->sizeBytes);
    return decision;
}
