// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RunSummary.h"

RunSummary SummarizeRun(const UpdateRunResult& result)
{
    RunSummary summary;
    summary.unchanged = result.unchanged;
    summary.skipped = result.skipped;
    summary.cancelled = result.cancelled;
    summary.connectionLost = result.connectionLost;
    summary.notRecorded = int(result.notRecorded.size());
    for (const FileResult& file : result.files) {
        if (file.outcome)
            ++summary.uploaded;
        else if (file.skipped)
            ++summary.skipped;
        else
            ++summary.failed;
    }
    summary.failed += int(result.notListed.size());
    if (result.page == UpdateRunResult::Page::Published)
        ++summary.uploaded;
    else if (result.page == UpdateRunResult::Page::Failed)
        ++summary.failed;
    summary.deleted = result.DeletedCount();
    summary.failed += int(result.deletions.size()) - summary.deleted;
    return summary;
}

std::vector<RunProblem> RunProblems(const UpdateRunResult& result)
{
    using Kind = RunProblem::Kind;
    std::vector<RunProblem> problems;
    for (const QString& line : result.notListed)
        problems.push_back({Kind::NotListed, line, {}});
    for (const FileResult& file : result.files)
        if (!file.outcome)
            problems.push_back(
                {file.skipped ? Kind::Skipped : Kind::Failed, file.path, file.outcome.Reason()});
    for (const FileResult& file : result.notRecorded)
        problems.push_back({Kind::NotRecorded, file.path, file.outcome.Reason()});
    if (result.page == UpdateRunResult::Page::Failed)
        problems.push_back({Kind::PageNotPublished, {}, {}});
    for (const FileResult& file : result.deletions)
        if (!file.outcome)
            problems.push_back({Kind::NotDeleted, file.path, file.outcome.Reason()});
    return problems;
}
