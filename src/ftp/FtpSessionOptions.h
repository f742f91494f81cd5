// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "settings/ExtensionSettings.h"

#include <QString>
#include <functional>

class DataRateLimit;

// What one FTP session is to do, handed to the client as a value: it reads no settings of
// its own. Mode, security and the pinned certificate are taken at each login and hold for
// that session; the rest applies from the moment the options are given.
struct FtpSessionOptions {
    ConnectionSettings::Mode mode = ConnectionSettings::Mode::Active;
    ConnectionSettings::Security security = ConnectionSettings::Security::None;
    QString trustedCertificate; // "sha256:..." pinned by the user; empty: none

    // Confirmed pacing: in passive mode an upload's data goes out without waiting for its
    // 150, the next upload may begin before the 226, and MKD keeps the session's type.
    bool confirmedPacing = false;
    // A transfer or a reply that makes no progress for this long gives the session up.
    int stallTimeoutMs = 60 * 1000;
    // The upload rate, shared with every session that holds the same limit; 0: no limit.
    qint64 maxRateBytesPerSecond = 0;
    DataRateLimit* rateLimit = nullptr;

    // Where lines for the log file go (refused data connections, failed sends); may be empty.
    std::function<void(const QString& text)> logToFile;
};
