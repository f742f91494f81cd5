// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>

// Opens path with the open(2) flags given, never through a symbolic link at its own name: a
// link planted there (even a dangling one, which O_CREAT would otherwise create the target
// of) is refused. Only a regular file is taken; the descriptor is close-on-exec. Fails with a
// reason that names what stands in the way.
Outcome<int> OpenWithoutFollowing(const QString& path, int flags, int mode = 0644);
