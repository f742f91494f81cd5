#pragma once
#include <QString>
#include <optional>

// The active-mode command of RFC 959 (4.1.2): "PORT h1,h2,h3,h4,p1,p2" for a listener at the
// dotted address and port. The address is cut at its first three dots and its parts are taken
// as they are; no line when the address has fewer than three dots or the port is out of range.
std::optional<QString> PortLine(const QString& dotAddress, int port);
