// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "sftp/SftpPacket.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace sftp;

namespace {

// Checks SFTP requests byte for byte and what is read from replies, without a server. Packets are
// written as spaced hex, which Hex turns into bytes; QByteArray::fromHex skips characters that are
// not hex digits, so a typing slip shows only as a mismatch. Expected requests are whole packets
// with their four-byte length and type byte, while reply bodies begin after both. Table rows carry
// a name for SCOPED_TRACE, so a failure tells its row.
QByteArray Hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

} // namespace

TEST(SftpPacket, RequestsAreLaidOutAsTheDraftSays)
{
    // The offset 2^32 has its only set bit in the upper half, so an offset cut to 32 bits would
    // come out as 0. The length 0x19 is 25: type 1, id 4, handle 4 + 1, offset 8, count 4, data 3.
    QByteArray write = WriteRequest(2, "H", 0x100000000ULL, 3);
    // WriteRequest is told only the size of the data; the caller puts the bytes into the end of
    // the packet through WriteData.
    std::memcpy(WriteData(write, 3), "xyz", 3);
    const struct {
        const char* name;
        QByteArray packet;
        QByteArray want;
    } cases[] = {
        {"init-v3", InitRequest(), Hex("00000005 01 00000003")},
        {"open-write-create-truncate", OpenForWriteRequest(7, "a/b"),
         Hex("00000014 03 00000007 00000003 612f62 0000001a 00000000")},
        {"close", CloseRequest(9, "H1"), Hex("0000000b 04 00000009 00000002 4831")},
        {"write-64-bit-offset-data-last", write,
         Hex("00000019 06 00000002 00000001 48 0000000100000000 00000003 78797a")},
        {"mkdir-no-attributes", MkdirRequest(1, "d"),
         Hex("0000000e 0e 00000001 00000001 64 00000000")},
        {"rmdir", RmdirRequest(1, "d"), Hex("0000000a 0f 00000001 00000001 64")},
        {"remove", RemoveRequest(3, "f"), Hex("0000000a 0d 00000003 00000001 66")},
        {"rename", RenameRequest(4, "a", "b"), Hex("0000000f 12 00000004 00000001 61 00000001 62")},
        {"posix-rename-extension", PosixRenameRequest(5, "a", "b"),
         Hex("0000002b c8 00000005 00000018") + "posix-rename@openssh.com" +
             Hex("00000001 61 00000001 62")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.packet.toHex(' '), c.want.toHex(' '));
    }
}

TEST(SftpPacket, RepliesAreTakenApartOrRefused)
{
    // ok tells whether a status can be read, not whether the server reported success: a Failure
    // with code 4 is ok. A code cut to two bytes gives nothing, but a message shorter than its
    // announced 255 bytes still gives the code.
    const struct {
        const char* name;
        QByteArray body;
        bool ok;
        uint32_t id;
        uint32_t code;
        const char* message;
    } statuses[] = {
        {"ok-with-message", Hex("0000000a 00000000 00000007") + "Success" + Hex("00000000"), true,
         10, 0, "Success"},
        {"failure-message-trimmed",
         Hex("00000001 00000004 00000008") + "Failure " + Hex("00000000"), true, 1, 4, "Failure"},
        {"old-server-no-message", Hex("00000002 00000002"), true, 2, 2, ""},
        {"truncated-code", Hex("00000002 0000"), false, 0, 0, ""},
        {"message-longer-than-body", Hex("00000002 00000004 000000ff 41"), true, 2, 4, ""},
    };
    for (const auto& s : statuses) {
        SCOPED_TRACE(s.name);
        const auto status = ParseStatus(s.body);
        ASSERT_EQ(status.has_value(), s.ok);
        if (!s.ok)
            continue;
        EXPECT_EQ(status->id, s.id);
        EXPECT_EQ(status->code, s.code);
        EXPECT_EQ(status->message, QString(s.message));
    }

    // The handle is opaque bytes, not text: its first byte is zero and must survive.
    const auto handle = ParseHandle(Hex("00000003 00000004 00010203"));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->id, 3u);
    EXPECT_EQ(handle->handle, Hex("00010203"));
    EXPECT_FALSE(ParseHandle(Hex("00000003 00000000"))) << "an empty handle is no handle";
    EXPECT_FALSE(ParseHandle(Hex("00000003 00000009 0001")));

    // After the version come pairs of name and data, each with its own length. Finding "more"
    // shows that the first pair's data was stepped over.
    const auto version = ParseVersion(Hex("00000003 00000018") + "posix-rename@openssh.com" +
                                      Hex("00000001 31 00000004") + "more" + Hex("00000001 32"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->version, 3u);
    EXPECT_TRUE(version->Has(kPosixRename));
    EXPECT_TRUE(version->Has("more"));
    EXPECT_FALSE(version->Has("fsync@openssh.com"));
    EXPECT_FALSE(ParseVersion(Hex("00000003 00000018 706f")));
    EXPECT_FALSE(ParseVersion(Hex("0000"))) << "no version number";
}

// REALPATH answers with a NAME, STAT with ATTRS; the file type sits in the permission bits
// after the fields the flags announce.
TEST(SftpPacket, NamesAndFileTypesAreTakenApart)
{
    EXPECT_EQ(
        ParseFirstName(Hex("00000005 00000001 0000000a") + "/home/ann/" + Hex("00000000 00000000")),
        QByteArray("/home/ann/"));
    EXPECT_FALSE(ParseFirstName(Hex("00000005 00000000"))) << "no name";
    EXPECT_FALSE(ParseFirstName(Hex("00000005 00000001 000000ff 2f")));
    // Flags 7 announce a size of 8 bytes, owner and group of 4 each, then the permissions:
    // 000041ed, octal 040755. Permissions that are not announced and a body cut inside the size
    // both give nullopt.
    const struct {
        const char* name;
        QByteArray body;
        std::optional<uint32_t> permissions;
    } attrs[] = {
        {"directory-after-size-and-owner",
         Hex("00000007 00000007 00000000 00001000 000003e8 000003e8 000041ed"), 040755u},
        {"file-with-permissions-only", Hex("00000007 00000004 000081a4"), 0100644u},
        {"no-permissions-flag", Hex("00000007 00000001 00000000 00000010"), std::nullopt},
        {"cut-short", Hex("00000007 00000005 00000000"), std::nullopt},
    };
    for (const auto& a : attrs) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(ParsePermissions(a.body), a.permissions);
    }
    EXPECT_EQ(RealpathRequest(9, "."), Hex("0000000a 10 00000009 00000001 2e"));
    EXPECT_EQ(StatRequest(9, "a"), Hex("0000000a 11 00000009 00000001 61"));
}

TEST(SftpPacket, LengthFieldBounds)
{
    // The field is big-endian: 00040000 is 262144, the largest length taken, and one more is
    // refused. The letters SSH- read as a number are about 1.4 billion.
    const struct {
        const char* name;
        QByteArray field;
        std::optional<uint32_t> want;
    } cases[] = {
        {"status-size", Hex("0000001c"), 28u},
        {"largest-taken", Hex("00040000"), kMaxPacketBytes},
        {"zero", Hex("00000000"), std::nullopt},
        {"beyond-any-reply", Hex("00040001"), std::nullopt},
        {"garbage-as-length", QByteArray("SSH-"), std::nullopt},
        {"short", Hex("0000"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnnouncedLength(c.field), c.want);
    }
}

TEST(SftpPacket, StatusTextNamesTheServersWordsAndTheCode)
{
    EXPECT_EQ(StatusText({1, kPermissionDenied, "Permission denied"}),
              "Permission denied (SFTP status 3, permission denied)");
    // With an empty message the code and its name stand alone, without brackets.
    EXPECT_EQ(StatusText({1, kNoSuchFile, ""}), "SFTP status 2, no such file");
    EXPECT_EQ(StatusText({1, 77, "odd"}), "odd (SFTP status 77, unknown status)");
}
