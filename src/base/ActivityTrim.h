// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <vector>

// The activity list keeps at most limit lines: when it holds that many, the oldest go before
// the next line is added, so that the newest stay (the 151st line leaves the newest 51).
// A line marked to stay (a failure of the run under way) is never among those that go, so the
// list may then hold more than limit lines until the marks are taken off.
//
// kept[i] tells whether entry i (oldest first) is marked; the result holds the indices to
// remove, in ascending order, and is empty while the list is below the limit.
std::vector<int> EntriesToTrim(const std::vector<bool>& kept, int limit, int newest);
