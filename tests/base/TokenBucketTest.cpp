// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DataRateLimit.h"
#include "base/TokenBucket.h"

#include <gtest/gtest.h>

namespace {
constexpr qint64 kSecond = 1000000000;
}

TEST(TokenBucket, StartsWithOneSecondsWorthAndNoMore)
{
    TokenBucket bucket(1000, 0);
    EXPECT_EQ(bucket.Take(5000, 0), 1000);
    EXPECT_EQ(bucket.Take(1, 0), 0);
    // A long pause fills it to one second's worth, never beyond.
    EXPECT_EQ(bucket.Take(5000, 3600 * kSecond), 1000);
}

TEST(TokenBucket, FillsAtItsRate)
{
    const struct {
        const char* name;
        qint64 rate;
        qint64 afterNs;
        qint64 available;
    } cases[] = {
        {"half-a-second", 1000, kSecond / 2, 500},
        {"a-quarter-second", 1000, kSecond / 4, 250},
        {"one-byte-a-second-not-yet", 1, kSecond - 1, 0},
        {"one-byte-a-second", 1, kSecond, 1},
        {"two-mebibytes", 2 * 1024 * 1024, kSecond / 2, 1024 * 1024},
        {"full-after-a-second", 1000, kSecond, 1000},
        {"full-stays-full", 1000, 10 * kSecond, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenBucket bucket(c.rate, 0);
        (void)bucket.Take(c.rate, 0); // emptied
        EXPECT_EQ(bucket.Take(c.rate * 100, c.afterNs), c.available);
    }
}

TEST(TokenBucket, ManySmallReadingsAddUpAsOne)
{
    // Readings a nanosecond apart at a slow rate would lose every fraction if rounded each time.
    TokenBucket bucket(3, 0);
    (void)bucket.Take(3, 0);
    qint64 taken = 0;
    for (qint64 t = 1; t <= kSecond; t += kSecond / 1000)
        taken += bucket.Take(10, t);
    taken += bucket.Take(10, kSecond);
    EXPECT_EQ(taken, 3);
}

TEST(TokenBucket, SaysHowLongUntilBytesAreThere)
{
    TokenBucket bucket(1000, 0);
    EXPECT_EQ(bucket.NanosecondsUntil(1000, 0), 0);
    (void)bucket.Take(1000, 0);
    EXPECT_EQ(bucket.NanosecondsUntil(100, 0), kSecond / 10);
    EXPECT_EQ(bucket.NanosecondsUntil(100, kSecond / 20), kSecond / 20);
    // More than a second's worth never comes: the wait is for what can (50 bytes are in).
    EXPECT_EQ(bucket.NanosecondsUntil(5000, kSecond / 20), kSecond - kSecond / 20);
    // A clock read out of order adds nothing: the 50 bytes are all there is.
    EXPECT_EQ(bucket.Take(1000, -kSecond), 50);
    EXPECT_EQ(bucket.Take(1000, 0), 0);
}

TEST(DataRateLimit, NoLimitGivesEverythingAtOnce)
{
    DataRateLimit limit;
    EXPECT_EQ(limit.Acquire(0, 10 * 1024 * 1024, {}), 10 * 1024 * 1024);
}

TEST(DataRateLimit, HandsOutSmallStepsAndStopsWhenTold)
{
    DataRateLimit limit;
    const qint64 rate = 160 * 1024;
    EXPECT_EQ(DataRateLimit::Step(rate), 10 * 1024);
    EXPECT_EQ(DataRateLimit::Step(8), 1);
    EXPECT_EQ(DataRateLimit::Step(100 * 1024 * 1024), 64 * 1024);
    qint64 given = 0;
    // The first second's worth is there at once, a step at a time.
    while (given < rate)
        given += limit.Acquire(rate, rate, {});
    EXPECT_EQ(given, rate);
    // Now empty: a stop that holds already ends the wait with nothing given.
    EXPECT_EQ(limit.Acquire(rate, rate, [] { return true; }), 0);
}
