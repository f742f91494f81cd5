#include "run/DryRun.h"

#include "run/WhatsNew.h"

void DescribePlan(const RunPlan& plan, const QString& WWWDir, const QString& WhatsNew,
                  const QStringList& ExcludedExtensions, const QStringList& ForgottenFiles,
                  bool pageUnpublished, const std::function<void(const QString&)>& say)
{
    if (!WWWDir.isEmpty())
        say("Would change to " + WWWDir);
    for (const PlannedDirectory& dir : plan.Directories())
        say(dir.reason.isEmpty() ? "Would create directory: " + dir.remotePath : dir.reason);
    int skipped = int(plan.skippedLinks.size()); // their lines came with the scan
    for (const PlannedFile& file : plan.files) {
        if (file.action == PlannedFile::Action::Skip) {
            ++skipped;
            say(file.reason);
        } else if (file.action == PlannedFile::Action::Send) {
            say("Would upload: " + file.localPath + " ==>> " + plan.RemotePathOf(file.localPath));
        }
    }
    // The entries the run would add, one file at a time: AddChangedFile decides each alone.
    bool announced = false;
    for (const PlannedFile& file : plan.files) {
        if (file.action != PlannedFile::Action::Send)
            continue;
        QStringList entry;
        AddChangedFile(entry, ExcludedExtensions, ForgottenFiles, WWWDir,
                       plan.RemotePathOf(file.localPath));
        for (const QString& text : entry)
            say("What's new would gain: " + text);
        announced = announced || !entry.isEmpty();
    }
    const QString pagePath = WWWDir + WhatsNew + (WhatsNew.endsWith('/') ? "" : "/") + "whatsnew.html";
    if (announced)
        say("Would publish the what's-new page ==>> " + pagePath);
    else if (pageUnpublished)
        say("Would publish the what's-new page an earlier run did not ==>> " + pagePath);
    say(QString("Dry run: %1 to upload, %2 unchanged, %3 skipped; nothing was sent or changed")
            .arg(plan.FilesToSend())
            .arg(plan.unchanged)
            .arg(skipped));
}
