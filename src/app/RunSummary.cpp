// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RunSummary.h"

// One rule for both faces: failed counts every file the run meant to upload and did not,
// whatever kept it back (the server's refusal, a name the server cannot take, a file that
// cannot be read), and the exit status of --send follows it; skipped counts only the links
// that lead out of the site, which the run never meant to send.
RunSummary SummarizeRun(const UpdateRunResult& result)
{
    RunSummary summary;
    summary.uploaded = result.UploadCount();
    summary.failed = result.FailureCount();
    summary.skipped = result.skipped;
    summary.unchanged = result.unchanged;
    summary.notRecorded = int(result.notRecorded.size());
    summary.cancelled = result.cancelled;
    summary.connectionLost = result.connectionLost;
    summary.deleted = result.DeletedCount();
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
