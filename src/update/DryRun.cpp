/*
 * Turns a finished plan into report lines: the directory change, the directories, the files, the
 * what's-new page and last the totals. It only reads what it is given, so the same plan can be
 * described again with the same result.
 */
#include "update/DryRun.h"

QStringList DescribePlan(const RunPlan& plan, const QString& WWWDir, const QString& WhatsNew,
                         const QStringList& ExcludedExtensions, const QStringList& ForgottenFiles,
                         bool pageUnpublished)
{
    QStringList lines;
    if (!WWWDir.isEmpty())
        lines << "Would change to " + WWWDir;
    for (const PlannedDirectory& dir : plan.Directories())
        lines << (dir.reason.isEmpty() ? "Would create directory: " + dir.remotePath : dir.reason);
    int unchanged = 0, skipped = 0;
    for (const PlannedFile& file : plan.files) {
        switch (file.action) {
        // Unchanged files get no line of their own and show up only in the totals.
        case PlannedFile::Action::Unchanged: ++unchanged; break;
        case PlannedFile::Action::Skip:
            ++skipped;
            lines << file.reason;
            break;
        case PlannedFile::Action::Send:
            lines << "Would upload: " + file.localPath + " ==>> " + plan.RemotePathOf(file.localPath);
            break;
        }
    }
    const QStringList entries = PageEntries(plan, ExcludedExtensions, ForgottenFiles, WWWDir);
    for (const QString& entry : entries)
        lines << "What's new would gain: " + entry;
    // A slash is added only after WhatsNew: "www/" and "new" give "www/new/whatsnew.html", while
    // WWWDir must bring its own separator.
    const QString pagePath = WWWDir + WhatsNew + (WhatsNew.endsWith('/') ? "" : "/") + "whatsnew.html";
    // New entries take precedence over a page left from an earlier run, so the page is announced
    // at most once.
    if (!entries.isEmpty())
        lines << "Would publish the what's-new page ==>> " + pagePath;
    else if (pageUnpublished)
        lines << "Would publish the what's-new page an earlier run did not ==>> " + pagePath;
    lines << QString("Dry run: %1 to upload, %2 unchanged, %3 skipped; nothing was sent or changed")
                 .arg(plan.FilesToSend())
                 .arg(unchanged)
                 .arg(skipped);
    return lines;
}
