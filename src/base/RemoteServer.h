// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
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

// What the update run needs of a server, whatever protocol reaches it: directories, uploads and
// the outcome of each. An upload is begun and then finished, so that a caller may pause in
// between (the fixed pacing of the plain program) while the client does the work in the event
// loop; a client that works in one go may do it all in BeginUpload.
class RemoteServer {
public:
    virtual ~RemoteServer() = default;

    // Makes the server's current directory path. Fails only when the request could not be made;
    // the server's answer is not waited for, as the commands that follow do not depend on it.
    virtual Outcome<> ChangeDirectory(const QString& path) = 0;
    // Asks for the directory; as ChangeDirectory, a directory that exists already does no harm.
    virtual Outcome<> MakeDirectory(const QString& path) = 0;
    // The directories of the MakeDirectory requests since the last call that the server says
    // it has made, in order; one it refused (most often: it exists already) is not among them.
    // Waits, running the event loop, until each request has its answer, the session has ended
    // or the stall time-out has passed without one. A client that cannot tell gives none.
    virtual QStringList AwaitDirectoriesMade() { return {}; }

    // Starts the upload of localPath to remotePath, reading from opened when given (the file as
    // the caller opened and checked it), else from localPath opened here. Fails at once, with
    // nothing sent, when the path cannot be put to the server or the local file cannot be read.
    virtual Outcome<> BeginUpload(const QString& localPath, const QString& remotePath,
                                  std::shared_ptr<QFile> opened = nullptr) = 0;
    // Waits for the upload begun last to end: succeeds only when the server has confirmed that
    // it stored the file; otherwise the reason, in the server's words where it gave any.
    // Bounded: an upload that makes no progress for the stall time-out fails.
    virtual Outcome<> FinishUpload() = 0;
    // Uploads by number, for a session that takes the next upload before the server has
    // confirmed the one before it: CurrentUpload names the upload begun last (0 for none),
    // UploadSettled says it has its outcome (FinishUpload would return at once: several
    // sessions are driven by waiting until one of them has settled), FinishUpload waits for
    // it as the one without a number does for the upload begun last; its failure's kind tells
    // a missing directory from other refusals. A client with one upload at a time, which
    // FinishUpload waits out, keeps these defaults.
    virtual int CurrentUpload() const { return 0; }
    virtual bool UploadSettled(int) const { return true; }
    virtual Outcome<> FinishUpload(int) { return FinishUpload(); }
    // The current upload has sent all its data and only waits for the server's word on it,
    // and the session can begin the next one meanwhile.
    virtual bool CanBeginAnother() const { return false; }

    // Commands whose outcome the caller needs before it goes on: each waits for the server's
    // final word (bounded by the stall time-out) and succeeds only when the server did what
    // was asked; otherwise the reason, in the server's words where it gave any. After a
    // failure, IsConnected() tells a refusal (still connected) from a session that ended.
    // Rename moves from over to, replacing a file there where the server allows it. When the
    // server took the source but refused the target, and only then, the failure's kind is
    // TargetExists: a server that will not rename onto an existing file may take it once that
    // file is gone. A server that cannot tell the two apart says Refused.
    virtual Outcome<> Rename(const QString& from, const QString& to) = 0;
    virtual Outcome<> DeleteFile(const QString& path) = 0;
    // Removes a directory; servers refuse one that is not empty.
    virtual Outcome<> RemoveDirectory(const QString& path) = 0;

    // The files of one remote directory (directories and links left out), or why it could not
    // be listed. A client without listings asks for sizes one by one.
    virtual Outcome<DirectoryListing> ListFiles(const QString& /*dir*/)
    {
        return DirectoryListing{{}, true};
    }
    // The size of one remote file; -1 when the server says there is no such file.
    virtual Outcome<qint64> FileSize(const QString& /*path*/)
    {
        return Failure{QStringLiteral("this server cannot tell a file's size")};
    }
    // Continues an upload: the bytes of the local file from offset on are written to
    // remotePath from offset on, the first offset bytes being on the server already. Fails at
    // once, with nothing sent, when the server will not start there; FinishUpload then gives
    // the outcome as for BeginUpload.
    virtual Outcome<> BeginUploadFrom(const QString& /*localPath*/, const QString& /*remotePath*/,
                                      std::shared_ptr<QFile> /*opened*/, qint64 /*offset*/)
    {
        return Failure{QStringLiteral("this server cannot continue an upload")};
    }

    // The bytes of the current upload that the server has taken in so far.
    virtual qint64 UploadedBytes() const = 0;
    // Called whenever more of the current upload has gone out; empty for none.
    virtual void SetUploadProgress(std::function<void()> onProgress) = 0;

    // The session is still there to take commands.
    virtual bool IsConnected() const = 0;
    // After the session was lost: a new one with the settings of the first login, waiting at
    // most timeoutSeconds and ending early when the server refuses or the connection closes.
    // A refusal that trying again cannot mend has a kind IsLoginRefusal() tells.
    virtual Outcome<> LogInAgain(int timeoutSeconds) = 0;
    // Ends the session at once, without waiting for anything.
    virtual void CloseSession() = 0;
};
