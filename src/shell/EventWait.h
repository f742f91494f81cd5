#pragma once
#include <functional>

// Waits that keep the window and the sockets alive: they run the Qt event loop, sleeping
// between events instead of spinning, until their condition holds or their time is up.

// Dispatches the events that are pending or arrive within timeoutMs (at least one pass).
void DispatchEvents(int timeoutMs = 0);

// Dispatches events until done() is true (true) or timeoutMs has passed (false).
// done() is tested before the first dispatch; a negative timeout waits without limit.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
