// SPDX-License-Identifier: GPL-3.0-or-later
#include "sftp/SftpTrace.h"

// With QtInfoMsg as the threshold, qCDebug lines stay disabled by default.
Q_LOGGING_CATEGORY(lcSftp, "tolvane.sftp", QtInfoMsg)
