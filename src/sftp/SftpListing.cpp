// SPDX-License-Identifier: GPL-3.0-or-later
// SftpClient's questions about the server's files: a directory's entries and one file's
// attributes.
#include "sftp/SftpClient.h"

#include "sftp/SftpPacket.h"
#include "sftp/SftpTrace.h"

namespace {

// A directory far larger than any site's would have the client read forever from a server
// that never says it is at the end.
constexpr int kMostReads = 100000;

} // namespace

// Lists a directory and looks up one file as chains of single requests, each given a fresh id and
// answered before the next is sent. ListDirectory opens a handle, reads batches of names through
// it until the server stops sending them, then closes it; Stat is one request and one reply. In
// both, a readable error status fails just that call, while a reply of the wrong kind, or one that
// cannot be parsed, ends the session through Lost.
Outcome<QList<sftp::NameEntry>> SftpClient::ListDirectory(const QString& remotePath)
{
    const QString what = "READDIR " + remotePath;
    if (!IsConnected())
        return Failure{what + ": not connected"};
    if (remotePath.isEmpty() || remotePath.contains(QChar(0)))
        return Failure{what + ": not a usable remote path"};
    uint32_t id = NextId();
    const Outcome<sftp::Packet> opened = Request(sftp::OpendirRequest(id, remotePath.toUtf8()), id);
    if (!opened)
        return Failure{what + ": " + opened.Reason()};
    // The type has to be checked before parsing, since a status body can also pass as a handle:
    // with code 2 and a message, its second field reads as a string length of 2, and the next two
    // bytes become the handle.
    const auto handle = opened->type == uint8_t(sftp::PacketType::Handle)
                            ? sftp::ParseHandle(opened->body)
                            : std::nullopt;
    if (!handle) {
        const auto status = opened->type == uint8_t(sftp::PacketType::Status)
                                ? sftp::ParseStatus(opened->body)
                                : std::nullopt;
        if (!status)
            return Lost(host_ + " answered OPENDIR with neither a handle nor a status");
        return Failure{what + ": " + sftp::StatusText(*status)};
    }
    QList<sftp::NameEntry> entries;
    QString failure;
    for (int reads = 0; reads < kMostReads; ++reads) {
        id = NextId();
        const Outcome<sftp::Packet> reply = Request(sftp::ReaddirRequest(id, handle->handle), id);
        if (!reply)
            return Failure{what + ": " + reply.Reason()};
        if (reply->type == uint8_t(sftp::PacketType::Name)) {
            const auto names = sftp::ParseNames(reply->body);
            if (!names)
                return Lost(host_ + " sent a list of names that cannot be read");
            for (const sftp::NameEntry& entry : names->entries)
                if (entry.name != "." && entry.name != "..")
                    entries.append(entry);
            continue;
        }
        const auto status = reply->type == uint8_t(sftp::PacketType::Status)
                                ? sftp::ParseStatus(reply->body)
                                : std::nullopt;
        if (!status)
            return Lost(host_ + " answered READDIR with neither names nor a status");
        // End of file is the normal way out and leaves failure empty. The text of another code is
        // kept instead of returned here, because the handle still has to be closed below.
        if (status->code != sftp::kEof)
            failure = sftp::StatusText(*status);
        break;
    }
    const Outcome<> closed = CloseRemote(handle->handle);
    if (!failure.isEmpty())
        return Failure{what + ": " + failure};
    // A refused close does not spoil a list already read; it counts only when the session went
    // down with it.
    if (!closed && !IsConnected())
        return Failure{what + ": " + closed.Reason()};
    qCDebug(lcSftp).noquote() << what << "-" << entries.size() << "entries";
    return entries;
}

Outcome<std::optional<sftp::Attributes>> SftpClient::Stat(const QString& remotePath)
{
    const QString what = "STAT " + remotePath;
    if (!IsConnected())
        return Failure{what + ": not connected"};
    if (remotePath.isEmpty() || remotePath.contains(QChar(0)))
        return Failure{what + ": not a usable remote path"};
    const uint32_t id = NextId();
    const Outcome<sftp::Packet> reply = Request(sftp::StatRequest(id, remotePath.toUtf8()), id);
    if (!reply)
        return Failure{what + ": " + reply.Reason()};
    if (reply->type == uint8_t(sftp::PacketType::Attrs)) {
        if (const auto attrs = sftp::ParseAttrs(reply->body))
            return std::optional<sftp::Attributes>(attrs->attributes);
        return Lost(host_ + " sent attributes that cannot be read");
    }
    const auto status = reply->type == uint8_t(sftp::PacketType::Status)
                            ? sftp::ParseStatus(reply->body)
                            : std::nullopt;
    if (!status)
        return Lost(host_ + " answered STAT with neither attributes nor a status");
    // A missing file is an answer, not an error: success with an empty optional. Code 3,
    // permission denied, goes on to the failure below.
    if (status->code == sftp::kNoSuchFile)
        return std::optional<sftp::Attributes>();
    return Failure{what + ": " + sftp::StatusText(*status)};
}
