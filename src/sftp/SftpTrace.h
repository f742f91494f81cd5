// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QLoggingCategory>

// The SFTP trace: each login step and operation with its status, for whoever debugs a session.
// Off unless asked for, e.g. QT_LOGGING_RULES="tolvane.sftp.debug=true". Passwords and
// passphrases never reach it.
Q_DECLARE_LOGGING_CATEGORY(lcSftp)
