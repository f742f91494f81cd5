// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/FtpSessionOptions.h"

class AppContext;

// The FTP session's options from the program's [connection] and [run] settings; its log lines
// go to the program's log file and its uploads share the program's rate limit.
FtpSessionOptions FtpSessionOptionsOf(AppContext& app);
