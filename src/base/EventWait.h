// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDeadlineTimer>
#include <functional>

// Waits that keep the window and the sockets alive: they run the Qt event loop, sleeping
// between events instead of spinning, until their condition holds or their time is up.
// WaitUntil is the one deadline wait; every loop that waits for an event goes through it.

// Dispatches the events that are pending or arrive within timeoutMs (at least one pass).
void DispatchEvents(int timeoutMs = 0);

// Dispatches events until done() is true (true) or the deadline has passed (false).
// done() is tested before the first dispatch and after every one; a deadline that is already
// over still gives done() that first test. QDeadlineTimer::Forever waits without limit.
bool WaitUntil(const std::function<bool()>& done, QDeadlineTimer deadline);

// The same with a time-out in milliseconds from now; a negative time-out waits without limit.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
