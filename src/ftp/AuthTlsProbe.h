// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"

#include <QString>

// Whether an FTP server offers TLS (RFC 4217, 4): a connection of its own that reads the
// greeting, asks AUTH TLS and hangs up on the answer, before any user name goes out. A 234
// answer is an offer; any other final reply is none. Fails when the server cannot be reached
// or says nothing in time.
Outcome<bool> ServerOffersTls(const QString& host, int port, int timeoutMs = 10000);

// The code of a final reply line ("234 ..."), or 0 for a line that continues a reply
// ("220-...") or is no reply at all.
int FinalReplyCode(const QByteArray& line);
