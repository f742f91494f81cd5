// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <optional>

// How a run takes up a lost control connection again: a few logins with growing waits between
// them, counted since the last upload the server confirmed. A server that stays down, or a
// file that brings every session down, therefore ends the run after a bounded time instead of
// holding it for ever, while a run that keeps making progress survives any number of losses.
class Reconnection {
public:
    // Logins in a row without a confirmed upload between them.
    static constexpr int kAttemptsInARow = 3;

    // Disabled ([run] Reconnect=no): no attempt is ever made.
    explicit Reconnection(bool enabled) : enabled_(enabled) {}

    // The number (1 to kAttemptsInARow) of the login to try after a loss, counted as used;
    // none when reconnecting is off or the attempts in a row are used up.
    std::optional<int> NextAttempt();
    // The server confirmed an upload: the next loss counts from one again.
    void UploadConfirmed() { attemptsInARow_ = 0; }
    bool Enabled() const { return enabled_; }

private:
    bool enabled_;
    int attemptsInARow_ = 0;
};

// The wait before the given attempt, in seconds: 2, 4, 8. Doubling leaves a restarting server
// or a NAT box time to come back without keeping a run that cannot go on waiting long.
double BackOffSeconds(int attempt);

// The activity line that announces an attempt: "FTP connection lost: logging in again (2 of 3)".
QString LoggingInAgainLine(int attempt);
