// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/EventWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>

void DispatchEvents(int timeoutMs)
{
    QCoreApplication::sendPostedEvents();
    if (timeoutMs <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The timer wakes the blocking dispatch when nothing else arrives in time.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(timeoutMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool WaitUntil(const std::function<bool()>& done, QDeadlineTimer deadline)
{
    if (done())
        return true;
    // A precise timer, re-armed with the time left: a coarse one may fire a little early and
    // leave the dispatch asleep until some unrelated event comes.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (!deadline.isForever())
            wake.start(int(std::clamp<qint64>(deadline.remainingTime(), 1, INT_MAX)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return WaitUntil(done, timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                         : QDeadlineTimer(timeoutMs, Qt::PreciseTimer));
}
