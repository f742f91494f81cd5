// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>

class PauseClock;

// Every pause of an update run, on the program's clock (which a test shortens or only
// counts): the fixed pacing of the plain program (a pause after each upload
// and one at the end) and the wait before each login after a lost connection, which every
// pacing has.
class Pacer {
public:
    static constexpr double kAfterUploadSeconds = 2;
    static constexpr double kAtEndSeconds = 3;

    Pacer(PauseClock& clock, bool fixedPacing) : clock_(clock), fixed_(fixedPacing) {}

    bool Fixed() const { return fixed_; }
    // Fixed pacing: between an upload's command and the wait for its confirmation.
    void AfterUpload();
    // Fixed pacing: once the run is over.
    void AtEnd();
    // Before the given login after a loss (BackOffSeconds); true when stop() ended it early.
    bool BeforeLogin(int attempt, const std::function<bool()>& stop);

private:
    PauseClock& clock_;
    bool fixed_;
};

// The share of every pause that a process's pauses last, from the environment variable
// TOLVANE_TEST_PAUSE_SCALE (a number from 0 to 1), so that the tests of the terminal face need
// not wait out the fixed pacing; 1 without it or for anything else. For tests only.
double PauseScaleFromEnvironment();
