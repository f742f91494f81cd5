// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ActivityTrim.h"

// Picks the unmarked entries that lie before the last newest ones; a marked entry is passed over
// without another going instead.
std::vector<int> EntriesToTrim(const std::vector<bool>& kept, int limit, int newest)
{
    std::vector<int> out;
    const int count = int(kept.size());
    if (count < limit)
        return out;
    for (int i = 0; i < count - newest; ++i)
        if (!kept[i])
            out.push_back(i);
    return out;
}
