// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>
#include <vector>

class StoreDatabase;

// A file the store counts as published, and the size its upload had.
struct PublishedFile {
    QString localPath;
    qint64 sizeBytes = -1; // -1: recorded before sizes were kept
};

// Every file the store holds a row of, in the order of their paths.
Outcome<std::vector<PublishedFile>> PublishedFiles(StoreDatabase& db);
