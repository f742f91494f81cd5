// SPDX-License-Identifier: GPL-3.0-or-later
// The SFTP replies a server sends (the bytes after the type), fed arbitrary bytes to every
// parser: no crash, no read past the end, and whatever is taken fits inside what came.
#include "FuzzCheck.h"
#include "sftp/SftpPacket.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto status = sftp::ParseStatus(body)) {
        FUZZ_CHECK(body.size() >= 8, "a status without id and code");
        // Every byte gives at most one UTF-16 unit (an invalid one gives U+FFFD).
        FUZZ_CHECK(status->message.size() <= body.size() - 8, "message longer than the body");
        FUZZ_CHECK(!sftp::StatusText(*status).isEmpty(), "a status without words");
    }
    if (const auto handle = sftp::ParseHandle(body)) {
        FUZZ_CHECK(!handle->handle.isEmpty(), "an empty handle");
        FUZZ_CHECK(handle->handle.size() <= body.size() - 8, "handle longer than the body");
    }
    if (const auto version = sftp::ParseVersion(body)) {
        qsizetype taken = 4;
        for (const auto& e : version->extensions)
            taken += 8 + e.first.size() + e.second.size();
        FUZZ_CHECK(taken == body.size(), "a version message not read to its end");
    }
    if (const auto length = sftp::AnnouncedLength(body.left(4)))
        FUZZ_CHECK(*length >= 1 && *length <= sftp::kMaxPacketBytes, "a length out of bounds");
    return 0;
}
