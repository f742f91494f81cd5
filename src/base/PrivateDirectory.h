// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// Makes the directory and any missing directory above it with mode 0700, as the XDG base
// directory rules ask of a program that needs its configuration directory. Directories that
// exist keep their modes. True when dir is a directory afterwards.
bool MakePrivateDirectory(const QString& dir);
