// SPDX-License-Identifier: GPL-3.0-or-later
// FtpClient's questions about the server's files: listings (MLSD where FEAT offers it, else
// LIST), SIZE, and an upload that goes on from the size the server holds (REST).
#include "ftp/FtpClient.h"

#include "base/LocalFile.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpTrace.h"
#include "ftp/ListingLines.h"

namespace {

// RFC 959: 500 and 502 are a command the server does not know or does not carry out.
bool Unimplemented(int code)
{
    return code == 500 || code == 502;
}

QString WithArgument(const QString& verb, const QString& argument)
{
    return argument.isEmpty() ? verb : verb + ' ' + argument;
}

} // namespace

Outcome<QByteArray> FtpClient::Download(const QString& command)
{
    listingData_.clear();
    if (const Outcome<> sent = FtpCommand(command, true); !sent)
        return Failure{sent.Reason()};
    const int serial = Transfer().serial;
    AwaitTransfer(serial);
    const TransferRecord& record = tracker_.RecordOf(serial);
    if (record.serial == serial && record.state == TransferRecord::State::Stored)
        return std::exchange(listingData_, QByteArray());
    listingData_.clear();
    return Failure{record.detail.isEmpty() ? QString("no reply from the server") : record.detail};
}

Outcome<DirectoryListing> FtpClient::ListFiles(const QString& dir)
{
    // vsftpd ends a protected listing only once the client has closed its TLS side, which the
    // socket layer never does for data the server sends: the sizes go over the control
    // connection instead, one SIZE per file.
    if (Tls())
        return DirectoryListing{{}, true};
    if (!offersMlsd_) {
        const Outcome<> feat = CommandAndReply(FtpVerb::Feat, QStringLiteral("FEAT"), 2);
        if (!feat && !control_.IsConnected())
            return Failure{feat.Reason()};
        // RFC 3659, 7.8: the MLST feature stands for MLSD too.
        offersMlsd_ = feat && (FeatureOffered(awaitedLines_, QStringLiteral("MLST")) ||
                               FeatureOffered(awaitedLines_, QStringLiteral("MLSD")));
    }
    const bool mlsd = *offersMlsd_;
    const Outcome<QByteArray> data = Download(WithArgument(mlsd ? "MLSD" : "LIST", dir));
    if (!data) {
        if (control_.IsConnected() && Unimplemented(ParseReplyLine(Transfer().serverReply).code))
            return DirectoryListing{{}, true};
        return Failure{data.Reason()};
    }
    DirectoryListing listing;
    for (const QString& line : ListingLinesOf(*data)) {
        const std::optional<ListingEntry> entry =
            mlsd ? ParseMlsdLine(line) : ParseUnixListLine(line);
        if (!entry) {
            if (mlsd)
                continue; // a line of its own kind does not make the rest unreadable
            TraceEvent(0,
                       "a listing line of no known form: " + line + "; sizes are asked one by one");
            return DirectoryListing{{}, true};
        }
        if (entry->kind == ListingEntry::Kind::File && entry->sizeBytes >= 0 &&
            !entry->name.contains('/'))
            listing.files.push_back({entry->name, entry->sizeBytes});
    }
    return listing;
}

Outcome<qint64> FtpClient::FileSize(const QString& path)
{
    // In text mode a server may count the bytes as they would be sent, not as they are stored.
    if (!currentType_) {
        if (const Outcome<> typed = CommandAndReply(FtpVerb::Type, QStringLiteral("TYPE I"), 2);
            !typed)
            return Failure{typed.Reason()};
        currentType_ = true;
    }
    const Outcome<> asked = CommandAndReply(FtpVerb::Size, "SIZE " + path, 2);
    if (!asked) {
        // 550: no such file (or no plain file) at that name.
        if (control_.IsConnected() && awaitedCode_ == 550)
            return qint64(-1);
        return Failure{asked.Reason()};
    }
    const std::optional<qint64> size = SizeFromReply(awaitedReply_);
    if (!size)
        return Failure{"The server gave no size: " + awaitedReply_};
    return *size;
}

Outcome<> FtpClient::BeginUploadFrom(const QString& localPath, const QString& remotePath,
                                     std::shared_ptr<QFile> opened, qint64 offset)
{
    uploadSerial_ = 0;
    if (!opened) {
        Outcome<OpenedFile> own = OpenLocalFile(localPath, true);
        if (!own)
            return Failure{"The local file cannot be read: " + localPath};
        opened = own->file;
    }
    if (offset < 0 || offset > opened->size() || !opened->seek(offset))
        return Failure{QStringLiteral("The local file cannot be read from byte %1").arg(offset)};
    // The type goes first: nothing may come between REST and the STOR it is for but the
    // data connection's set-up, which servers let pass.
    if (!currentType_) {
        if (const Outcome<> typed = CommandAndReply(FtpVerb::Type, QStringLiteral("TYPE I"), 2);
            !typed)
            return Failure{typed.Reason()};
        currentType_ = true;
    }
    const Outcome<> restarted =
        CommandAndReply(FtpVerb::Rest, QStringLiteral("REST %1").arg(offset), 3);
    if (!restarted || awaitedCode_ != 350)
        return Failure{restarted ? awaitedReply_ : restarted.Reason()};
    return BeginUpload(localPath, remotePath, std::move(opened));
}
