// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <ctime>
#include <optional>

// The general date-time text: the locale's short date (%x), a blank and its long time (%X);
// the date alone at exactly midnight. Shared by the log file, the store and the what's-new page.
namespace DateTimeText {

QString General(std::time_t moment);
QString Now();

// Reads a text written by General() under the present locale; nullopt when it is no date-time.
std::optional<std::time_t> Parse(const QString& text);

// Reads the text as a date-time and renders it again; a text that is no date-time comes back
// unchanged.
QString Rerender(const QString& text);

// A time of day given as a fraction of a day, as "hh:mm:ss" on a 24-hour clock.
QString HhMmSs(double fractionOfDay);

// The present local time of day as a fraction of a day.
double TimeOfDayNow();

} // namespace DateTimeText
