// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>
#include <QStringList>

class StoreDatabase;

// The temporary names of Replace=safe that may still be on the server: each is noted before
// its upload begins and forgotten once it has been renamed or deleted, so that an upload cut
// off by a crash or a lost connection leaves a name the next run deletes. A table of its own
// in the store, temporaries(remote).
class TemporaryUploads {
public:
    explicit TemporaryUploads(StoreDatabase& db) : db_(db) {}

    Outcome<> Note(const QString& remotePath);
    Outcome<> Forget(const QString& remotePath);
    // Every name noted and not forgotten.
    Outcome<QStringList> Left();

private:
    StoreDatabase& db_;
};
