// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's exit statuses.
constexpr int kSendSucceeded = 0;
constexpr int kSendFailed = 1;
constexpr int kUsageError = 2;
