// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/CatchUp.h"

#include "base/DateTimeText.h"
#include "base/LocalFile.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"

namespace {

// The file as it is now: its stamp, and its content under Compare=content.
Outcome<FileContent> LookAt(const PlannedFile& file, bool withContent)
{
    if (withContent)
        return HashFile(file.localPath, -1, file.viaLink);
    Outcome<OpenedFile> opened = OpenLocalFile(file.localPath, file.viaLink);
    if (!opened)
        return Failure{opened.Reason()};
    FileContent content;
    content.sizeBytes = opened->stamp.sizeBytes;
    content.stamp = opened->stamp;
    return content;
}

} // namespace

CatchUpResult CatchUp(const RunPlan& plan, ChangeStore& store,
                      const std::function<void(const QString&)>& say)
{
    CatchUpResult result;
    ContentHashes hashes(store.Database());
    int recorded = 0;
    // One transaction for the whole site: a large site is adopted in one commit, and a store
    // that fails halfway is left as it was.
    const Outcome<> written = store.WriteTogether([&]() -> Outcome<> {
        for (const PlannedFile& file : plan.files) {
            if (file.action == PlannedFile::Action::Skip) {
                result.failures << file.reason;
                continue;
            }
            // Recorded as an upload records the version it sent: a file modified no earlier
            // than it was looked at is looked at again by the next run.
            const qint64 lookedAtNs = FileClockNowNs();
            const Outcome<FileContent> now = LookAt(file, plan.compareContent);
            if (!now) {
                result.failures << "Cannot read " + file.localPath + ": " + now.Reason();
                continue;
            }
            const QString timeText =
                DateTimeText::Rerender(DateTimeText::General(now->stamp.Seconds()));
            if (const Outcome<> row = store.RecordUpload(
                    file.localPath, timeText, now->stamp, now->stamp.mtimeNs >= lookedAtNs,
                    std::nullopt, UploadPlace{plan.destination, plan.RemotePathOf(file.localPath)});
                !row)
                return row;
            if (plan.compareContent)
                if (const Outcome<> kept = hashes.Record(file.localPath, timeText, *now); !kept)
                    return kept;
            ++recorded;
        }
        if (plan.deleteRemoved && plan.deletions.withheld.isEmpty())
            for (const QString& localPath : GoneFiles(plan.deletions)) {
                if (const Outcome<> gone = store.ForgetBeforeUpload(localPath); !gone)
                    return gone;
                if (const Outcome<> gone = hashes.Forget(localPath); !gone)
                    return gone;
                say("Forgotten, as it is gone: " + localPath);
                ++result.forgotten;
            }
        return {};
    });
    if (!written) {
        result.forgotten = 0;
        result.failures << "Nothing recorded, the store cannot be written: " + written.Reason();
        return result;
    }
    for (const QString& line : result.failures)
        say(line);
    result.recorded = recorded;
    return result;
}
