// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/Pacer.h"

#include "run/Reconnection.h"
#include "base/PauseClock.h"

// Turns each kind of pause into a call on the shared clock: the two fixed ones do nothing without
// fixed pacing, the wait before a login ignores that setting.
void Pacer::AfterUpload()
{
    if (fixed_)
        clock_.Pause(kAfterUploadSeconds);
}

void Pacer::AtEnd()
{
    if (fixed_)
        clock_.Pause(kAtEndSeconds);
}

bool Pacer::BeforeLogin(int attempt, const std::function<bool()>& stop)
{
    return clock_.PauseUnless(BackOffSeconds(attempt), stop);
}

double PauseScaleFromEnvironment()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("TOLVANE_TEST_PAUSE_SCALE").toDouble(&ok);
    // A missing or non-numeric text leaves ok false, and 1.5 is out of range: both give 1.
    return ok && scale >= 0 && scale <= 1 ? scale : 1;
}
