// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/RemovedFiles.h"

#include <QString>
#include <functional>

class ChangeStore;

// What a run says of the gone files it does not delete, and what it does with them: one line
// for those published to another place (kept in the store, so that they are deleted there
// once a run goes there again), and for each one whose place this run fills a line and the
// store forgetting it, since the file at that place is this run's now. Said whether the run
// needs the server or not.
void KeepUndeletable(const DeletionPlan& plan, ChangeStore& store,
                     const std::function<void(const QString&)>& say);
