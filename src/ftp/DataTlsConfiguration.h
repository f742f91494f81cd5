// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QSslConfiguration>
#include <QSslEllipticCurve>
#include <optional>

// The key exchange group a finished handshake settled on, told by the server's ephemeral key:
// a named elliptic curve (P-256, P-384, P-521); none for X25519 and other keys, which Qt does
// not describe, and for a handshake without one.
std::optional<QSslEllipticCurve> SettledCurve(const QSslConfiguration& finished);

// The configuration of a data connection: the control connection's, so that it resumes the
// session, with the group that handshake settled on offered first. A TLS 1.3 client sends a
// key share for its first group only; a server that takes another one (vsftpd allows only
// P-256) answers with a HelloRetryRequest, which costs every data connection one more round
// trip.
QSslConfiguration DataTlsConfiguration(const QSslConfiguration& control);
