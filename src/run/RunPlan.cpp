// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RunPlan.h"

#include "base/ActivityLog.h"
#include "base/DateTimeText.h"
#include "base/LocalFile.h"
#include "base/LocalZone.h"
#include "ftp/FtpCommandText.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/IgnoreFile.h"
#include "run/SafeReplace.h"
#include "run/PathMapping.h"
#include "run/RemotePlaces.h"
#include "run/RunSite.h"
#include "run/SiteFile.h"
#include "run/UpdateRun.h"
#include "run/TreeScan.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace {

// Takes the file by value, so whatever Decide has already filled in, such as the listed path and
// viaLink, travels with the skipped entry. The reason is the complete line that UpdateRun::Skip
// later logs as a failure.
PlannedFile Skipped(PlannedFile file, const QString& reason)
{
    file.action = PlannedFile::Action::Skip;
    file.reason = reason;
    return file;
}

// Compare=content: a changed file whose size and hash are the recorded ones. Only files the
// time check found changed get here, so an untouched tree costs no hashing at all.
// A file modified no earlier than the moment it was hashed may change again without a new
// time: it is racy, and the next run looks at it again.
bool SameAsRecorded(PlannedFile& file, ContentHashes& hashes)
{
    // A failed lookup and a file with no recorded content both answer false: the file then counts
    // as changed and is sent, so doubt costs an upload and never hides a change.
    const Outcome<std::optional<FileContent>> recorded = hashes.Lookup(file.localPath);
    if (!recorded || !*recorded)
        return false;
    // Read before the hashing starts, so that a write during it also counts as racy. With a start
    // of 1000, an mtime of 1000 or 1005 is racy and one of 999 is not.
    const qint64 hashBeganNs = FileClockNowNs();
    const Outcome<FileContent> now = HashFile(file.localPath, (*recorded)->sizeBytes, file.viaLink);
    if (!now || now->hash.isEmpty() || !(*now == **recorded))
        return false;
    // RecordSameContent writes its rows from this stamp and hash, so they must be those of the
    // version compared here, not what the scan saw earlier.
    file.content = *now;
    file.racy = now->stamp.mtimeNs >= hashBeganNs;
    return true;
}

// Tests run from cheap to costly: the path checks first, then the store, and the hash only for a
// file the store calls changed. The first test that settles the file returns; one that passes them
// all is sent.
PlannedFile Decide(const RunPlan& plan, const QString& listed, const ScanStamp& seen,
                   ChangeStore* store, bool everything, bool viaLink, ContentHashes* hashes)
{
    PlannedFile file;
    file.listed = listed;
    file.viaLink = viaLink;
    file.localPath = PathMapping::RebaseOnDataPad(listed, plan.dataPad);
    // The rebased path is empty here, so the line has to name the path as the scan listed it.
    if (file.localPath.isEmpty())
        return Skipped(file, "Skipped, not below the data path " + plan.dataPad + ": " + listed);
    // An FTP command ends at its line break, so a name holding one would be cut there and its rest
    // read as another command.
    if (!FitsInOneCommandLine(file.localPath))
        return Skipped(file, "Skipped, the name holds a line break or NUL: " + file.localPath);
    if (PathMapping::HoldsBackslash(file.localPath))
        return Skipped(file, "Skipped, the name holds a backslash: " + file.localPath);
    if (plan.RemotePathOf(file.localPath).isEmpty())
        return Skipped(file,
                       "Skipped, not below the data path " + plan.dataPad + ": " + file.localPath);

    // With everything set the store is not asked even when there is one. AsChanged still yields
    // the time text and seconds that the entry needs below.
    const Outcome<ChangeCheck> check = everything || !store
                                           ? ChangeStore::AsChanged(file.localPath, seen)
                                           : store->HasChanged(file.localPath, seen);
    if (!check)
        return Skipped(file, "Cannot check " + file.localPath + ": " + check.Reason());
    if (check->result == ChangeCheck::Unchanged)
        return file;
    file.timeText = check->timeText;
    file.timeSeconds = check->seconds;
    // A run told to send everything leaves out the comparison too; otherwise files with recorded
    // content would drop out of it.
    if (hashes && !everything && SameAsRecorded(file, *hashes)) {
        file.action = PlannedFile::Action::SameContent;
        file.sizeBytes = file.content.sizeBytes;
        return file;
    }
    // The page is written every run: a site file at its place would be overwritten by it, and
    // a later deletion of the file would take the page.
    if (const QString remote = plan.RemotePathOf(file.localPath);
        SamePlaceOnServer(remote, plan.pagePath))
        return Skipped(file, "Skipped, the what's-new page is published at this place: " + remote);
    file.action = PlannedFile::Action::Send;
    // The size feeds BytesToSend. The scan's own figure is used when it has one, and the file
    // system is asked again only when it has not.
    file.sizeBytes = seen.Known() ? seen.sizeBytes : QFileInfo(file.localPath).size();
    return file;
}

} // namespace

QString RunPlan::RemotePathOf(const QString& localPath) const
{
    return remoteRootSet ? PathMapping::RemoteRootPath(localPath, dataPad, remoteRoot)
                         : PathMapping::RemotePath(localPath);
}

std::vector<PlannedDirectory> RunPlan::Directories() const
{
    std::vector<PlannedDirectory> out;
    // An unchanged file has no entry in files, so a site without subdirectories in which nothing
    // changed gives no MKD either, not even for its start directory.
    if (directories.isEmpty() && files.empty())
        return out;
    // The remote path stays empty and the reason is set, so the last loop below passes over the
    // entry and this reason is kept.
    const auto holdsBackslash = [](const QString& dir) {
        return PlannedDirectory{{}, "Directory skipped, its name holds a backslash: " + dir};
    };
    if (!remoteRootSet) {
        if (PathMapping::HoldsBackslash(startDir))
            out.push_back(holdsBackslash(startDir));
        else
            for (const QString& dir : RemoteAncestors(PathMapping::RemotePath(startDir)))
                out.push_back({dir, {}});
    } else if (remoteRoot != "/") {
        // A RemoteRoot of "/" never gets here: the server's root exists already and needs no MKD.
        out.push_back({remoteRoot, {}});
    }
    for (const QString& dir : directories) {
        if (PathMapping::HoldsBackslash(dir)) {
            out.push_back(holdsBackslash(dir));
            continue;
        }
        const QString path = RemotePathOf(dir);
        if (path.isEmpty())
            out.push_back(
                {path, "Directory skipped, not below the data path " + dataPad + ": " + dir});
        else
            out.push_back({path, {}});
    }
    // Checked in one pass at the end so that the ancestors and RemoteRoot are covered as well as
    // the listed directories. An entry that already has a reason keeps it.
    for (PlannedDirectory& dir : out)
        if (dir.reason.isEmpty() && !FitsInOneCommandLine(dir.remotePath))
            dir.reason = "Directory skipped, its name holds a line break: " + dir.remotePath;
    return out;
}

// Counts afresh on each call, adding 1 for each entry whose action is Send. NeedsServer calls it
// too, so every such question walks the whole plan.
int RunPlan::FilesToSend() const
{
    int n = 0;
    for (qsizetype i = 0; i < files.size(); ++i)
        n += files.ActionAt(i) == PlannedFile::Action::Send;
    return n;
}

// Skipped and SameContent entries add nothing: entries of 100 bytes to send, 50 with the same
// content and 200 to send give 300.
qint64 RunPlan::BytesToSend() const
{
    qint64 n = 0;
    for (qsizetype i = 0; i < files.size(); ++i)
        if (files.ActionAt(i) == PlannedFile::Action::Send)
            n += files.SizeAt(i);
    return n;
}

int RunPlan::SameContentCount() const
{
    int n = 0;
    for (qsizetype i = 0; i < files.size(); ++i)
        n += files.ActionAt(i) == PlannedFile::Action::SameContent;
    return n;
}

namespace {

// Gathers what the decision needs and leaves the decision itself to the PlanDeletions that takes
// one argument. If the store cannot give its files or their places, withheld says why and no
// deletion is planned.
void PlanDeletions(RunPlan& plan, ChangeStore& store, const QSet<QString>& listed,
                   const QStringList& unreadable, const SiteIgnore& ignore)
{
    const Outcome<QStringList> recorded = store.RecordedFiles();
    if (!recorded) {
        plan.deletions.withheld = "the store's files cannot be read: " + recorded.Reason();
        return;
    }
    RemovedFilesInput input;
    input.recorded = *recorded;
    input.listed = listed;
    input.dataPad = plan.dataPad;
    input.unreadableDirectories = unreadable;
    // ScanAndPlan has added the ignore file's problems to notListed by now, so one of those makes
    // the scan incomplete just as an unlisted directory does.
    input.scanComplete = plan.notListed.isEmpty();
    input.isGone = LocalPathGone;
    input.isIgnored = [&ignore](const QString& local) {
        return ignore.IgnoresWithDirectories(local);
    };
    const Outcome<QHash<QString, UploadPlace>> places = RecordedUploadPlaces(store.Database());
    if (!places) {
        plan.deletions.withheld =
            "the store's places of uploads cannot be read: " + places.Reason();
        return;
    }
    // This function and isIgnored hold references to locals and parameters, so input must not be
    // kept beyond the call below.
    input.placeOf = [&places](const QString& local) -> std::optional<UploadPlace> {
        const auto found = places->find(local);
        if (found == places->end())
            return std::nullopt;
        return *found;
    };
    input.destination = plan.destination;
    input.pagePath = plan.pagePath;
    // Collected as remote paths because deletions concern places on the server: a recorded file
    // may be gone locally while another is about to be sent to the same place.
    for (qsizetype i = 0; i < plan.files.size(); ++i)
        if (plan.files.ActionAt(i) == PlannedFile::Action::Send)
            input.sentTo << plan.RemotePathOf(plan.files.At(i).localPath);
    plan.deletions = PlanDeletions(input);
}

} // namespace

namespace {

// What a plan takes from the settings, before the tree is scanned.
RunPlan PlanOfSettings(const RunSite& site, bool withStore)
{
    const Settings& settings = site.settings;
    RunPlan plan;
    plan.compareContent = site.run.compareContent;
    plan.replaceSafe = site.run.replaceSafe;
    // Without a store there is no record of earlier uploads to compare with, and ScanAndPlan
    // dereferences the store whenever this flag is set.
    plan.deleteRemoved = site.run.deleteRemoved && withStore;
    plan.startDir = site.startDir;
    plan.dataPad = settings.DataPad.value_or(QString());
    // The slash closes the last directory name: "/home/u/site/" is no prefix of
    // "/home/u/site2/a.html", while "/home/u/site" would be. An empty DataPad becomes "/".
    if (!plan.dataPad.endsWith('/'))
        plan.dataPad += '/';
    plan.remoteRootSet = site.run.remoteRootSet;
    plan.remoteRoot = site.run.remoteRoot;
    plan.destination = UploadDestination(settings.UserName.value_or(QString()),
                                         settings.FTPHost.value_or(QString()));
    plan.pagePath = WhatsNewRemotePath(settings.WWWDir.value_or(QString()),
                                       settings.WhatsNew.value_or(QString()));
    plan.siteRoot = ResolvedSiteRoot(plan.dataPad);
    return plan;
}

// The files the scan listed, with what it found of each.
struct ListedSite {
    // Runs in step with stamps: the stamp at index i belongs to the path at index i, so neither
    // may be reordered or filtered alone.
    CompactPaths files;
    std::vector<ScanStamp> stamps;
    QSet<QString> linkedFiles;
    QStringList unreadable;
};

// Scans the tree below the start directory; the directories and what the scan could not
// list or follow go into the plan.
ListedSite ScanSite(const RunSite& site, ActivityLog& log, const SiteIgnore& ignore, RunPlan& plan)
{
    ListedSite listed;
    TreeScan scan(site.settings, site.run, log);
    scan.ignore = [&ignore](const QString& path, bool isDirectory) {
        return ignore.Ignores(path, isDirectory);
    };
    // The scan writes straight into this list through the pointer, so it has to be set before
    // ScanTree, and listed has to outlive the scan.
    scan.compactFiles = &listed.files;
    scan.ScanTree(site.startDir);
    plan.directories = std::move(scan.directories);
    listed.stamps = std::move(scan.stamps);
    plan.notListed = std::move(scan.Failures);
    plan.skippedLinks = std::move(scan.SkippedLinks);
    listed.linkedFiles = QSet<QString>(scan.LinkedFiles.begin(), scan.LinkedFiles.end());
    listed.unreadable = std::move(scan.unreadableDirectories);
    plan.ignored = std::move(scan.Ignored);
    return listed;
}

// Decides every listed file against the store; gives the local paths of them all, for the
// deletions.
QSet<QString> DecideEveryFile(RunPlan& plan, ListedSite& listed, ChangeStore* store,
                              bool everything)
{
    // Stays empty without a store or without Compare=content; Decide then gets a null pointer and
    // goes by the time check alone.
    std::optional<ContentHashes> hashes;
    if (plan.compareContent && store)
        hashes.emplace(store->Database());
    QSet<QString> listedLocal;
    for (qsizetype i = 0; i < listed.files.size(); ++i) {
        const QString path = listed.files.At(i);
        const bool viaLink = listed.linkedFiles.contains(path);
        PlannedFile file = Decide(plan, path, listed.stamps.at(std::size_t(i)), store, everything,
                                  viaLink, hashes ? &*hashes : nullptr);
        file.viaLink = viaLink;
        // A file outside the data path has no local path and goes in under its scanned one.
        // Skipped files are included, since a file that is present must not look removed.
        if (plan.deleteRemoved)
            listedLocal.insert(file.localPath.isEmpty() ? path : file.localPath);
        // For an unchanged, a sent and another unchanged file, unchanged ends at 2, files holds
        // one entry and unchangedAtEnd is true. Had the last been SameContent, it would have an
        // entry of its own and the flag would be false.
        if (file.action == PlannedFile::Action::Unchanged) {
            ++plan.unchanged;
            plan.unchangedAtEnd = true;
        } else {
            // A SameContent file counts as unchanged yet keeps its entry, because
            // RecordSameContent still has to store its new time.
            plan.unchanged += file.action == PlannedFile::Action::SameContent;
            plan.files.Add(i, file);
            plan.unchangedAtEnd = false;
        }
    }
    // The entries point into the scan's list rather than each holding its paths.
    plan.files.SetPaths(std::move(listed.files), plan.dataPad);
    return listedLocal;
}

} // namespace

RunPlan ScanAndPlan(const RunSite& site, ActivityLog& log, ChangeStore* store, bool everything)
{
    RunPlan plan = PlanOfSettings(site, store != nullptr);
    ReadLocalZoneOnce();
    // Checked before the run began; a file changed since then is a failure of the scan, so
    // that nothing is deleted on its account.
    const SiteIgnore ignore = LoadSiteIgnore(plan.dataPad);
    // Assigns notListed outright, so the ignore file's problems can only be added after it.
    ListedSite listed = ScanSite(site, log, ignore, plan);
    // Kept as shown: they are said again on standard error and in the problems' list.
    for (const QString& problem : ignore.problems)
        plan.notListed << log.Line(problem);
    const QSet<QString> listedLocal = DecideEveryFile(plan, listed, store, everything);
    // Has to follow DecideEveryFile, which gives files the paths this test reads.
    if (plan.replaceSafe)
        plan.files.PutFirst([](const PlannedFile& file) {
            return !IsHtmlPage(file.localPath.isEmpty() ? file.listed : file.localPath);
        });
    // Comes last because it reads the finished notListed and the actions of all entries.
    if (plan.deleteRemoved)
        PlanDeletions(plan, *store, listedLocal, listed.unreadable, ignore);
    return plan;
}

Outcome<> RecordSameContent(const RunPlan& plan, ChangeStore& store)
{
    // With nothing to record, no transaction is opened.
    if (plan.SameContentCount() == 0)
        return {};
    ContentHashes hashes(store.Database());
    return store.WriteTogether([&]() -> Outcome<> {
        for (const PlannedFile& file : plan.files) {
            if (file.action != PlannedFile::Action::SameContent)
                continue;
            // The time of the version hashed, as an upload records the version it opened.
            const QString timeText =
                DateTimeText::Rerender(DateTimeText::General(file.content.stamp.Seconds()));
            // The first row that fails ends the function with its reason, and WriteTogether then
            // keeps none of the rows before it.
            if (const Outcome<> row = store.RecordUpload(
                    file.localPath, timeText, file.content.stamp, file.racy, std::nullopt);
                !row)
                return row;
            // Gets the same time text as the upload row, so that both rows speak of one version of
            // the file.
            if (const Outcome<> content = hashes.Record(file.localPath, timeText, file.content);
                !content)
                return content;
        }
        return {};
    });
}
