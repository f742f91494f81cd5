// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/TokenBucket.h"

#include <algorithm>

namespace {
constexpr qint64 kNsPerSecond = 1000000000;
}

TokenBucket::TokenBucket(qint64 bytesPerSecond, qint64 nowNs)
    : rate_(std::max<qint64>(1, bytesPerSecond)), level_(__int128(rate_) * kNsPerSecond),
      lastNs_(nowNs)
{}

void TokenBucket::Fill(qint64 nowNs)
{
    if (nowNs <= lastNs_)
        return; // a clock read twice in one instant, or out of order, adds nothing
    const __int128 capacity = __int128(rate_) * kNsPerSecond;
    level_ = std::min(capacity, level_ + __int128(nowNs - lastNs_) * rate_);
    lastNs_ = nowNs;
}

qint64 TokenBucket::Take(qint64 wanted, qint64 nowNs)
{
    Fill(nowNs);
    const qint64 held = qint64(level_ / kNsPerSecond);
    const qint64 given = std::clamp<qint64>(wanted, 0, held);
    level_ -= __int128(given) * kNsPerSecond;
    return given;
}

qint64 TokenBucket::NanosecondsUntil(qint64 bytes, qint64 nowNs)
{
    Fill(nowNs);
    const __int128 needed = __int128(std::clamp<qint64>(bytes, 0, rate_)) * kNsPerSecond;
    if (level_ >= needed)
        return 0;
    // Rounded up: after that long the bytes are there.
    return qint64((needed - level_ + rate_ - 1) / rate_);
}
