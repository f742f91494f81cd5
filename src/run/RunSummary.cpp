/*
 * Puts a run's counts into one line of text, and names the skipped files only when there are some.
 */
#include "run/RunSummary.h"

QString SummaryLine(int uploaded, int failed, int unchanged, int skipped)
{
    QString line = (kSummaryPrefix + "%1 uploaded, %2 failed, %3 unchanged")
                       .arg(uploaded)
                       .arg(failed)
                       .arg(unchanged);
    if (skipped > 0)
        line += QString(", %1 skipped").arg(skipped);
    return line;
}
