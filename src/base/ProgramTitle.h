// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The title of every message box the program shows.
inline const QString kProgramTitle = QStringLiteral("Tolvane");
