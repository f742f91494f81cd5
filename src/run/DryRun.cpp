// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/DryRun.h"

#include "run/WhatsNew.h"

namespace {

// The deletions come last, as in the run, and only a run without any failure makes them.
void DescribeDeletions(const RunPlan& plan, const std::function<void(const QString&)>& say)
{
    const DeletionPlan& deletions = plan.deletions;
    if (!plan.deleteRemoved)
        return;
    // The reason for withholding stands in place of all the lines below, the held-back files
    // included.
    if (!deletions.withheld.isEmpty()) {
        say("Would delete nothing on the server: " + deletions.withheld);
        return;
    }
    // Only what a real run would delete is "Would delete:"; what it holds back says why.
    if (const QString elsewhere = ElsewhereLine(deletions.elsewhere); !elsewhere.isEmpty())
        say(elsewhere);
    for (const OccupiedPlace& kept : deletions.occupied)
        say(OccupiedLine(kept));
    // Files are named before directories, since a directory may become empty only through the
    // deletions listed ahead of it.
    for (const PlannedDeletion& file : deletions.files)
        say("Would delete: " + file.remotePath);
    for (const QString& dir : deletions.directories)
        say("Would remove the directory, if the server finds it empty: " + dir);
}

// Only a dry run names what the ignore file kept out: a real run leaves it unmentioned.
void DescribeIgnored(const RunPlan& plan, const std::function<void(const QString&)>& say)
{
    for (const QString& path : plan.ignored)
        say("Ignored: " + path);
}

// The text brings its own leading comma, so the summary reads on unbroken when nothing was
// ignored: three paths give ", 3 ignored", none give an empty string.
QString IgnoredCount(const RunPlan& plan)
{
    return plan.ignored.isEmpty() ? QString() : QString(", %1 ignored").arg(plan.ignored.size());
}

} // namespace

void DescribePlan(const RunPlan& plan, const QString& WWWDir, const QString& WhatsNew,
                  const QStringList& ExcludedExtensions, const QStringList& ForgottenFiles,
                  bool pageUnpublished, const std::function<void(const QString&)>& say,
                  const std::optional<QSet<QString>>& knownDirectories)
{
    if (!WWWDir.isEmpty() && !knownDirectories)
        say("Would change to " + WWWDir);
    if (plan.replaceSafe && plan.NeedsServer())
        say("Would upload each file to a temporary name beside it and rename it over the old "
            "one (Replace=safe), files other than HTML pages first");
    // A directory that carries a reason gets that reason as its line, even if it is among the
    // known directories; only one without a reason is checked against them.
    for (const PlannedDirectory& dir : plan.Directories()) {
        if (!dir.reason.isEmpty())
            say(dir.reason);
        else if (!knownDirectories || !knownDirectories->contains(dir.remotePath))
            say("Would create directory: " + dir.remotePath);
    }
    DescribeIgnored(plan, say);
    // The links count in the total without a second line here: 2 skipped links and 1 skipped file
    // make 3.
    int skipped = int(plan.skippedLinks.size()); // their lines came with the scan
    for (const PlannedFile& file : plan.files) {
        if (file.action == PlannedFile::Action::Skip) {
            ++skipped;
            say(file.reason);
        } else if (file.action == PlannedFile::Action::Send) {
            say("Would upload: " + file.localPath + " ==>> " + plan.RemotePathOf(file.localPath));
        } else if (file.action == PlannedFile::Action::SameContent) {
            say("Unchanged content, only its new time would be recorded: " + file.localPath);
        }
    }
    // The entries the run would add, one file at a time: AddChangedFile decides each alone.
    bool announced = false;
    // A second pass over the same files, so that the page's entries follow all the upload lines
    // instead of being mixed in with them. Only files to be sent can give an entry; one with
    // unchanged content cannot.
    for (const PlannedFile& file : plan.files) {
        if (file.action != PlannedFile::Action::Send)
            continue;
        // The list is new for each file, so what it holds after the call belongs to this file
        // alone and no entry is printed twice.
        QStringList entry;
        AddChangedFile(entry, ExcludedExtensions, ForgottenFiles, WWWDir,
                       plan.RemotePathOf(file.localPath));
        for (const QString& text : entry)
            say("What's new would gain: " + text);
        // Stays true once one file has given an entry, whatever the later files do.
        announced = announced || !entry.isEmpty();
    }
    // Only the slash before the file name is supplied when missing; WWWDir and WhatsNew are joined
    // as they stand. "/www" and "/news" give "/www/news/whatsnew.html", and so does "/news/".
    const QString pagePath =
        WWWDir + WhatsNew + (WhatsNew.endsWith('/') ? "" : "/") + "whatsnew.html";
    // New entries are tested first, so the page is named once even when an earlier run left it
    // unpublished too.
    if (announced)
        say("Would publish the what's-new page ==>> " + pagePath);
    else if (pageUnpublished)
        say("Would publish the what's-new page an earlier run did not ==>> " + pagePath);
    DescribeDeletions(plan, say);
    // Counts files only, not directories, and is 0 when the deletions are withheld, even if the
    // plan lists some. The total thus agrees with the "Would delete:" lines above.
    const int deletions = plan.deletions.withheld.isEmpty() ? int(plan.deletions.files.size()) : 0;
    // Each arg fills the lowest number still open, so the calls must keep the order of the text.
    // The last two may be empty: 2 files to send, 10 unchanged and 1 skipped give "Dry run: 2 to
    // upload, 10 unchanged, 1 skipped; nothing was sent or changed".
    say(QString("Dry run: %1 to upload, %2 unchanged, %3 skipped%4%5; nothing was sent or changed")
            .arg(plan.FilesToSend())
            .arg(plan.unchanged)
            .arg(skipped)
            .arg(IgnoredCount(plan))
            .arg(deletions > 0 ? QString(", %1 to delete").arg(deletions) : QString()));
}

void DescribeCatchUp(const RunPlan& plan, const std::function<void(const QString&)>& say)
{
    int recorded = 0;
    int skipped = 0;
    DescribeIgnored(plan, say);
    for (const PlannedFile& file : plan.files) {
        if (file.action == PlannedFile::Action::Skip) {
            ++skipped;
            say(file.reason);
        } else {
            // Whatever is not skipped is recorded, so files to send and files of unchanged content
            // count alike here.
            ++recorded;
            say("Would record as published: " + file.localPath);
        }
    }
    int forgotten = 0;
    // Without DeleteRemoved, or with the deletions withheld, the count stays 0 and the summary
    // leaves the phrase out.
    if (plan.deleteRemoved && plan.deletions.withheld.isEmpty())
        for (const QString& localPath : GoneFiles(plan.deletions)) {
            ++forgotten;
            say("Would forget, as it is gone: " + localPath);
        }
    say(QString("Dry run of --catch-up: %1 to record as published, %2 skipped%3%4; nothing was "
                "sent or changed")
            .arg(recorded)
            .arg(skipped)
            .arg(IgnoredCount(plan))
            .arg(forgotten > 0 ? QString(", %1 to forget").arg(forgotten) : QString()));
}
