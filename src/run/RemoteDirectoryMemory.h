// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QSet>
#include <QString>

class StoreDatabase;

// The directories the server is known to have for one site, kept in the store beside the page
// table, so that a run with confirmed pacing asks the server to make only the directories it
// does not know yet. A directory is known once the server said it made it, or once an upload
// into it (or below it) was confirmed; a failed upload into it makes it unknown again.
//
// Rows are keyed by the host as the FTPHost setting names it and the remote path, in the table
// remote_directories of the store's schema.
class RemoteDirectoryMemory {
public:
    RemoteDirectoryMemory(StoreDatabase& db, const QString& host);

    // Every directory known for the host.
    Outcome<QSet<QString>> Known() const;
    Outcome<> Remember(const QString& remotePath);
    Outcome<> Forget(const QString& remotePath);

    // The form of FTPHost that keys the rows: blanks dropped, letters in lower case.
    static QString HostKey(const QString& ftpHost);

private:
    Outcome<> Change(const char* sql, const QString& remotePath);

    StoreDatabase& db_;
    QString host_;
};

// The directories a remote file lies in, innermost last: "a/b/c.htm" gives "a", "a/b";
// "/www/a.htm" gives "/www". A path without a "/" lies in none.
QStringList DirectoriesHolding(const QString& remoteFile);
