// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// A path written as Linux configuration files are written: a leading "~/", or "~" alone,
// stands for the home directory. "~name/", and a "~" anywhere else, are ordinary characters.
// An empty home leaves every path as it is.

// True when the path begins with the home directory's "~".
bool StartsAtHome(const QString& path);
// The path with its leading "~" replaced by home.
QString ExpandHome(const QString& path, const QString& home);
// The way back, for a path that was written with "~": a path inside home (or home itself)
// gets its "~" again; any other path comes back unchanged.
QString ContractHome(const QString& path, const QString& home);
