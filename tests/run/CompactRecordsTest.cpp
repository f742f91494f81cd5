// SPDX-License-Identifier: GPL-3.0-or-later
// The plan's files and the run's results, held compactly, read back exactly as they were put.
#include "run/FileResults.h"
#include "run/PlannedFiles.h"
#include "run/StampTexts.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

void ExpectSame(const FileResult& got, const FileResult& want)
{
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.outcome.Ok(), want.outcome.Ok()) << want.path.toStdString();
    EXPECT_EQ(got.outcome.Reason(), want.outcome.Reason());
    EXPECT_EQ(got.outcome.Kind(), want.outcome.Kind());
    EXPECT_EQ(got.skipped, want.skipped);
}

void ExpectSame(const FileResults& got, const std::vector<FileResult>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSame(got[i], want[i]);
        EXPECT_EQ(got.PathAt(i), want[i].path);
        EXPECT_EQ(got.OkAt(i), want[i].outcome.Ok());
    }
}

// Paths of every shape a result names: remote paths below a root, a local path, a name
// without any "/", a directory met again after another, names that are prefixes of others.
const std::vector<FileResult> kMixed = {
    {"www/d000/f1.html", {}},
    {"www/d000/f2.html", Failure{"Upload failed: www/d000/f2.html 553 No.", FailureKind::Refused}},
    {"www/d001/f1.html", {}},
    {"www/d000/f10.html", {}},
    {"/home/ann/site/bad\nname.html", Failure{"Skipped, the name holds a line break"}, true},
    {"index.html", {}},
    {"/top.html", Failure{"not sent, the connection was lost", FailureKind::SessionLost}},
    {"www/d000/", {}},
    {"", Failure{"Skipped, not below the data path /s/: "}, true},
    {"www/ünï/ø.html", {}},
};

TEST(FileResults, GivesBackEveryResultAsItWasPut)
{
    FileResults results;
    for (const FileResult& result : kMixed)
        results.push_back(result);
    ExpectSame(results, kMixed);
    EXPECT_EQ(results.FailureCount(), 4);
    ExpectSame(results.back(), kMixed.back());

    // Made at once from a list, and read in a loop, the same.
    const FileResults listed = kMixed;
    std::vector<FileResult> looped;
    for (const FileResult& result : listed)
        looped.push_back(result);
    ExpectSame(listed, looped);
    ExpectSame(FileResults{kMixed[1], kMixed[0]}, {kMixed[1], kMixed[0]});
}

// As a retried file's second outcome takes the place of its first: the others keep theirs,
// and results added afterwards read right too.
TEST(FileResults, ARetriedOutcomeTakesThePlaceOfTheFirst)
{
    FileResults results = kMixed;
    const FileResult again{"www/d000/f2.html", {}};
    results.push_back(again);
    results.Set(1, results.back());
    results.pop_back();
    std::vector<FileResult> want = kMixed;
    want[1] = again;
    ExpectSame(results, want);
    EXPECT_EQ(results.FailureCount(), 3);

    // A failure replaced by a failure, then a result taken back and another added.
    const FileResult lost{"www/d001/f1.html", Failure{"gone", FailureKind::SessionLost}};
    results.Set(2, lost);
    want[2] = lost;
    results.pop_back();
    want.pop_back();
    const FileResult added{"www/d002/new.html", Failure{"553", FailureKind::Refused}};
    results.push_back(added);
    want.push_back(added);
    ExpectSame(results, want);
}

TEST(FileResults, AnEmptyListHasNothing)
{
    FileResults results;
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(results.begin(), results.end());
    results.push_back(kMixed[0]);
    results.pop_back();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(results.FailureCount(), 0);
}

struct PlannedCase {
    const char* name;
    PlannedFile file; // as decided; its listed path and local path are worked out from the list
};

TEST(PlannedFiles, GivesBackEveryFileAsItWasDecided)
{
    const QString dataPad = "/s/site/";
    CompactPaths listed;
    listed.EnterDirectory("/s/site");
    listed.Add("a.html");
    listed.Add("b.css");
    listed.EnterDirectory("/s/site/sub/");
    listed.Add("c.html");
    listed.Add("bad\nname.html");
    listed.EnterDirectory("/x"); // shorter than the data path: no local path at all
    listed.Add("o.h");

    FileContent content;
    content.sizeBytes = 5;
    content.hash = "abc123";
    content.stamp.mtimeNs = 1700000000123456789;
    content.stamp.sizeBytes = 5;
    content.stamp.inode = 42;
    const std::time_t second = 1700000000;
    const QString timeText = StampTextsOf(second).rendered;

    std::vector<PlannedCase> cases(5);
    cases[0].name = "sent";
    cases[0].file.action = PlannedFile::Action::Send;
    cases[0].file.sizeBytes = 123;
    cases[0].file.timeText = timeText;
    cases[0].file.timeSeconds = second;
    cases[1].name = "sent through a link";
    cases[1].file.action = PlannedFile::Action::Send;
    cases[1].file.viaLink = true;
    cases[1].file.timeText = StampTextsOf(second + 86400 * 180).rendered; // the other half year
    cases[1].file.timeSeconds = second + 86400 * 180;
    cases[2].name = "same content, racy";
    cases[2].file.action = PlannedFile::Action::SameContent;
    cases[2].file.sizeBytes = 5;
    cases[2].file.content = content;
    cases[2].file.racy = true;
    cases[2].file.timeText = timeText;
    cases[2].file.timeSeconds = second;
    cases[3].name = "skipped for its name";
    cases[3].file.action = PlannedFile::Action::Skip;
    cases[3].file.reason =
        "Skipped, the name holds a line break or NUL: /s/site/sub/bad\nname.html";
    cases[4].name = "skipped outside the data path";
    cases[4].file.action = PlannedFile::Action::Skip;
    cases[4].file.reason = "Skipped, not below the data path /s/site/: /x/o.h";

    const QStringList wantListed = {"/s/site/a.html", "/s/site/b.css", "/s/site/sub/c.html",
                                    "/s/site/sub/bad\nname.html", "/x/o.h"};
    const QStringList wantLocal = {"/s/site/a.html", "/s/site/b.css", "/s/site/sub/c.html",
                                   "/s/site/sub/bad\nname.html", ""};
    PlannedFiles files;
    for (std::size_t i = 0; i < cases.size(); ++i)
        files.Add(qsizetype(i), cases[i].file);
    files.SetPaths(std::move(listed), dataPad);

    ASSERT_EQ(files.size(), 5);
    qsizetype i = 0;
    for (const PlannedFile& got : files) {
        const PlannedFile& want = cases[std::size_t(i)].file;
        SCOPED_TRACE(cases[std::size_t(i)].name);
        EXPECT_EQ(got.listed, wantListed[i]);
        EXPECT_EQ(got.localPath, wantLocal[i]);
        EXPECT_EQ(got.ResultPath(), wantLocal[i].isEmpty() ? wantListed[i] : wantLocal[i]);
        EXPECT_EQ(got.action, want.action);
        EXPECT_EQ(files.ActionAt(i), want.action);
        EXPECT_EQ(got.sizeBytes, want.sizeBytes);
        EXPECT_EQ(files.SizeAt(i), want.sizeBytes);
        EXPECT_EQ(got.timeText, want.timeText);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.viaLink, want.viaLink);
        EXPECT_EQ(got.racy, want.racy);
        EXPECT_EQ(got.content.hash, want.content.hash);
        EXPECT_EQ(got.content.sizeBytes, want.content.sizeBytes);
        EXPECT_EQ(got.content.stamp.mtimeNs, want.content.stamp.mtimeNs);
        EXPECT_EQ(got.content.stamp.inode, want.content.stamp.inode);
        ++i;
    }
    EXPECT_EQ(i, 5);

    // The pages last, each group in its order; each file keeps its own details.
    files.PutFirst([](const PlannedFile& file) {
        return !file.listed.endsWith(".html") && !file.listed.endsWith(".h");
    });
    QStringList order;
    for (const PlannedFile& file : files)
        order << file.listed + " " + file.reason;
    EXPECT_EQ(order, (QStringList{"/s/site/b.css ", "/s/site/a.html ", "/s/site/sub/c.html ",
                                  "/s/site/sub/bad\nname.html " + cases[3].file.reason,
                                  "/x/o.h " + cases[4].file.reason}));
    EXPECT_EQ(files.At(1).sizeBytes, 123);
    EXPECT_EQ(files.At(0).timeText, cases[1].file.timeText);
}

} // namespace
