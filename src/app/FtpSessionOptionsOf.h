// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/FtpSessionOptions.h"

#include <QString>
#include <functional>

class DataRateLimit;
struct ExtensionSettings;

// The FTP session's options from the program's [connection] and [run] settings; its log lines
// go to logToFile (the program's log file) and its uploads share rateLimit, the program's.
FtpSessionOptions FtpSessionOptionsOf(const ExtensionSettings& extensions, DataRateLimit& rateLimit,
                                      std::function<void(const QString&)> logToFile);
