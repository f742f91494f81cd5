// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/RunPlan.h"

#include <QString>
#include <QStringList>
#include <functional>

class ChangeStore;

// What --catch-up did.
struct CatchUpResult {
    int recorded = 0;     // files recorded as published
    int forgotten = 0;    // recorded files that are gone, forgotten (DeleteRemoved=yes)
    QStringList failures; // each file it could not record, as its line says why
};

// Adopts a site that is on the server already: records every file of the plan (decided with
// every file counted as changed) as published as it is now, with its content under
// Compare=content, and under DeleteRemoved=yes forgets the recorded files that are gone. Sends
// nothing and leaves the what's-new page alone. Each line goes to say.
CatchUpResult CatchUp(const RunPlan& plan, ChangeStore& store,
                      const std::function<void(const QString&)>& say);
