// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/LocalZone.h"

#include <cstdlib>
#include <ctime>

void ReadLocalZoneOnce()
{
    // An empty TZ means UTC to the C library, so only a TZ that is missing altogether is set.
    if (std::getenv("TZ") == nullptr)
        ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}
