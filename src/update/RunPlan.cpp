/*
 * Works out what a run would do before anything is sent. ScanAndPlan lists the start directory's
 * tree, then Decide settles each file in the order listed: skipped with a reason, unchanged, or to
 * be sent with its time text and size. The counts, the remote directories and the page entries are
 * all derived from that finished plan.
 */
#include "update/RunPlan.h"

#include "ftp/FtpCommandText.h"
#include "shell/modTolvane.h"
#include "update/PageStore.h"
#include "update/PathMapping.h"
#include "update/UpdateFiles.h"
#include "update/WhatsNew.h"
#include "update/frmSchijf.h"

#include <QFileInfo>

namespace {

PlannedFile Skipped(PlannedFile file, const QString& reason)
{
    file.action = PlannedFile::Action::Skip;
    file.reason = reason;
    return file;
}

PlannedFile Decide(const QString& listed, const QString& dataPad, PageStore* store,
                   bool everything)
{
    PlannedFile file;
    file.listed = listed;
    file.localPath = PathMapping::RebaseOnDataPad(listed, dataPad);
    if (file.localPath.isEmpty())
        return Skipped(file, "Skipped, not below the data path " + dataPad + ": " + listed);
    if (!FitsInOneCommandLine(file.localPath))
        return Skipped(file, "Skipped, the name holds a line break or NUL: " + file.localPath);

    // The store is consulted only when there is one and not everything is wanted, so a null store
    // is never dereferenced.
    const Outcome<ChangeCheck> check = everything || !store
                                           ? PageStore::AsChanged(file.localPath)
                                           : store->HasChanged(file.localPath);
    if (!check)
        return Skipped(file, "Cannot check " + file.localPath + ": " + check.Reason());
    // No action is set on this path: the file keeps the one PlannedFile starts with, so changing
    // that default changes how unchanged files are counted.
    if (check->result == ChangeCheck::Unchanged)
        return file;
    file.action = PlannedFile::Action::Send;
    file.timeText = check->timeText;
    file.sizeBytes = QFileInfo(file.localPath).size();
    return file;
}

} // namespace

QString PlannedFile::RemotePath() const
{
    // A file that could not be rebased has no local path, so the listed name is all there is to
    // show.
    if (localPath.isEmpty())
        return listed;
    return action == Action::Skip ? localPath : PathMapping::RemotePath(localPath);
}

QStringList RunPlan::RemoteDirectories() const
{
    // Parents come before children, since MKD needs the parent to exist: a start directory
    // "/srv/www" puts "srv" and "srv/www" ahead of the scanned directories.
    QStringList remote = RemoteAncestors(PathMapping::RemotePath(startDir));
    for (const QString& dir : directories)
        remote << PathMapping::RemotePath(dir);
    return remote;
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

bool RunPlan::AnySkipped() const
{
    for (const PlannedFile& file : files)
        if (file.action == PlannedFile::Action::Skip)
            return true;
    return false;
}

RunPlan ScanAndPlan(modTolvane& app, PageStore* store, bool everything)
{
    RunPlan plan;
    plan.startDir = app.StartDir;
    plan.dataPad = app.settings.DataPad.value_or(QString());
    // RebaseOnDataPad joins the rest of a path straight onto this prefix, so it must end in a
    // slash. An empty setting becomes "/", which leaves absolute paths as they are.
    if (!plan.dataPad.endsWith('/'))
        plan.dataPad += '/';

    QStringList listedFiles;
    {
        // The scanner lives only in this block; its two lists are moved out before it is
        // destroyed.
        frmSchijf schijf(app);
        schijf.ScanTree(app.StartDir);
        plan.directories = std::move(schijf.List1);
        listedFiles = std::move(schijf.List2);
    }
    plan.files.reserve(listedFiles.size());
    for (const QString& listed : listedFiles)
        plan.files.push_back(Decide(listed, plan.dataPad, store, everything));
    return plan;
}

QStringList PageEntries(const RunPlan& plan, const QStringList& ExcludedExtensions,
                        const QStringList& ForgottenFiles, const QString& WWWDir)
{
    QStringList entries;
    // Entries go through the same AddChangedFile that a real run calls after a successful upload,
    // so both apply the same exclusion and forget lists.
    for (const PlannedFile& file : plan.files)
        if (file.action == PlannedFile::Action::Send)
            AddChangedFile(entries, ExcludedExtensions, ForgottenFiles, WWWDir, file.RemotePath());
    return entries;
}
