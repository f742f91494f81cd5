// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The server named by the FTPHost setting: a host name or dotted address, optionally followed
// by ":" and a port number; without one the control connection goes to port 21. An IPv6
// address stands in brackets when a port follows ("[2001:db8::1]:2121", RFC 3986); the
// brackets are not part of the host. An address with colons and no brackets is all host.
struct FtpHost {
    QString host;
    int port = 21;
};

FtpHost SplitFtpHost(const QString& setting);
