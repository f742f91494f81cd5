// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SummaryLine.h"

// Builds the closing line from the counts: 3, 0, 12, 0, 2 gives "Summary: 3 uploaded, 0 failed, 12
// unchanged, 2 deleted", with zeros shown only for the first three.
QString SummaryLine(int uploaded, int failed, int unchanged, int skipped, int deleted)
{
    QString line = (kSummaryPrefix + "%1 uploaded, %2 failed, %3 unchanged")
                       .arg(uploaded)
                       .arg(failed)
                       .arg(unchanged);
    if (skipped > 0)
        line += QString(", %1 skipped").arg(skipped);
    if (deleted > 0)
        line += QString(", %1 deleted").arg(deleted);
    return line;
}
