// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class StoreDatabase;

// A temporary name noted in the store, and the destination (UploadDestination) it was noted
// for; empty when a store older than that column noted it.
struct LeftTemporary {
    QString remotePath;
    QString destination;
};

// The temporary names of Replace=safe that may still be on the server: each is noted before
// its upload begins and forgotten once it has been renamed or deleted, so that an upload cut
// off by a crash or a lost connection leaves a name the next run deletes. A table of its own
// in the store, temporaries(remote, destination).
class TemporaryUploads {
public:
    explicit TemporaryUploads(StoreDatabase& db) : db_(db) {}

    Outcome<> Note(const QString& remotePath, const QString& destination = {});
    Outcome<> Forget(const QString& remotePath);
    // Every name noted and not forgotten.
    Outcome<QStringList> Left();
    Outcome<std::vector<LeftTemporary>> LeftWithDestinations();

private:
    StoreDatabase& db_;
};

// Why a noted name must not be deleted, or nothing when it may: the next run deletes only a
// name of the exact form TemporaryNameFor gives, without "." or ".." segments, in one of the
// directories the run publishes to (siteRoots, or below them), noted for this destination.
// Anything else in the table was not put there by a run of this site.
std::optional<QString> WhyNotALeftTemporary(const LeftTemporary& left, const QString& destination,
                                            const QStringList& siteRoots);
