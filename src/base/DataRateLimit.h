// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/TokenBucket.h"

#include <QtGlobal>
#include <functional>
#include <optional>

// The one byte rate that every data connection of the program shares ([run] MaxRate), so
// that several sessions together keep to it. Only the sending of file data asks it; the
// commands and replies of a control connection never wait for it.
class DataRateLimit {
public:
    // How many of wanted bytes may go now, at bytesPerSecond (0: no limit, all of them): it
    // waits, dispatching events, until some may, and hands out at most one step at a time, so
    // that a slow rate sends small pieces evenly instead of a second's worth at once. 0 when
    // stop() turned true before any could go.
    qint64 Acquire(qint64 bytesPerSecond, qint64 wanted, const std::function<bool()>& stop);

    // The piece a sender hands out at most at this rate: a sixteenth of a second's worth,
    // between 1 byte and 64 KiB.
    static qint64 Step(qint64 bytesPerSecond);

private:
    std::optional<TokenBucket> bucket_;
};
