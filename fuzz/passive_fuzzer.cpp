// SPDX-License-Identifier: GPL-3.0-or-later
// The reply to EPSV or PASV that names the data port, fed arbitrary bytes: no crash, a port
// only in 1 to 65535, and the address a 227 reply names never changes the outcome.
#include "FuzzCheck.h"
#include "ftp/PassiveReply.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace {

void Check(const QString& line)
{
    const std::optional<quint16> port = PassivePort(line);
    if (!port)
        return;
    FUZZ_CHECK(*port >= 1, "port 0 accepted");
    FUZZ_CHECK(line.startsWith("227 ") || line.startsWith("229 "), "not a final 227 or 229 reply");
}

// The same port in a 227 reply whose address is any other: the outcome must not change.
void CheckAddressIgnored(quint16 port, const uint8_t* data, size_t size)
{
    const int a = size > 0 ? data[0] : 10;
    const int b = size > 1 ? data[1] : 0;
    const int c = size > 2 ? data[2] : 0;
    const int d = size > 3 ? data[3] : 1;
    const QString line = QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
                             .arg(a)
                             .arg(b)
                             .arg(c)
                             .arg(d)
                             .arg(port / 256)
                             .arg(port % 256);
    FUZZ_CHECK(PassivePort(line) == std::optional<quint16>(port), "the address changed the port");
    const QString extended =
        QStringLiteral("229 Entering Extended Passive Mode (|||%1|)").arg(port);
    FUZZ_CHECK(PassivePort(extended) == std::optional<quint16>(port), "229 port read wrongly");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Lines reach the parser as UTF-8 text; Latin-1 reaches every code point below 256 too.
    const QString utf8 = QString::fromUtf8(bytes);
    Check(utf8);
    Check(QString::fromLatin1(bytes));
    if (const std::optional<quint16> port = PassivePort(utf8))
        CheckAddressIgnored(*port, data, size);
    else if (size >= 2)
        CheckAddressIgnored(quint16(1 + ((data[size - 2] << 8 | data[size - 1]) % 65535)), data,
                            size);
    return 0;
}
