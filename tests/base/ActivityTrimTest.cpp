// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ActivityTrim.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks which activity lines EntriesToTrim picks for removal, given one keep flag per line,
// oldest first, a limit of 150 and a newest part of 50. Marks builds the flags, and Range and
// Without build the expected indexes in ascending order.
std::vector<bool> Marks(int count, std::vector<int> marked)
{
    std::vector<bool> kept(count, false);
    for (int i : marked)
        kept[i] = true;
    return kept;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

std::vector<int> Without(std::vector<int> all, std::vector<int> gone)
{
    std::vector<int> out;
    for (int i : all)
        if (std::find(gone.begin(), gone.end(), i) == gone.end())
            out.push_back(i);
    return out;
}

} // namespace

TEST(ActivityTrim, KeepsTheNewestAndEveryMarkedLine)
{
    // Trimming starts when the count reaches 150: 149 lines drop none, 150 drop 0 to 99. With 160
    // lines the newest 50 are 110 to 159, so marks on 0 to 99 leave 100 to 109 to drop.
    const struct {
        const char* name;
        std::vector<bool> kept;
        std::vector<int> dropped;
    } cases[] = {
        {"below-the-limit", Marks(149, {}), {}},
        {"at-the-limit-keeps-the-newest-50", Marks(150, {}), Range(0, 100)},
        {"a-marked-old-line-stays", Marks(150, {3}), Without(Range(0, 100), {3})},
        {"marked-lines-among-the-newest", Marks(150, {120, 149}), Range(0, 100)},
        {"every-old-line-marked-drops-none", Marks(150, Range(0, 100)), {}},
        {"over-the-limit-with-marks", Marks(160, Range(0, 100)), Range(100, 110)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EntriesToTrim(c.kept, 150, 50), c.dropped) << c.name;
    }
}
