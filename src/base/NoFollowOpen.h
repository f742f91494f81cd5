// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>

// Opens path with the open(2) flags given, never through a symbolic link at its own name: a
// link planted there (even a dangling one, which O_CREAT would otherwise create the target
// of) is refused. Only a regular file is taken; the descriptor is close-on-exec. Fails with a
// reason that names what stands in the way.
Outcome<int> OpenWithoutFollowing(const QString& path, int flags, int mode = 0644);

// The reasons for what stands at the name in place of a file.
inline const char kLinkInPlace[] = "a symbolic link stands at its place";
inline const char kNoRegularFile[] = "it is not a regular file";
