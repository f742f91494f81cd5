// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <ctime>

// The two texts the change check compares for a modification second: the general date-time
// text of that second, and that text read back and rendered again (as DateTimeText::Rerender
// does). Files of one site often share their seconds, and working both out takes several
// conversions through the time zone, so recent seconds are remembered.
struct StampTexts {
    QString present;  // DateTimeText::General(seconds)
    QString rendered; // DateTimeText::Rerender(present)
};

// The texts of this second; remembered per thread, for the process's present time zone and
// locale (both are set at start-up and stay so).
const StampTexts& StampTextsOf(std::time_t seconds);
