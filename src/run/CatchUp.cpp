#include "run/CatchUp.h"

#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"

CatchUpResult CatchUp(const RunPlan& plan, ChangeStore& store,
                      const std::function<void(const QString&)>& say)
{
    CatchUpResult result;
    ContentHashes hashes(store);
    QStringList recordedPaths;
    // One transaction for the whole site: a large site is adopted in one commit, and a store
    // that fails halfway is left as it was.
    const Outcome<> written = store.WriteTogether([&]() -> Outcome<> {
        for (const PlannedFile& file : plan.files) {
            if (file.action == PlannedFile::Action::Skip) {
                result.failures << file.reason;
                continue;
            }
            if (plan.compareContent) {
                const Outcome<FileContent> content = HashFile(file.localPath);
                if (!content) {
                    result.failures << "Cannot read " + file.localPath + ": " + content.Reason();
                    continue;
                }
                if (const Outcome<> kept = hashes.Record(file.localPath, file.timeText, *content);
                    !kept)
                    return kept;
            }
            if (const Outcome<> row = store.RecordChange(file.localPath, file.timeText); !row)
                return row;
            recordedPaths << file.localPath;
        }
        if (plan.deleteRemoved && plan.deletions.withheld.isEmpty())
            for (const PlannedDeletion& file : plan.deletions.files) {
                if (const Outcome<> gone = store.Forget(file.localPath); !gone)
                    return gone;
                if (const Outcome<> gone = hashes.Forget(file.localPath); !gone)
                    return gone;
                say("Forgotten, as it is gone: " + file.localPath);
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
    result.recorded = int(recordedPaths.size());
    return result;
}
