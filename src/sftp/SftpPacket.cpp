// SPDX-License-Identifier: GPL-3.0-or-later
#include "sftp/SftpPacket.h"

#include <QtEndian>

namespace sftp {
namespace {

// Builds SFTP requests as complete byte strings and takes reply bodies apart again, with no state
// kept between calls. The request functions chain Builder's appenders in the order the protocol
// lays the fields down, and Finish then writes the length in front. The reply parsers run a Reader
// over the body and must check Ok() afterwards, because a failed read gives zero or an empty
// string instead of stopping. Numbers are big-endian, and a string is a 32-bit length followed by
// its bytes. A body does not hold the packet's type, so the caller has to pick the parser by type
// first.
constexpr uint32_t kProtocolVersion = 3;

// A packet under construction: the length field is filled in by Finish().
class Builder {
public:
    explicit Builder(PacketType type)
    {
        bytes_.reserve(64);
        // Four bytes held open for the length; Finish overwrites them, so they must stay at the
        // very front.
        U32(0);
        bytes_.append(char(type));
    }
    Builder& U32(uint32_t value)
    {
        char raw[4];
        qToBigEndian(value, raw);
        bytes_.append(raw, 4);
        return *this;
    }
    Builder& U64(uint64_t value)
    {
        char raw[8];
        qToBigEndian(value, raw);
        bytes_.append(raw, 8);
        return *this;
    }
    Builder& String(const char* data, uint32_t length)
    {
        U32(length);
        bytes_.append(data, int(length));
        return *this;
    }
    Builder& String(const QByteArray& text)
    {
        return String(text.constData(), uint32_t(text.size()));
    }
    // A string whose length bytes are left uninitialised, to be written in place.
    Builder& Space(uint32_t length)
    {
        U32(length);
        bytes_.resize(bytes_.size() + int(length));
        return *this;
    }
    void Reserve(int extra) { bytes_.reserve(bytes_.size() + extra); }
    QByteArray Finish()
    {
        // The length counts the type byte and the fields but not itself: INIT is 4 + 1 + 4 = 9
        // bytes long and announces 5.
        qToBigEndian(uint32_t(bytes_.size() - 4), bytes_.data());
        return bytes_;
    }

private:
    QByteArray bytes_;
};

// Reads the fields of a reply body in order; any read past the end makes it fail for good.
class Reader {
public:
    explicit Reader(const QByteArray& body) : body_(body) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return pos_ >= body_.size(); }
    uint32_t U32()
    {
        if (!Need(4))
            return 0;
        const uint32_t v = qFromBigEndian<uint32_t>(body_.constData() + pos_);
        pos_ += 4;
        return v;
    }
    uint64_t U64()
    {
        if (!Need(8))
            return 0;
        const uint64_t v = qFromBigEndian<uint64_t>(body_.constData() + pos_);
        pos_ += 8;
        return v;
    }
    QByteArray String()
    {
        const uint32_t length = U32();
        // Need comes before the cast to int: a length such as 0xFFFFFFFF is compared as 64 bits
        // and refused, and one that passes is no larger than the body.
        if (!ok_ || !Need(qint64(length)))
            return {};
        const QByteArray s = body_.mid(pos_, int(length));
        pos_ += int(length);
        return s;
    }

private:
    bool Need(qint64 n)
    {
        // ok_ is only ever cleared, so after one failed read even a shorter one that would fit is
        // refused. The sum is 64-bit, as n is, and does not wrap.
        if (pos_ + n > body_.size())
            ok_ = false;
        return ok_;
    }
    // Only a reference is kept, so the body must outlive the Reader.
    const QByteArray& body_;
    int pos_ = 0;
    bool ok_ = true;
};

// File attributes with no field set: the server picks its defaults (mode from its umask).
constexpr uint32_t kNoAttributes = 0;

} // namespace

QByteArray InitRequest()
{
    return Builder(PacketType::Init).U32(kProtocolVersion).Finish();
}

QByteArray OpenForWriteRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Open)
        .U32(id)
        .String(path)
        .U32(kOpenWrite | kOpenCreate | kOpenTruncate)
        .U32(kNoAttributes)
        .Finish();
}

QByteArray OpenToContinueRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Open)
        .U32(id)
        .String(path)
        .U32(kOpenWrite)
        .U32(kNoAttributes)
        .Finish();
}

QByteArray OpendirRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Opendir).U32(id).String(path).Finish();
}

QByteArray ReaddirRequest(uint32_t id, const QByteArray& handle)
{
    return Builder(PacketType::Readdir).U32(id).String(handle).Finish();
}

QByteArray CloseRequest(uint32_t id, const QByteArray& handle)
{
    return Builder(PacketType::Close).U32(id).String(handle).Finish();
}

QByteArray WriteRequest(uint32_t id, const QByteArray& handle, uint64_t offset, uint32_t length)
{
    Builder b(PacketType::Write);
    // Room for everything in one go, so that adding a large data area does not copy the packet
    // again. The id, two string lengths and the offset take 4 + 4 + 4 + 8 = 20 bytes besides the
    // handle and the data, within the 24.
    b.Reserve(int(length) + int(handle.size()) + 24);
    return b.U32(id).String(handle).U64(offset).Space(length).Finish();
}

QByteArray MkdirRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Mkdir).U32(id).String(path).U32(kNoAttributes).Finish();
}

QByteArray RealpathRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Realpath).U32(id).String(path).Finish();
}

QByteArray StatRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Stat).U32(id).String(path).Finish();
}

QByteArray RmdirRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Rmdir).U32(id).String(path).Finish();
}

QByteArray RemoveRequest(uint32_t id, const QByteArray& path)
{
    return Builder(PacketType::Remove).U32(id).String(path).Finish();
}

QByteArray RenameRequest(uint32_t id, const QByteArray& from, const QByteArray& to)
{
    return Builder(PacketType::Rename).U32(id).String(from).String(to).Finish();
}

QByteArray PosixRenameRequest(uint32_t id, const QByteArray& from, const QByteArray& to)
{
    return Builder(PacketType::Extended)
        .U32(id)
        .String(QByteArray(kPosixRename))
        .String(from)
        .String(to)
        .Finish();
}

std::optional<uint32_t> AnnouncedLength(const QByteArray& lengthField)
{
    if (lengthField.size() != 4)
        return std::nullopt;
    const uint32_t length = qFromBigEndian<uint32_t>(lengthField.constData());
    // Zero would leave no room for the type byte. 262144 is still accepted, 262145 is not.
    if (length == 0 || length > kMaxPacketBytes)
        return std::nullopt;
    return length;
}

bool Version::Has(const char* name) const
{
    for (const auto& e : extensions)
        if (e.first == name)
            return true;
    return false;
}

namespace {

// The ATTRS of draft-ietf-secsh-filexfer-02, 5: each field is there when its flag is set.
Attributes ReadAttributes(Reader& r)
{
    // Fields that are not kept are still read, since each one's position depends on those before
    // it: with flags 0x6, 8 bytes of owner and group precede the permissions. A body that ends too
    // soon shows only in r.Ok(), which the caller has to check.
    constexpr uint32_t kSize = 0x1, kUidGid = 0x2, kPermissions = 0x4, kTimes = 0x8,
                       kExtended = 0x80000000;
    Attributes a;
    const uint32_t flags = r.U32();
    if (flags & kSize)
        a.size = r.U64();
    if (flags & kUidGid) {
        r.U32();
        r.U32();
    }
    if (flags & kPermissions)
        a.permissions = r.U32();
    if (flags & kTimes) {
        r.U32();
        r.U32();
    }
    if (flags & kExtended) {
        const uint32_t count = r.U32();
        // The count comes from the server, so r.Ok() also bounds the loop: a turn takes at least 8
        // bytes, and the first read past the end stops it.
        for (uint32_t i = 0; i < count && r.Ok(); ++i) {
            r.String();
            r.String();
        }
    }
    return a;
}

} // namespace

std::optional<Names> ParseNames(const QByteArray& body)
{
    Reader r(body);
    Names names;
    names.id = r.U32();
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        NameEntry entry;
        entry.name = r.String();
        r.String(); // the long name, for people to read
        entry.attributes = ReadAttributes(r);
        if (r.Ok())
            names.entries.append(entry);
    }
    // One entry cut short voids the whole reply, even when those before it could be read. A count
    // of 0 gives an empty list, not nothing.
    if (!r.Ok())
        return std::nullopt;
    return names;
}

std::optional<Attrs> ParseAttrs(const QByteArray& body)
{
    Reader r(body);
    Attrs attrs;
    attrs.id = r.U32();
    attrs.attributes = ReadAttributes(r);
    if (!r.Ok())
        return std::nullopt;
    return attrs;
}

std::optional<Version> ParseVersion(const QByteArray& body)
{
    Reader r(body);
    Version v;
    v.version = r.U32();
    // The pairs have no count in front; they run to the end of the body, and a name without its
    // data fails the whole reply.
    while (r.Ok() && !r.AtEnd()) {
        const QByteArray name = r.String();
        const QByteArray data = r.String();
        if (r.Ok())
            v.extensions.append({name, data});
    }
    if (!r.Ok())
        return std::nullopt;
    return v;
}

std::optional<Status> ParseStatus(const QByteArray& body)
{
    Reader r(body);
    Status s;
    s.id = r.U32();
    s.code = r.U32();
    if (!r.Ok())
        return std::nullopt;
    // Version 3 servers add a message and a language tag; very old ones send neither.
    if (!r.AtEnd()) {
        const QByteArray message = r.String();
        // A message cut short is dropped without failing the parse: id and code are already read,
        // and they decide the outcome. The language tag is left unread.
        if (r.Ok())
            s.message = QString::fromUtf8(message).trimmed();
    }
    return s;
}

std::optional<QByteArray> ParseFirstName(const QByteArray& body)
{
    Reader r(body);
    r.U32(); // id
    const uint32_t count = r.U32();
    const QByteArray name = r.String();
    if (!r.Ok() || count == 0)
        return std::nullopt;
    return name;
}

std::optional<uint32_t> ParsePermissions(const QByteArray& body)
{
    // draft-ietf-secsh-filexfer-02, 5: flags, then each field its flag announces, in order.
    constexpr uint32_t kSize = 0x1, kOwner = 0x2, kPermissions = 0x4;
    Reader r(body);
    r.U32(); // id
    const uint32_t flags = r.U32();
    if (flags & kSize) {
        r.U32(); // the size's two halves
        r.U32();
    }
    if (flags & kOwner) {
        r.U32();
        r.U32();
    }
    // A body too short for the flags ends here too, as a failed U32 gives 0.
    if (!(flags & kPermissions))
        return std::nullopt;
    const uint32_t permissions = r.U32();
    if (!r.Ok())
        return std::nullopt;
    return permissions;
}

std::optional<Handle> ParseHandle(const QByteArray& body)
{
    Reader r(body);
    Handle h;
    h.id = r.U32();
    h.handle = r.String();
    if (!r.Ok() || h.handle.isEmpty())
        return std::nullopt;
    return h;
}

std::optional<uint32_t> ReplyId(const QByteArray& body)
{
    Reader r(body);
    const uint32_t id = r.U32();
    if (!r.Ok())
        return std::nullopt;
    return id;
}

QString StatusName(uint32_t code)
{
    switch (code) {
    case kOk:
        return QStringLiteral("ok");
    case kEof:
        return QStringLiteral("end of file");
    case kNoSuchFile:
        return QStringLiteral("no such file");
    case kPermissionDenied:
        return QStringLiteral("permission denied");
    case kFailure:
        return QStringLiteral("failure");
    case kBadMessage:
        return QStringLiteral("bad message");
    case kNoConnection:
        return QStringLiteral("no connection");
    case kConnectionLost:
        return QStringLiteral("connection lost");
    case kOpUnsupported:
        return QStringLiteral("operation unsupported");
    }
    return QStringLiteral("unknown status");
}

QString StatusText(const Status& status)
{
    // The number stays in the text because StatusName has one wording for the codes it does not
    // know: 9 gives "SFTP status 9, unknown status".
    const QString code =
        QStringLiteral("SFTP status %1, %2").arg(status.code).arg(StatusName(status.code));
    if (status.message.isEmpty())
        return code;
    // Both values go in with a single arg call, so a "%2" inside the server's message stays as it
    // is; two chained calls would replace it with the code.
    return QStringLiteral("%1 (%2)").arg(status.message, code);
}

} // namespace sftp
