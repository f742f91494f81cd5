// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RunSummary.h"

#include <gtest/gtest.h>

namespace {

// Checks how the result of a run is condensed for the user: SummarizeRun turns it into counts and
// RunProblems into a list of what went wrong. Each test fills an UpdateRunResult by hand, so no
// server or disk is involved. The three helpers make the outcomes of one file: no failure, a
// failure, and a failure flagged as skipped.
FileResult Sent(const QString& path)
{
    return {path, {}, false};
}
FileResult Refused(const QString& path, const QString& why)
{
    return {path, Failure{why}, false};
}
FileResult Skipped(const QString& path, const QString& why)
{
    // Differs from Refused in the last flag alone; the reason is carried in the same way.
    return {path, Failure{why}, true};
}

} // namespace

TEST(RunSummary, CountsEachKindOfOutcome)
{
    using Page = UpdateRunResult::Page;
    // The expected numbers stand in the order uploaded, failed, skipped, unchanged. In the case of
    // the backslash name, one sent file and the published page make 2 uploads, and the refused and
    // the skipped file make 2 failures, which gives {2, 2, 0, 3}.
    const struct {
        const char* name;
        std::vector<FileResult> files;
        QStringList notListed;
        Page page;
        int unchanged;
        RunSummary expected;
    } cases[] = {
        {"nothing-to-do", {}, {}, Page::NotDue, 12, {0, 0, 0, 12}},
        {"page-counts-as-upload", {Sent("/a.html")}, {}, Page::Published, 0, {2, 0, 0, 0}},
        // A name the server cannot take is a file the run meant to send: a failure, as the
        // exit status of --send has it.
        {"a-name-the-server-cannot-take-is-a-failure",
         {Sent("/a.html"), Refused("/b.html", "553 no"), Skipped("/c\\d.html", "backslash")},
         {},
         Page::Published,
         3,
         {2, 2, 0, 3}},
        {"not-listed-is-a-failure", {}, {"Not listed: /x"}, Page::NotDue, 0, {0, 1, 0, 0}},
        {"page-not-published", {Sent("/a.html")}, {}, Page::Failed, 0, {1, 1, 0, 0}},
        {"links-out-of-the-site-are-skipped", {Sent("/a.html")}, {}, Page::NotDue, 0, {1, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRunResult result;
        result.files = c.files;
        result.notListed = c.notListed;
        result.page = c.page;
        result.unchanged = c.unchanged;
        // The skipped count is an input of the run as well as an expectation: it must pass through
        // unchanged. A file made by Skipped must not add to it, since it counts as failed.
        result.skipped = c.expected.skipped;
        const RunSummary s = SummarizeRun(result);
        EXPECT_EQ(s.uploaded, c.expected.uploaded) << c.name;
        EXPECT_EQ(s.failed, c.expected.failed) << c.name;
        EXPECT_EQ(s.skipped, c.expected.skipped) << c.name;
        EXPECT_EQ(s.unchanged, c.expected.unchanged) << c.name;
    }
}

TEST(RunSummary, ListsEveryProblemWithItsReasonInRunOrder)
{
    // One problem of each kind except a failed deletion, with a sent file among them that must not
    // be listed. The expected order is unlisted names, files, unrecorded files and last the page.
    UpdateRunResult result;
    result.notListed = {"Not listed: /site/fifo"};
    result.files = {Sent("/a.html"), Refused("/b.html", "553 Could not create file."),
                    Skipped("/c.html", "Skipped, unreadable: /site/c.html")};
    result.notRecorded = {{"/site/a.html", Failure{"disk full"}}};
    result.page = UpdateRunResult::Page::Failed;

    const std::vector<RunProblem> problems = RunProblems(result);
    using Kind = RunProblem::Kind;
    // Stops the test before the indexes up to 4 below could run past the end.
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_EQ(problems[0].kind, Kind::NotListed);
    // For a name that was not listed, the whole message stands in path.
    EXPECT_EQ(problems[0].path, QString("Not listed: /site/fifo"));
    EXPECT_EQ(problems[1].kind, Kind::Failed);
    EXPECT_EQ(problems[1].path, QString("/b.html"));
    EXPECT_EQ(problems[1].reason, QString("553 Could not create file."));
    EXPECT_EQ(problems[2].kind, Kind::Skipped);
    EXPECT_EQ(problems[2].reason, QString("Skipped, unreadable: /site/c.html"));
    EXPECT_EQ(problems[3].kind, Kind::NotRecorded);
    EXPECT_EQ(problems[3].reason, QString("disk full"));
    EXPECT_EQ(problems[4].kind, Kind::PageNotPublished);
    // A file that was sent but not recorded has a count of its own.
    EXPECT_EQ(SummarizeRun(result).notRecorded, 1);
}

TEST(RunSummary, DeletionsAreCountedAndARefusedOneIsAProblem)
{
    // The page is left at its default, which must add neither an upload nor a failure to the
    // counts below.
    UpdateRunResult result;
    // Deletions use the same FileResult as uploads, so the list they stand in decides the count:
    // two successes give deleted 2 and uploaded 0, and the refusal gives failed 1.
    result.deletions = {Sent("www/old.html"), Refused("www/gone.css", "550 Permission denied."),
                        Sent("www/older.html")};
    const RunSummary s = SummarizeRun(result);
    EXPECT_EQ(s.deleted, 2);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.uploaded, 0);
    const std::vector<RunProblem> problems = RunProblems(result);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, RunProblem::Kind::NotDeleted);
    EXPECT_EQ(problems[0].path, QString("www/gone.css"));
    EXPECT_EQ(problems[0].reason, QString("550 Permission denied."));
    // A run without deletions shows none.
    EXPECT_EQ(SummarizeRun(UpdateRunResult{}).deleted, 0);
}
