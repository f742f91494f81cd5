// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/KeptDeletions.h"

#include "run/ChangeStore.h"
#include "run/ContentHashes.h"

// Handles the two groups of a plan that are not deleted: files published elsewhere get one line
// and no change in the store, while each occupied place is announced and its path then forgotten.
void KeepUndeletable(const DeletionPlan& plan, ChangeStore& store,
                     const std::function<void(const QString&)>& say)
{
    if (const QString elsewhere = ElsewhereLine(plan.elsewhere); !elsewhere.isEmpty())
        say(elsewhere);
    if (plan.occupied.empty())
        return;
    ContentHashes hashes(store.Database());
    for (const OccupiedPlace& kept : plan.occupied) {
        say(OccupiedLine(kept));
        Outcome<> forgotten = store.ForgetBeforeUpload(kept.localPath);
        // The hash is dropped only after the store has forgotten the path; a failure of either is
        // said and the loop goes on.
        if (forgotten)
            forgotten = hashes.Forget(kept.localPath);
        if (!forgotten)
            say("Not forgotten by the store: " + kept.localPath + ": " + forgotten.Reason());
    }
}
