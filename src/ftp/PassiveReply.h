// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <optional>

// The data port that a reply to EPSV (229, RFC 2428) or PASV (227, RFC 959) names, or nothing
// when the line is no such reply or its port is not 1 to 65535. The address in a 227 reply
// is checked for form only and never handed out: a server behind NAT often names its private
// address there, and a hostile one could name any host at all, so the data connection goes
// to the control connection's peer instead.
//
//   "227 Entering Passive Mode (127,0,0,1,195,80)."  -> 50000
//   "229 Entering Extended Passive Mode (|||50000|)" -> 50000
std::optional<quint16> PassivePort(const QString& replyLine);
