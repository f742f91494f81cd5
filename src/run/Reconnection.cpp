// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/Reconnection.h"

// Counts the logins tried in a row, and gives each its wait and its log line.
std::optional<int> Reconnection::NextAttempt()
{
    if (!enabled_ || attemptsInARow_ >= kAttemptsInARow)
        return std::nullopt;
    return ++attemptsInARow_;
}

double BackOffSeconds(int attempt)
{
    constexpr double kFirstWaitSeconds = 2;
    if (attempt < 1)
        return 0;
    // Attempt 1 shifts by 0 and waits 2 seconds, attempt 3 shifts by 2 and waits 8; the test above
    // keeps the shift from being negative.
    return kFirstWaitSeconds * double(1 << (attempt - 1));
}

QString LoggingInAgainLine(int attempt)
{
    return QStringLiteral("FTP connection lost: logging in again (%1 of %2)")
        .arg(attempt)
        .arg(Reconnection::kAttemptsInARow);
}
