// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>

// The program's one clock for its pauses (the fixed pacing of a run, the waits before a new
// login): each pause runs the event loop until its time is up. One per program instance, so
// that a test can shorten every pause or only count them.
class PauseClock {
public:
    // Test-only: every pause lasts this share of its time. The program keeps 1.
    double scale = 1.0;
    // Test-only: told of every pause with the seconds asked for, before it waits.
    std::function<void(double seconds)> observer;

    void Pause(double seconds);
    // A pause like Pause that ends at once when stop() turns true; true when it did.
    bool PauseUnless(double seconds, const std::function<bool()>& stop);
};
