// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <optional>

// The SFTP messages Tolvane sends and reads, version 3 of the protocol
// (draft-ietf-secsh-filexfer-02, the version OpenSSH speaks), as pure byte rules: each request
// is built whole, length field included, and each reply is taken apart from its type and body.
// Nothing here touches a channel.
namespace sftp {

enum class PacketType : uint8_t {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Write = 6,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Status = 101,
    Handle = 102,
    Name = 104,
    Attrs = 105,
    Extended = 200,
};

// Status codes of an SSH_FXP_STATUS reply.
enum StatusCode : uint32_t {
    kOk = 0,
    kEof = 1,
    kNoSuchFile = 2,
    kPermissionDenied = 3,
    kFailure = 4,
    kBadMessage = 5,
    kNoConnection = 6,
    kConnectionLost = 7,
    kOpUnsupported = 8,
};

// Open flags (SSH_FXF_*).
constexpr uint32_t kOpenWrite = 0x02;
constexpr uint32_t kOpenCreate = 0x08;
constexpr uint32_t kOpenTruncate = 0x10;

// OpenSSH's sftp-server takes packets up to 256 KiB; a write's data stays well below that.
constexpr uint32_t kMaxPacketBytes = 256 * 1024;

// The OpenSSH extension that renames over an existing file (rename(2)); plain v3 RENAME
// refuses when the target exists.
inline constexpr char kPosixRename[] = "posix-rename@openssh.com";

// A reply as it came off the channel: its type and the bytes after the type.
struct Packet {
    uint8_t type = 0;
    QByteArray body;
};

QByteArray InitRequest();
QByteArray OpenForWriteRequest(uint32_t id, const QByteArray& path);
// Opens an existing file for writing without cutting it short, to go on where it ends.
QByteArray OpenToContinueRequest(uint32_t id, const QByteArray& path);
QByteArray OpendirRequest(uint32_t id, const QByteArray& path);
QByteArray ReaddirRequest(uint32_t id, const QByteArray& handle);
QByteArray CloseRequest(uint32_t id, const QByteArray& handle);
// The whole WRITE packet for length bytes of data; the data are its last length bytes, left for
// the caller to fill (WriteData), so that a file is read straight into the packet.
QByteArray WriteRequest(uint32_t id, const QByteArray& handle, uint64_t offset, uint32_t length);
inline char* WriteData(QByteArray& writeRequest, uint32_t length)
{
    return writeRequest.data() + writeRequest.size() - length;
}
QByteArray MkdirRequest(uint32_t id, const QByteArray& path);
QByteArray RmdirRequest(uint32_t id, const QByteArray& path);
QByteArray RemoveRequest(uint32_t id, const QByteArray& path);
QByteArray RenameRequest(uint32_t id, const QByteArray& from, const QByteArray& to);
QByteArray PosixRenameRequest(uint32_t id, const QByteArray& from, const QByteArray& to);
QByteArray RealpathRequest(uint32_t id, const QByteArray& path);
QByteArray StatRequest(uint32_t id, const QByteArray& path);

// The length a packet's first four bytes announce (type and body), or nothing when it is
// zero or beyond what any reply of ours can need.
std::optional<uint32_t> AnnouncedLength(const QByteArray& lengthField);

struct Version {
    uint32_t version = 0;
    QList<QPair<QByteArray, QByteArray>> extensions; // name, data
    bool Has(const char* name) const;
};
struct Status {
    uint32_t id = 0;
    uint32_t code = 0;
    QString message; // the server's own words, UTF-8; may be empty
};
struct Handle {
    uint32_t id = 0;
    QByteArray handle;
};

// A file's attributes (version 3): what a listing or STAT needs of them.
struct Attributes {
    std::optional<uint64_t> size;
    std::optional<uint32_t> permissions; // with the file type bits of stat(2)
    bool IsRegularFile() const { return permissions && (*permissions & 0170000) == 0100000; }
};
struct NameEntry {
    QByteArray name;
    Attributes attributes;
};
struct Names {
    uint32_t id = 0;
    QList<NameEntry> entries;
};
struct Attrs {
    uint32_t id = 0;
    Attributes attributes;
};

std::optional<Names> ParseNames(const QByteArray& body);
std::optional<Attrs> ParseAttrs(const QByteArray& body);
std::optional<Version> ParseVersion(const QByteArray& body);
std::optional<Status> ParseStatus(const QByteArray& body);
std::optional<Handle> ParseHandle(const QByteArray& body);
// The first name of a NAME reply (REALPATH answers with exactly one).
std::optional<QByteArray> ParseFirstName(const QByteArray& body);
// The permission bits of an ATTRS reply, file type included; nothing when the server left
// them out.
std::optional<uint32_t> ParsePermissions(const QByteArray& body);
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeDirectory = 0040000;

// Every reply to a request starts with its id; nothing when the body is too short.
std::optional<uint32_t> ReplyId(const QByteArray& body);

// The code's name, as the draft words it ("no such file").
QString StatusName(uint32_t code);
// What a failure says: the server's text and the code's name, e.g.
// "Permission denied (SFTP status 3, permission denied)"; only the name when the server gave no
// text.
QString StatusText(const Status& status);

} // namespace sftp
