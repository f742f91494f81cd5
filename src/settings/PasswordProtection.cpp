// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/PasswordProtection.h"

#include "base/PrivateDirectory.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace PasswordProtection {

namespace {

// Bytes that are wiped when they go out of scope, so no key or password outlives its use.
class SecretBytes {
public:
    // The vector gets its full size here and does not grow afterwards, so no reallocation leaves
    // an unwiped copy behind.
    explicit SecretBytes(std::size_t size = 0) : bytes_(size) {}
    ~SecretBytes()
    {
        if (!bytes_.empty())
            sodium_memzero(bytes_.data(), bytes_.size());
    }
    SecretBytes(SecretBytes&& other) noexcept = default; // leaves other empty
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes& operator=(SecretBytes&&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// Either bytes holds a whole key and error is empty, or bytes is empty and error says why. Callers
// test error before they use bytes; refused travels on to Result::keyFileRefused.
struct Key {
    SecretBytes bytes;
    QString error;
    bool refused = false;
};

Key Failed(const QString& error, bool refused)
{
    return {SecretBytes(), error, refused};
}

// What makes a key file unfit for holding the user's secret, or nullopt when it is fit.
std::optional<QString> KeyFileProblem(const struct stat& st, const QString& path)
{
    if (S_ISLNK(st.st_mode))
        return QString("the key file %1 is a symbolic link").arg(path);
    if (!S_ISREG(st.st_mode))
        return QString("the key file %1 is not a regular file").arg(path);
    if (st.st_uid != ::geteuid())
        return QString("the key file %1 belongs to another user").arg(path);
    // The mask 077 covers the group's and others' bits: 0640 leaves 040 and is refused, while 0600
    // and 0400 leave 0 and pass.
    if (st.st_mode & 077)
        return QString("the key file %1 can be read or written by other users (mode %2, "
                       "it should be 0600)")
            .arg(path, QString::asprintf("%04o", unsigned(st.st_mode & 07777)));
    return std::nullopt;
}

// Looks at the name, opens it, checks that the opened file is the one looked at, and then reads
// it. Failures are marked refused, except for a missing file, which the user has nothing to mend
// in.
Key ReadKey(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    // lstat describes a link itself; stat would follow it, and KeyFileProblem could not see that
    // there was one.
    if (::lstat(native.constData(), &named) != 0) {
        if (errno == ENOENT)
            return Failed(QString("the key file %1 is missing").arg(path), false);
        return Failed(QString("the key file %1 cannot be read: %2").arg(path, std::strerror(errno)),
                      true);
    }
    if (const auto problem = KeyFileProblem(named, path))
        return Failed(*problem, true);
    // No link followed, no wait on a file swapped for a FIFO; the checks are made again on
    // what was opened, so a file replaced after the first look is not used either.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failed(QString("the key file %1 cannot be read: %2").arg(path, std::strerror(errno)),
                      true);
    struct stat opened {};
    std::optional<QString> problem;
    // Device and inode together identify a file, so a different pair means the name now leads to
    // another file than the one checked above.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        problem = QString("the key file %1 was replaced while it was read").arg(path);
    else
        problem = KeyFileProblem(opened, path);
    // One byte more than a key, so that a longer file is found damaged.
    SecretBytes bytes(crypto_secretbox_KEYBYTES + 1);
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so the pieces are gathered until the end of the
    // file or a full buffer. With a problem already set nothing is read, and control still reaches
    // the single close below.
    while (!problem && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = QString("the key file %1 cannot be read: %2").arg(path, std::strerror(errno));
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (problem)
        return Failed(*problem, true);
    // The size must match exactly: for a 32-byte key, 31 bytes are too few, and a longer file
    // shows up as 33 because of the extra byte in the buffer.
    if (got != crypto_secretbox_KEYBYTES)
        return Failed(QString("the key file %1 is damaged").arg(path), true);
    SecretBytes key(crypto_secretbox_KEYBYTES);
    std::memcpy(key.data(), bytes.data(), key.size());
    return {std::move(key), {}, false};
}

Key ReadOrCreateKey(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // Only a name that does not exist leads to a new key. Anything else there, even a dangling
    // link, goes to ReadKey and its checks, so an existing key file is not replaced and values
    // sealed under it can still be opened.
    if (::lstat(native.constData(), &st) == 0 || errno != ENOENT)
        return ReadKey(path);
    MakePrivateDirectory(QFileInfo(path).absolutePath());
    SecretBytes key(crypto_secretbox_KEYBYTES);
    randombytes_buf(key.data(), key.size());
    // Exclusive create with the final mode, so the key is never readable by others.
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL makes this fail too if the file has appeared since the lstat above, so another
    // process's key is not overwritten.
    if (fd < 0)
        return Failed(
            QString("the key file %1 cannot be created: %2").arg(path, std::strerror(errno)),
            false);
    // A short write counts as a failure, since a partial key is useless. close is checked as well
    // because some file systems report a write error only then.
    const bool written = ::write(fd, key.data(), key.size()) == ssize_t(key.size());
    const bool closed = ::close(fd) == 0;
    // The partial file is removed; left in place, it would be refused as damaged at the next
    // attempt instead of a new key being made.
    if (!written || !closed) {
        ::unlink(native.constData());
        return Failed(QString("the key file %1 cannot be written").arg(path), false);
    }
    return {std::move(key), {}, false};
}

// sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static keeps
// the first answer for the whole run; Protect and Unprotect ask here before they use the library.
bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

bool IsProtected(const QString& stored)
{
    return stored.startsWith(Prefix);
}

Result Protect(const QString& password, const QString& keyFilePath)
{
    if (!SodiumReady())
        return {std::nullopt, "the cipher library cannot start"};
    const Key key = ReadOrCreateKey(keyFilePath);
    if (!key.error.isEmpty())
        return {std::nullopt, key.error, key.refused};
    QByteArray plain = password.toUtf8();
    // The layout is nonce, authentication tag, ciphertext. With a 24-byte nonce and a 16-byte tag,
    // an 8-byte password takes 48 bytes, which become 64 base64 characters, or 69 with the prefix.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // Each sealing needs a fresh nonce, as one must not be used twice under the same key. Sealing
    // the same password again therefore gives a different text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                          nonce, key.bytes.data());
    if (!plain.isEmpty())
        sodium_memzero(plain.data(), plain.size());
    return {Prefix + QString::fromLatin1(sealed.toBase64()), {}};
}

Result Unprotect(const QString& stored, const QString& keyFilePath)
{
    if (!IsProtected(stored))
        return {stored, {}};
    if (!SodiumReady())
        return {std::nullopt, "the cipher library cannot start"};
    // ReadKey, not ReadOrCreateKey: a newly made key could not open a value that was sealed before
    // it existed.
    const Key key = ReadKey(keyFilePath);
    if (!key.error.isEmpty())
        return {std::nullopt, key.error, key.refused};
    // The strict option makes a foreign character an error; by default the decoder would skip it
    // and go on with the rest.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(Prefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray sealed = decoded.decoded;
    const int minimum = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // With fewer than 40 bytes there is no room for nonce and tag, and the size computed for plain
    // below would be negative. Exactly 40 bytes is a sealed empty password.
    if (!decoded || sealed.size() < minimum)
        return {std::nullopt, "the stored value is damaged"};
    SecretBytes plain(sealed.size() - minimum);
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The tag is verified as part of opening, so a wrong key gives an error and not garbage. A
    // changed nonce, tag or ciphertext that is still valid base64 ends here as well.
    if (crypto_secretbox_open_easy(plain.data(), nonce + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                   key.bytes.data()) != 0)
        return {std::nullopt,
                "it was protected with another key (another user's or a replaced key file)"};
    // The length is passed because the opened bytes carry no terminating NUL.
    return {QString::fromUtf8(reinterpret_cast<const char*>(plain.data()), int(plain.size())), {}};
}

} // namespace PasswordProtection
