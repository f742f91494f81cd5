// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/UploadFailure.h"

#include "ftp/FtpReply.h"

Failure UploadFailure(const TransferRecord& record, bool sessionOpen)
{
    const ReplyLine reply =
        record.serverReply.isEmpty() ? ReplyLine{} : ParseReplyLine(record.serverReply);
    // Only a final reply that refuses: a 226 that came after a local failure is no reason.
    if (reply.code >= 400 && reply.code <= 599) {
        const FailureKind kind = reply.code == 550 || reply.code == 553
                                     ? FailureKind::DirectoryMissing
                                     : FailureKind::Refused;
        return {record.serverReply, kind};
    }
    const QString reason =
        record.detail.isEmpty() ? QStringLiteral("no reply from the server") : record.detail;
    // A stall gives the session up too: either way the file may go on another session.
    return {reason, sessionOpen ? FailureKind::Other : FailureKind::SessionLost};
}
