// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/PauseClock.h"

#include "base/EventWait.h"

#include <algorithm>

void PauseClock::Pause(double seconds)
{
    if (observer)
        observer(seconds);
    const double scaled = seconds * scale;
    if (scaled <= 0)
        return;
    // A monotonic deadline: a pause across midnight lasts as long as any other.
    const int ms = static_cast<int>(scaled * 1000.0 + 0.5);
    WaitUntil([] { return false; }, ms);
}

bool PauseClock::PauseUnless(double seconds, const std::function<bool()>& stop)
{
    if (observer)
        observer(seconds);
    const double scaled = std::max(0.0, seconds * scale);
    return WaitUntil(stop, static_cast<int>(scaled * 1000.0 + 0.5));
}
