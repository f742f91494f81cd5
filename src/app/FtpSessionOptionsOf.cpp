// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FtpSessionOptionsOf.h"

#include "settings/ExtensionSettings.h"

#include <utility>

// Copies the connection and run settings one by one into a fresh options value, with pacing
// reduced to a yes or no. The result keeps a pointer to rateLimit, not a copy, so the limiter must
// outlive whatever uses these options.
FtpSessionOptions FtpSessionOptionsOf(const ExtensionSettings& extensions, DataRateLimit& rateLimit,
                                      std::function<void(const QString&)> logToFile)
{
    const ConnectionSettings& connection = extensions.connection;
    const RunSettings& run = extensions.run;
    FtpSessionOptions options;
    options.mode = connection.mode;
    options.security = connection.security;
    options.trustedCertificate = connection.trustedCertificate;
    options.confirmedPacing = run.pacing == RunSettings::Pacing::Confirmed;
    options.maxRateBytesPerSecond = run.maxRateBytesPerSecond;
    options.rateLimit = &rateLimit;
    options.logToFile = std::move(logToFile);
    return options;
}
