// SPDX-License-Identifier: GPL-3.0-or-later
// The bound on reconnections: which losses get a login, how long each waits, what each says.
#include "run/Reconnection.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// events: 'L' the connection is lost, 'U' the server confirms an upload. attempts: one entry
// per loss, the number of the login tried, or 0 where the run ends instead.
struct Case {
    const char* name;
    bool enabled;
    std::string events;
    std::vector<int> attempts;
};

std::vector<int> Attempts(bool enabled, const std::string& events)
{
    Reconnection reconnection(enabled);
    std::vector<int> out;
    for (const char e : events) {
        if (e == 'U')
            reconnection.UploadConfirmed();
        else
            out.push_back(reconnection.NextAttempt().value_or(0));
    }
    return out;
}

} // namespace

TEST(Reconnection, AtMostThreeLoginsInARowWithoutAConfirmedUpload)
{
    const Case cases[] = {
        {"server-stays-down", true, "LLLL", {1, 2, 3, 0}},
        {"bound-stays-used-up", true, "LLLLL", {1, 2, 3, 0, 0}},
        {"upload-between-starts-afresh", true, "LULULULUL", {1, 1, 1, 1, 1}},
        {"upload-after-two-restarts-count", true, "LLULLL", {1, 2, 1, 2, 3}},
        {"upload-after-the-bound-opens-it-again", true, "LLLLUL", {1, 2, 3, 0, 1}},
        {"reconnect-no-never-tries", false, "LUL", {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Attempts(c.enabled, c.events), c.attempts) << c.name;
}

TEST(Reconnection, WaitsDoubleFromTwoSeconds)
{
    const struct {
        const char* name;
        int attempt;
        double seconds;
    } cases[] = {
        {"first", 1, 2},
        {"second", 2, 4},
        {"third", 3, 8},
        {"no-attempt", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackOffSeconds(c.attempt), c.seconds) << c.name;
}

TEST(Reconnection, EachAttemptIsAnnouncedWithItsNumberAndTheBound)
{
    EXPECT_EQ(LoggingInAgainLine(1), QString("FTP connection lost: logging in again (1 of 3)"));
    EXPECT_EQ(LoggingInAgainLine(2), QString("FTP connection lost: logging in again (2 of 3)"));
    EXPECT_EQ(LoggingInAgainLine(3), QString("FTP connection lost: logging in again (3 of 3)"));
}
