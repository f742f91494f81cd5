// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/RunPlan.h"

#include <QString>
#include <QStringList>
#include <functional>

class ChangeStore;
class RemoteDirectoryMemory;
class SessionPort;

// What a check of the server against the store found.
struct VerifyResult {
    int files = 0;        // the published files it looked for
    int differ = 0;       // of them, missing, of another size, or in a directory not listed
    QStringList problems; // what kept it from checking (the store, a lost connection)
    bool Clean() const { return differ == 0 && problems.isEmpty(); }
};

// Lists, directory by directory, where the store's published files are on the server and
// compares what it finds with the store: a file that is not there or has another size than
// its upload had is named, and its rows are forgotten, so that the next run sends it again.
// A directory that cannot be listed is named, and its files count as differing (and are
// forgotten too). A file a listing leaves out is asked about alone before it counts as
// missing, as a listing may hide names that begin with a dot. Uploads nothing. mapping gives
// the remote path of a local path (DataPad and RemoteRoot); files without one are not the
// site's. The directories that hold a differing file are forgotten in directories (when
// given), so that the next run makes them again. Every line goes to say; the last is
// "Verified: N files, K differ".
VerifyResult VerifyServer(ChangeStore& store, const RunPlan& mapping, SessionPort& server,
                          const std::function<void(const QString&)>& say,
                          RemoteDirectoryMemory* directories = nullptr);

// The last line of a check.
QString VerifiedLine(int files, int differ);
// The line for a file the server lacks, and for one of another size.
QString NotOnServerLine(const QString& remotePath);
QString OtherSizeLine(const QString& remotePath, qint64 serverBytes, qint64 storeBytes);
