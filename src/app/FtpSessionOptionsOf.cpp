// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FtpSessionOptionsOf.h"

#include "settings/AppContext.h"

FtpSessionOptions FtpSessionOptionsOf(AppContext& app)
{
    const ConnectionSettings& connection = app.extensions.connection;
    const RunSettings& run = app.extensions.run;
    FtpSessionOptions options;
    options.mode = connection.mode;
    options.security = connection.security;
    options.trustedCertificate = connection.trustedCertificate;
    options.confirmedPacing = run.pacing == RunSettings::Pacing::Confirmed;
    options.maxRateBytesPerSecond = run.maxRateBytesPerSecond;
    options.rateLimit = &app.dataRate;
    options.logToFile = [&app](const QString& text) { app.LogToFile(text); };
    return options;
}
