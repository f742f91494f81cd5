// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ServerVerify.h"

#include "base/SessionPort.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/PublishedFiles.h"
#include "run/RemoteDirectoryMemory.h"

#include <QHash>
#include <map>

namespace {

// One published file with the place it should have on the server. A sizeBytes below zero means
// that the store holds no size to compare with, so only the file's presence is checked.
struct Expected {
    QString localPath;
    QString remotePath;
    qint64 sizeBytes = -1;
};

// Gives the part before the last slash, without the slash: "www/img/a.png" gives "www/img". A path
// without a slash gives an empty string, which stands for the top directory here and in the
// listing.
QString DirectoryOf(const QString& remotePath)
{
    const qsizetype slash = remotePath.lastIndexOf('/');
    return slash < 0 ? QString() : remotePath.left(slash);
}

QString NameOf(const QString& remotePath)
{
    return remotePath.mid(remotePath.lastIndexOf('/') + 1);
}

// The store stops claiming the file, and under Compare=content its hash goes too, or the next
// run would record the old content again instead of sending it.
QString Forget(ChangeStore& store, const QString& localPath)
{
    // The store's row goes first, and a failure there returns at once with the hash left as it
    // was. An empty string means that both are forgotten.
    if (const Outcome<> forgotten = store.ForgetBeforeUpload(localPath); !forgotten)
        return forgotten.Reason();
    ContentHashes hashes(store.Database());
    if (const Outcome<> forgotten = hashes.Forget(localPath); !forgotten)
        return forgotten.Reason();
    return {};
}

} // namespace

QString VerifiedLine(int files, int differ)
{
    return QStringLiteral("Verified: %1 files, %2 differ").arg(files).arg(differ);
}

QString NotOnServerLine(const QString& remotePath)
{
    return "Not on the server: " + remotePath;
}

QString OtherSizeLine(const QString& remotePath, qint64 serverBytes, qint64 storeBytes)
{
    return QStringLiteral("Other size on the server: %1 (%2 bytes, the store's upload had %3)")
        .arg(remotePath)
        .arg(serverBytes)
        .arg(storeBytes);
}

VerifyResult VerifyServer(ChangeStore& store, const RunPlan& mapping, SessionPort& server,
                          const std::function<void(const QString&)>& say,
                          RemoteDirectoryMemory* directories)
{
    VerifyResult result;
    const Outcome<std::vector<PublishedFile>> published = PublishedFiles(store.Database());
    // Nothing has been asked of the server yet. The counts stay at zero, and it is the entry in
    // problems that keeps Clean() from being true.
    if (!published) {
        result.problems << "The store " + store.StorePath() +
                               " cannot be read: " + published.Reason();
        say(result.problems.last());
        return result;
    }
    // Directory by directory, in the order of their paths, so that each is listed once.
    std::map<QString, std::vector<Expected>> byDirectory;
    for (const PublishedFile& file : *published) {
        const QString remotePath = mapping.RemotePathOf(file.localPath);
        // Left out before the count, so a file that has no remote path is neither looked for nor
        // part of result.files.
        if (remotePath.isEmpty())
            continue;
        byDirectory[DirectoryOf(remotePath)].push_back(
            {file.localPath, remotePath, file.sizeBytes});
        ++result.files;
    }

    // Records a differing file and makes the next run send it again. The line is empty when the
    // caller has already spoken for the whole directory. A store that cannot forget the file adds
    // a problem, but the check goes on with the other files.
    const auto differs = [&](const Expected& file, const QString& line) {
        if (!line.isEmpty())
            say(line);
        ++result.differ;
        if (const QString why = Forget(store, file.localPath); !why.isEmpty()) {
            result.problems << "Cannot forget " + file.localPath + " in the store: " + why;
            say(result.problems.last());
        }
        // The directory may be gone too: a run that trusted the memory would send no MKD.
        if (directories)
            for (const QString& directory : DirectoriesHolding(file.remotePath))
                (void)directories->Forget(directory);
    };
    // One file asked about alone: its size on the server, -1 when it is not there; -2, after
    // its line, when the server could not tell.
    const auto sizeAlone = [&](const Expected& file) -> std::optional<qint64> {
        // Asked when the listing gives no usable size for the file. The order of the two tests
        // below matters: a failed answer on a dead connection says nothing about the file, so
        // nullopt ends the check and the store keeps its row; a failure on a live connection
        // counts against this file.
        const Outcome<qint64> size = server.FileSize(file.remotePath);
        if (size)
            return *size;
        if (!server.IsConnected())
            return std::nullopt;
        differs(file, "Cannot ask the server about " + file.remotePath + ": " + size.Reason());
        return qint64(-2);
    };
    // With 1200 bytes in the store, a server size of 900 gives the other-size line, and -1 gives
    // the not-on-server line. An equal size says nothing and leaves the store as it is.
    const auto compare = [&](const Expected& file, qint64 serverBytes) {
        if (serverBytes == -1)
            differs(file, NotOnServerLine(file.remotePath));
        else if (file.sizeBytes >= 0 && serverBytes != file.sizeBytes)
            differs(file, OtherSizeLine(file.remotePath, serverBytes, file.sizeBytes));
    };
    const auto lost = [&] {
        result.problems << QStringLiteral("The connection to the server was lost: the check is "
                                          "not complete");
        say(result.problems.last());
    };

    for (const auto& [directory, files] : byDirectory) {
        const Outcome<DirectoryListing> listing = server.ListFiles(directory);
        // Tested before the listing's own result, since a dropped connection makes the listing
        // fail too. The other way round, the files of this directory would be forgotten and sent
        // again just because the line broke.
        if (!server.IsConnected()) {
            lost();
            break;
        }
        if (!listing) {
            say(QStringLiteral("Cannot list the directory on the server: %1 (%2); its %3 files "
                               "count as differing")
                    .arg(directory.isEmpty() ? QStringLiteral("(the top directory)") : directory,
                         listing.Reason())
                    .arg(files.size()));
            // The line above names the directory once, so its files are counted and forgotten
            // without lines of their own.
            for (const Expected& file : files)
                differs(file, QString());
            continue;
        }
        // Sizes by bare file name, without the directory, so that each expected file is found
        // without walking through the listing again.
        QHash<QString, qint64> sizes;
        for (const ListedFile& listed : listing->files)
            sizes.insert(listed.name, listed.sizeBytes);
        bool gone = false;
        for (const Expected& file : files) {
            std::optional<qint64> serverBytes;
            // The listing's size serves only when sizesByFile is not set and the name is in the
            // listing. Otherwise the file is asked about alone, which costs one more request to
            // the server.
            if (!listing->sizesByFile && sizes.contains(NameOf(file.remotePath)))
                serverBytes = sizes.value(NameOf(file.remotePath));
            else
                serverBytes = sizeAlone(file);
            if (!serverBytes) {
                // The break leaves only the loop over this directory's files; the flag carries the
                // lost connection out to the loop over directories.
                gone = true;
                break;
            }
            compare(file, *serverBytes);
        }
        if (gone) {
            lost();
            break;
        }
    }
    // Also said after a lost connection. The number of files was taken before the first listing,
    // so it then includes files that were not reached, and problems tells that the check stopped
    // early.
    say(VerifiedLine(result.files, result.differ));
    return result;
}
