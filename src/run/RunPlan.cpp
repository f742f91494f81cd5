#include "run/RunPlan.h"

#include "ftp/FtpCommandText.h"
#include "settings/AppContext.h"
#include "run/ChangeStore.h"
#include "run/PathMapping.h"
#include "run/SiteFile.h"
#include "run/UpdateRun.h"
#include "run/TreeScan.h"

#include <QFileInfo>
#include <QSet>

namespace {

PlannedFile Skipped(PlannedFile file, const QString& reason)
{
    file.action = PlannedFile::Action::Skip;
    file.reason = reason;
    return file;
}

PlannedFile Decide(const RunPlan& plan, const QString& listed, ChangeStore* store, bool everything)
{
    PlannedFile file;
    file.listed = listed;
    file.localPath = PathMapping::RebaseOnDataPad(listed, plan.dataPad);
    if (file.localPath.isEmpty())
        return Skipped(file, "Skipped, not below the data path " + plan.dataPad + ": " + listed);
    if (!FitsInOneCommandLine(file.localPath))
        return Skipped(file, "Skipped, the name holds a line break or NUL: " + file.localPath);
    if (PathMapping::HoldsBackslash(file.localPath))
        return Skipped(file, "Skipped, the name holds a backslash: " + file.localPath);
    if (plan.RemotePathOf(file.localPath).isEmpty())
        return Skipped(file,
                       "Skipped, not below the data path " + plan.dataPad + ": " + file.localPath);

    const Outcome<ChangeCheck> check = everything || !store
                                           ? ChangeStore::AsChanged(file.localPath)
                                           : store->HasChanged(file.localPath);
    if (!check)
        return Skipped(file, "Cannot check " + file.localPath + ": " + check.Reason());
    if (check->result == ChangeCheck::Unchanged)
        return file;
    file.action = PlannedFile::Action::Send;
    file.timeText = check->timeText;
    file.sizeBytes = QFileInfo(file.localPath).size();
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
    if (directories.isEmpty() && files.empty())
        return out;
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
        out.push_back({remoteRoot, {}});
    }
    for (const QString& dir : directories) {
        if (PathMapping::HoldsBackslash(dir)) {
            out.push_back(holdsBackslash(dir));
            continue;
        }
        const QString path = RemotePathOf(dir);
        if (path.isEmpty())
            out.push_back({path, "Directory skipped, not below the data path " + dataPad + ": " + dir});
        else
            out.push_back({path, {}});
    }
    for (PlannedDirectory& dir : out)
        if (dir.reason.isEmpty() && !FitsInOneCommandLine(dir.remotePath))
            dir.reason = "Directory skipped, its name holds a line break: " + dir.remotePath;
    return out;
}

int RunPlan::FilesToSend() const
{
    int n = 0;
    for (const PlannedFile& file : files)
        n += file.action == PlannedFile::Action::Send;
    return n;
}

qint64 RunPlan::BytesToSend() const
{
    qint64 n = 0;
    for (const PlannedFile& file : files)
        if (file.action == PlannedFile::Action::Send)
            n += file.sizeBytes;
    return n;
}

RunPlan ScanAndPlan(AppContext& app, ChangeStore* store, bool everything)
{
    RunPlan plan;
    plan.startDir = app.StartDir;
    plan.dataPad = app.settings.DataPad.value_or(QString());
    if (!plan.dataPad.endsWith('/'))
        plan.dataPad += '/';
    plan.remoteRootSet = app.extensions.run.remoteRootSet;
    plan.remoteRoot = app.extensions.run.remoteRoot;

    plan.siteRoot = ResolvedSiteRoot(plan.dataPad);

    QStringList listedFiles;
    QSet<QString> linkedFiles;
    {
        TreeScan scan(app);
        scan.ScanTree(app.StartDir);
        plan.directories = std::move(scan.directories);
        listedFiles = std::move(scan.files);
        plan.notListed = std::move(scan.Failures);
        plan.skippedLinks = std::move(scan.SkippedLinks);
        linkedFiles = QSet<QString>(scan.LinkedFiles.begin(), scan.LinkedFiles.end());
    }
    for (const QString& listed : listedFiles) {
        PlannedFile file = Decide(plan, listed, store, everything);
        file.viaLink = linkedFiles.contains(listed);
        if (file.action == PlannedFile::Action::Unchanged) {
            ++plan.unchanged;
            plan.unchangedAtEnd = true;
        } else {
            plan.files.push_back(std::move(file));
            plan.unchangedAtEnd = false;
        }
    }
    return plan;
}
