// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DateTimeText.h"

#include <QDateTime>
#include <cmath>
#include <cstring>

namespace DateTimeText {

namespace {

// Turns moments into text and back through the C library, so the result follows the process's
// locale and time zone. General writes the form that Parse reads, and Rerender chains the two,
// handing back its input when Parse finds no moment. The functions on fractions of a day stand
// apart and use no locale.
QString Format(const std::tm& tm, const char* pattern)
{
    char buffer[256];
    const size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return QString::fromLocal8Bit(buffer, static_cast<int>(n));
}

// strptime with the whole text consumed; returns false on any leftover but blanks.
bool ParseWith(const QByteArray& text, const char* pattern, std::tm& tm)
{
    std::memset(&tm, 0, sizeof tm);
    const char* end = strptime(text.constData(), pattern, &tm);
    if (!end)
        return false;
    while (*end == ' ')
        ++end;
    return *end == '\0';
}

} // namespace

QString General(std::time_t moment)
{
    std::tm tm{};
    localtime_r(&moment, &tm);
    if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
        return Format(tm, "%x");
    return Format(tm, "%x") + ' ' + Format(tm, "%X");
}

QString Now()
{
    return General(std::time(nullptr));
}

std::optional<std::time_t> Parse(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLocal8Bit();
    if (bytes.isEmpty())
        return std::nullopt;
    std::tm tm{};
    // The longer pattern goes first. A date alone fails it for want of a time, then matches %x,
    // with the time left at the zeros ParseWith sets: midnight.
    if (!ParseWith(bytes, "%x %X", tm) && !ParseWith(bytes, "%x", tm))
        return std::nullopt;
    // A negative value makes mktime work out whether daylight saving time applies; the zero from
    // ParseWith would claim that it does not.
    tm.tm_isdst = -1;
    const std::time_t moment = std::mktime(&tm);
    if (moment == static_cast<std::time_t>(-1))
        return std::nullopt;
    return moment;
}

QString Rerender(const QString& text)
{
    const auto moment = Parse(text);
    return moment ? General(*moment) : text;
}

QString HhMmSs(double fractionOfDay)
{
    // Rounded to whole seconds, wrapped into one day as a time of day is.
    long long seconds = std::llround(fractionOfDay * 86400.0);
    seconds %= 86400;
    // The remainder keeps its sign: -0.25 gives -21600, which becomes 64800 and shows as 18:00:00.
    if (seconds < 0)
        seconds += 86400;
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg(seconds / 60 % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

double TimeOfDayNow()
{
    const QTime now = QTime::currentTime();
    return now.msecsSinceStartOfDay() / 86400000.0;
}

} // namespace DateTimeText
