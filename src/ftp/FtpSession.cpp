// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpSession.h"

#include "base/EventWait.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpCommandText.h"
#include "ftp/FtpVerb.h"

#include <QDeadlineTimer>

QStringList FtpSession::EnsureDirectories(const QString& siteDirectory, const QStringList& paths)
{
    // The plain program changes to the site's directory on every login and asks for each
    // directory without waiting: an MKD refused because the directory exists does no harm,
    // and the STOR after it is answered only after it.
    if (fixed_) {
        if (!siteDirectory.isEmpty())
            (void)client_.ChangeDirectory(siteDirectory);
        for (const QString& path : paths)
            (void)client_.MakeDirectory(path);
        return {};
    }
    // Other sessions may send into these directories at once: every answer is waited for.
    bool asked = false;
    for (const QString& path : paths)
        if (client_.MakeDirectory(path))
            asked = true;
    return asked ? client_.AwaitDirectoriesMade() : QStringList();
}

Outcome<int> FtpSession::BeginUpload(const QString& localPath, const QString& remotePath,
                                     std::shared_ptr<QFile> opened, const QString& placeAt)
{
    // Both names are checked first: an RNFR alone would leave the server waiting for its RNTO.
    if (!placeAt.isEmpty() && !FitsInOneCommandLine(placeAt))
        return Failure{QStringLiteral("The command holds CR, LF or NUL: RNTO"), FailureKind::Local};
    return Begun(client_.BeginUpload(localPath, remotePath, std::move(opened)), remotePath,
                 placeAt);
}

Outcome<int> FtpSession::BeginUploadFrom(const QString& localPath, const QString& remotePath,
                                         std::shared_ptr<QFile> opened, qint64 offset,
                                         const QString& placeAt)
{
    if (!placeAt.isEmpty() && !FitsInOneCommandLine(placeAt))
        return Failure{QStringLiteral("The command holds CR, LF or NUL: RNTO"), FailureKind::Local};
    return Begun(client_.BeginUploadFrom(localPath, remotePath, std::move(opened), offset),
                 remotePath, placeAt);
}

Outcome<int> FtpSession::Begun(const Outcome<>& sent, const QString& remotePath,
                               const QString& placeAt)
{
    if (!sent)
        return sent;
    const int upload = client_.CurrentUpload();
    if (!placeAt.isEmpty())
        places_[upload] = Place{remotePath, placeAt, 0, 0, false, {}};
    return upload;
}

Outcome<DirectoryListing> FtpSession::ListFiles(const QString& dir)
{
    return client_.ListFiles(dir);
}

Outcome<qint64> FtpSession::FileSize(const QString& path)
{
    return client_.FileSize(path);
}

bool FtpSession::Advance(int upload, Place& place)
{
    if (place.done)
        return true;
    if (place.rnfr == 0) {
        if (!client_.UploadSettled(upload))
            return false;
        // Settled: this returns at once. A failed upload has nothing to rename.
        if (!client_.FinishUpload(upload)) {
            place.done = true;
            return true;
        }
        place.rnfr = client_.SendForLater(FtpVerb::Rnfr, "RNFR " + place.from);
        place.rnto = place.rnfr ? client_.SendForLater(FtpVerb::Rnto, "RNTO " + place.to) : 0;
        if (place.rnto == 0) {
            place.done = true;
            place.placed = client_.IsConnected()
                               ? Failure{QStringLiteral("Could not send RNFR and RNTO")}
                               : Failure{QStringLiteral("The control connection closed"),
                                         FailureKind::SessionLost};
            return true;
        }
    }
    if (!client_.AnswerCame(place.rnto)) {
        if (client_.IsConnected())
            return false;
        place.done = true;
        place.placed =
            Failure{QStringLiteral("The control connection closed before the reply to RNTO"),
                    FailureKind::SessionLost};
        return true;
    }
    const auto [fromCode, fromLine] = client_.TakeAnswerTo(place.rnfr);
    const auto [toCode, toLine] = client_.TakeAnswerTo(place.rnto);
    place.done = true;
    // A refused RNTO is the server's word on the target; a refused RNFR, on the source.
    if (fromCode / 100 != 3)
        place.placed = Failure{fromLine, FailureKind::Refused};
    else if (toCode / 100 != 2)
        place.placed = Failure{toLine, FailureKind::TargetExists};
    return true;
}

bool FtpSession::UploadSettled(int upload)
{
    const auto place = places_.find(upload);
    if (place == places_.end())
        return client_.UploadSettled(upload);
    return Advance(upload, place->second);
}

Outcome<> FtpSession::UploadOutcome(int upload)
{
    const Outcome<> stored = client_.FinishUpload(upload);
    const auto found = places_.find(upload);
    if (found == places_.end())
        return stored;
    if (!stored) {
        places_.erase(found); // nothing to rename
        return stored;
    }
    Place& place = found->second;
    // Bounded as every wait of the session: a rename never answered ends it.
    const QDeadlineTimer deadline(client_.StallTimeoutMs());
    WaitUntil([&] { return Advance(upload, place); }, deadline);
    if (!place.done) {
        place.done = true;
        place.placed = Failure{QStringLiteral("No reply to RNTO within %1 seconds")
                                   .arg(client_.StallTimeoutMs() / 1000.0),
                               FailureKind::TimedOut};
        client_.CloseSession();
    }
    return stored;
}

Outcome<> FtpSession::PlaceOutcome(int upload)
{
    const auto found = places_.find(upload);
    if (found == places_.end())
        return {};
    const Outcome<> placed = found->second.placed;
    places_.erase(found);
    return placed;
}

bool FtpSession::CanBeginAnother()
{
    // The next upload may follow one whose data is all sent, as without a place: its rename
    // then goes out behind the next upload's commands and is answered after them. Only one
    // rename waits at a time, so that a session never runs ahead of its renames.
    if (places_.empty())
        return client_.CanBeginAnother();
    int waiting = 0;
    for (auto& [upload, place] : places_)
        if (!Advance(upload, place))
            ++waiting;
    if (waiting > 1)
        return false;
    if (client_.UploadSettled(client_.CurrentUpload()))
        return true;
    return client_.CanBeginAnother();
}

std::optional<qint64> FtpSession::UploadedBytes(int upload) const
{
    // One the current upload overtook has handed all its data to its connection.
    if (upload != client_.CurrentUpload())
        return std::nullopt;
    return client_.UploadedBytes();
}

void FtpSession::SetUploadProgress(std::function<void()> onProgress)
{
    client_.SetUploadProgress(std::move(onProgress));
}

Outcome<> FtpSession::Rename(const QString& from, const QString& to)
{
    return client_.Rename(from, to);
}

Outcome<> FtpSession::DeleteFile(const QString& path)
{
    return client_.DeleteFile(path);
}

Outcome<> FtpSession::RemoveDirectory(const QString& path)
{
    return client_.RemoveDirectory(path);
}

bool FtpSession::IsConnected() const
{
    return client_.IsConnected();
}

Outcome<> FtpSession::TakeUpAgain(int timeoutSeconds)
{
    return client_.LogInAgain(timeoutSeconds);
}

void FtpSession::Close()
{
    client_.CloseSession();
}
