// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A file that a listing of a remote directory names: its name within the directory (no
// slash) and its size in bytes.
struct ListedFile {
    QString name;
    qint64 sizeBytes = 0;
};

// What a listing of one remote directory gave. sizesByFile: the server has no listing the
// client can read, so each file's size is to be asked alone (FileSize).
struct DirectoryListing {
    std::vector<ListedFile> files;
    bool sizesByFile = false;
};

// One logged-in session as the update run uses it, whatever protocol lies below: directories
// made as a whole, uploads begun and their outcomes collected by number, the few file commands
// a run gives, and the session's own life. Failures say what kind of fault they were; no
// protocol's reply codes or commands cross here, so the run decides by kinds alone.
class SessionPort {
public:
    virtual ~SessionPort() = default;

    // Asks for each of paths (outermost first) and gives those the server says it made, in
    // order; one it refused (most often: it exists already) is not among them, and a session
    // that cannot tell gives none. siteDirectory is where the site lies on the server, which a
    // protocol with a current directory may enter first. Waits, running the event loop, no
    // longer than the stall time-out, and less where the protocol's own rules say the answers
    // do not matter.
    virtual QStringList EnsureDirectories(const QString& siteDirectory,
                                          const QStringList& paths) = 0;

    // Starts the upload of localPath to remotePath, reading from opened when given (the file
    // as the caller opened and checked it), else from localPath opened here, and gives the
    // upload's number. Fails at once, with nothing sent, when the path cannot be put to the
    // server or the local file cannot be read. With placeAt, the file goes there once the
    // server has confirmed it under remotePath (a rename, as Rename does it), and the upload
    // settles on the rename's answer: PlaceOutcome gives it.
    virtual Outcome<int> BeginUpload(const QString& localPath, const QString& remotePath,
                                     std::shared_ptr<QFile> opened = nullptr,
                                     const QString& placeAt = QString()) = 0;
    // Continues an upload: the bytes of the local file from offset on are written to
    // remotePath from offset on, the first offset bytes being on the server already. Fails at
    // once, with nothing sent, when the server will not start there; otherwise as BeginUpload.
    virtual Outcome<int> BeginUploadFrom(const QString& /*localPath*/,
                                         const QString& /*remotePath*/,
                                         std::shared_ptr<QFile> /*opened*/, qint64 /*offset*/,
                                         const QString& /*placeAt*/ = QString())
    {
        return Failure{QStringLiteral("this server cannot continue an upload")};
    }
    // The upload has its outcome: UploadOutcome would return at once. Asking may move the
    // session's own steps on (the rename after a confirmation).
    virtual bool UploadSettled(int upload) = 0;
    // Waits, running the event loop, for the upload's outcome: success only when the server
    // has confirmed that it stored the file; otherwise the reason, in the server's words where
    // it gave any, with its kind (DirectoryMissing for a file whose directory is not there).
    // Bounded: an upload that makes no progress for the stall time-out fails.
    virtual Outcome<> UploadOutcome(int upload) = 0;
    // After a confirmed upload with placeAt: the rename's outcome, as Rename gives it (asked
    // once). Success for an upload without placeAt.
    virtual Outcome<> PlaceOutcome(int upload) = 0;
    // The session can begin the next upload before the one under way has settled: its data
    // is all sent, or only its rename is still to be answered.
    virtual bool CanBeginAnother() { return false; }
    // The bytes of the upload that the server has taken in so far; nullopt once all of them
    // have gone out (another upload of the session has overtaken it).
    virtual std::optional<qint64> UploadedBytes(int upload) const = 0;
    // Called whenever more of an upload has gone out; empty for none.
    virtual void SetUploadProgress(std::function<void()> onProgress) = 0;

    // Commands whose outcome the caller needs before it goes on: each waits for the server's
    // final word (bounded by the stall time-out) and succeeds only when the server did what
    // was asked. After a failure, IsConnected() tells a refusal (still connected) from a
    // session that ended. Rename moves from over to, replacing a file there where the server
    // allows it; when the server took the source but refused the target, and only then, the
    // failure's kind is TargetExists.
    virtual Outcome<> Rename(const QString& from, const QString& to) = 0;
    virtual Outcome<> DeleteFile(const QString& path) = 0;
    // Removes a directory; servers refuse one that is not empty.
    virtual Outcome<> RemoveDirectory(const QString& path) = 0;

    // The files of one remote directory (directories and links left out), or why it could not
    // be listed. A session without listings asks for sizes one by one.
    virtual Outcome<DirectoryListing> ListFiles(const QString& /*dir*/)
    {
        return DirectoryListing{{}, true};
    }
    // The size of one remote file; -1 when the server says there is no such file.
    virtual Outcome<qint64> FileSize(const QString& /*path*/)
    {
        return Failure{QStringLiteral("this server cannot tell a file's size")};
    }

    // The session is still there to take commands.
    virtual bool IsConnected() const = 0;
    // After the session was lost: a new one with the settings of the first login, waiting at
    // most timeoutSeconds and ending early when the server refuses or the connection closes.
    // A refusal that trying again cannot mend has a kind IsLoginRefusal() tells.
    virtual Outcome<> TakeUpAgain(int timeoutSeconds) = 0;
    // Ends the session at once, without waiting for anything.
    virtual void Close() = 0;
};
