// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>
#include <QStringList>

class ChangeStore;

// The temporary names of Replace=safe that may still be on the server: each is noted before
// its upload begins and forgotten once it has been renamed or deleted, so that an upload cut
// off by a crash or a lost connection leaves a name the next run deletes. A table of its own
// in the store, temporaries(remote), made by the first Note.
class TemporaryUploads {
public:
    explicit TemporaryUploads(ChangeStore& store) : store_(store) {}

    Outcome<> Note(const QString& remotePath);
    Outcome<> Forget(const QString& remotePath);
    // Every name noted and not forgotten; empty for a store without the table.
    Outcome<QStringList> Left();

private:
    ChangeStore& store_;
};
