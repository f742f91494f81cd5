// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/UpdateRun.h"

#include <QString>
#include <vector>

// What a face shows of a finished update run: four counts, and every problem with its reason.
struct RunSummary {
    int uploaded = 0;    // confirmed by the server, the what's-new page among them
    int failed = 0;      // not uploaded though meant to be (refused, a name the server cannot
                         // take, unreadable), not listed, the page not published, not deleted
    int skipped = 0;     // links that lead out of the site, never meant for the server
    int unchanged = 0;   // listed, and the store found them unchanged
    int notRecorded = 0; // uploaded, but the store could not record them
    bool cancelled = false;
    bool connectionLost = false;
    int deleted = 0; // removed files deleted on the server (DeleteRemoved=yes)
};

// The counts both faces show, by one rule: the window's line and the terminal's summary.
RunSummary SummarizeRun(const UpdateRunResult& result);

struct RunProblem {
    enum class Kind { Failed, Skipped, NotListed, PageNotPublished, NotRecorded, NotDeleted };
    Kind kind;
    QString path;   // the remote path, the local path, or the scan's line; empty for the page
    QString reason; // why, as the run gave it; empty where the path's line says it all
};

// Every problem of the run, in the order of the run: the scan's first, then the files', then
// the page, then the deletions.
std::vector<RunProblem> RunProblems(const UpdateRunResult& result);
