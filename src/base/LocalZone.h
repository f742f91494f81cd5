// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// With TZ unset, the C library looks at /etc/localtime again on every conversion to or from
// local time (mktime, localtime), one stat per call. Naming that same file in TZ lets it read
// the zone once and keep it. A TZ the user has set is left exactly as it is.
void ReadLocalZoneOnce();
