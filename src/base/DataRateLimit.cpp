// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DataRateLimit.h"

#include "base/EventWait.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <chrono>

namespace {

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

qint64 DataRateLimit::Step(qint64 bytesPerSecond)
{
    return std::clamp<qint64>(bytesPerSecond / 16, 1, 64 * 1024);
}

qint64 DataRateLimit::Acquire(qint64 bytesPerSecond, qint64 wanted,
                              const std::function<bool()>& stop)
{
    if (bytesPerSecond <= 0 || wanted <= 0)
        return std::max<qint64>(0, wanted);
    // A new rate (the settings were read again) starts a bucket of its own.
    if (!bucket_ || bucket_->BytesPerSecond() != bytesPerSecond)
        bucket_.emplace(bytesPerSecond, NowNs());
    const qint64 step = std::min(wanted, Step(bytesPerSecond));
    for (;;) {
        if (stop && stop())
            return 0;
        const qint64 waitNs = bucket_->NanosecondsUntil(step, NowNs());
        if (waitNs == 0)
            return bucket_->Take(step, NowNs());
        // Events go on meanwhile: other sessions, the window, a Disconnect.
        WaitUntil([&] { return stop && stop(); }, QDeadlineTimer(std::chrono::nanoseconds(waitNs)));
    }
}
