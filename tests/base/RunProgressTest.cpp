// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "base/RunProgress.h"

#include <gtest/gtest.h>

// Pins the text of the progress line for a sending run. ByteCountText words a byte count in binary
// units, and ProgressLine joins file counts, byte counts, rate and current file into one line that
// keeps to a given width.
TEST(RunProgress, ByteCountsInBinaryUnits)
{
    // The unit is chosen before rounding: 1048575 bytes are still below a mebibyte, so they read
    // 1024.0 KiB and not 1.0 MiB.
    const struct {
        const char* name;
        qint64 bytes;
        const char* text;
    } cases[] = {
        {"zero", 0, "0 B"},
        {"below-a-kibibyte", 1023, "1023 B"},
        {"one-kibibyte", 1024, "1.0 KiB"},
        {"ten-kilobytes", 10240, "10.0 KiB"},
        {"just-below-a-mebibyte", 1024 * 1024 - 1, "1024.0 KiB"},
        {"two-mebibytes", 2 * 1024 * 1024, "2.0 MiB"},
        {"one-and-a-half-gibibytes", 3LL * 512 * 1024 * 1024, "1.5 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ByteCountText(c.bytes), QString(c.text));
    }
}

TEST(RunProgress, OneLineThatFitsTheTerminal)
{
    // 30 KiB in 2000 ms make the 15.0 KiB/s expected below. The three copies each change a single
    // field.
    RunProgress running;
    running.filesDone = 3;
    running.filesToSend = 200;
    running.bytesDone = 30 * 1024;
    running.bytesToSend = 2 * 1024 * 1024;
    running.elapsedMs = 2000;
    running.currentFile = "home/ann/site/d001/f000003.html";
    RunProgress starting = running;
    starting.elapsedMs = 50;
    RunProgress between = running;
    between.currentFile.clear();
    RunProgress hostile = running;
    hostile.currentFile = "a\x1b[2Jb\rc\nd";

    // Width 0 means no limit. At 60 the counts and rate take 43 characters with their gaps, which
    // leaves 17 for the name: three dots and its last 14. At 20 the counts themselves are cut.
    const struct {
        const char* name;
        RunProgress progress;
        int width;
        const char* line;
    } cases[] = {
        {"wide", running, 200,
         "3/200 files  30.0 KiB/2.0 MiB  15.0 KiB/s  home/ann/site/d001/f000003.html"},
        {"no-limit", running, 0,
         "3/200 files  30.0 KiB/2.0 MiB  15.0 KiB/s  home/ann/site/d001/f000003.html"},
        {"no-rate-in-the-first-tenth-of-a-second", starting, 200,
         "3/200 files  30.0 KiB/2.0 MiB  -  home/ann/site/d001/f000003.html"},
        {"between-files", between, 200, "3/200 files  30.0 KiB/2.0 MiB  15.0 KiB/s"},
        {"name-loses-its-beginning", running, 60,
         "3/200 files  30.0 KiB/2.0 MiB  15.0 KiB/s  ...1/f000003.html"},
        {"no-room-for-the-name", running, 20, "3/200 files  30.0 Ki"},
        {"control-characters-shown-as-question-marks", hostile, 200,
         "3/200 files  30.0 KiB/2.0 MiB  15.0 KiB/s  a?[2Jb?c?d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = ProgressLine(c.progress, c.width);
        EXPECT_EQ(line, QString(c.line));
        // Width 0 is left out, as no line could meet it as a limit.
        if (c.width > 0) {
            EXPECT_LE(line.size(), c.width);
        }
    }
}
