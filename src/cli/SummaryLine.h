// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The beginning of the last line of every run that got as far as the scan.
inline const QString kSummaryPrefix = QStringLiteral("Summary: ");

// The last line of a run in the terminal: what went up, what failed, what needed nothing, and,
// only when there were any, the links skipped because they lead out of the site and the files
// deleted on the server (DeleteRemoved=yes). A run without either prints the line it always
// printed.
QString SummaryLine(int uploaded, int failed, int unchanged, int skipped, int deleted = 0);
