// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QHostAddress>
#include <QString>
#include <optional>

// The active-mode command of RFC 959 (4.1.2): "PORT h1,h2,h3,h4,p1,p2" for a listener at the
// dotted address and port. The address is cut at its first three dots and its parts are taken
// as they are; no line when the address has fewer than three dots or the port is out of range.
std::optional<QString> PortLine(const QString& dotAddress, int port);

// The active-mode command of RFC 2428 for an IPv6 listener: "EPRT |2|2001:db8::1|5000|" (the
// address without a scope, which means nothing to the server). No line for another address
// family or a port out of range.
std::optional<QString> EprtLine(const QHostAddress& address, int port);
