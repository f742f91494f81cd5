// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QtGlobal>

// A token bucket for a byte rate, on a clock its caller reads (nanoseconds, any origin): it
// fills at bytesPerSecond and holds at most one second's worth, so that after a pause no more
// than that goes out in one burst. It starts full.
class TokenBucket {
public:
    explicit TokenBucket(qint64 bytesPerSecond, qint64 nowNs);

    qint64 BytesPerSecond() const { return rate_; }
    // Takes and returns as many of wanted bytes as the bucket holds at nowNs (perhaps none).
    qint64 Take(qint64 wanted, qint64 nowNs);
    // How long after nowNs the bucket holds bytes (at most one second's worth count), in
    // nanoseconds; 0 when it holds them already.
    qint64 NanosecondsUntil(qint64 bytes, qint64 nowNs);

private:
    void Fill(qint64 nowNs);

    qint64 rate_;
    // In byte-nanoseconds per second (bytes times 1e9), so that a slow rate loses nothing to
    // rounding between two close readings of the clock.
    __int128 level_;
    qint64 lastNs_;
};
