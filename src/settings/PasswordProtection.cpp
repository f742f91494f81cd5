#include "settings/PasswordProtection.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PasswordProtection {

namespace {

struct Key {
    QByteArray bytes;
    QString error;
};

Key ReadKey(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {{}, QString("the key file %1 is missing").arg(path)};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QString("the key file %1 cannot be read: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    if (bytes.size() != crypto_secretbox_KEYBYTES)
        return {{}, QString("the key file %1 is damaged").arg(path)};
    return {bytes, {}};
}

Key ReadOrCreateKey(const QString& path)
{
    if (QFile::exists(path))
        return ReadKey(path);
    QByteArray bytes(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    // Exclusive create with the final mode, so the key is never readable by others.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {{}, QString("the key file %1 cannot be created: %2").arg(path, std::strerror(errno))};
    const bool written = ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(native.constData());
        return {{}, QString("the key file %1 cannot be written").arg(path)};
    }
    return {bytes, {}};
}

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
        return {std::nullopt, key.error};
    const QByteArray plain = password.toUtf8();
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                          nonce, reinterpret_cast<const unsigned char*>(key.bytes.constData()));
    return {Prefix + QString::fromLatin1(sealed.toBase64()), {}};
}

Result Unprotect(const QString& stored, const QString& keyFilePath)
{
    if (!IsProtected(stored))
        return {stored, {}};
    if (!SodiumReady())
        return {std::nullopt, "the cipher library cannot start"};
    const Key key = ReadKey(keyFilePath);
    if (!key.error.isEmpty())
        return {std::nullopt, key.error};
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(Prefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray sealed = decoded.decoded;
    const int minimum = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!decoded || sealed.size() < minimum)
        return {std::nullopt, "the stored value is damaged"};
    QByteArray plain(sealed.size() - minimum, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char*>(key.bytes.constData())) != 0)
        return {std::nullopt, "it was protected with another key (another user's or a replaced key file)"};
    return {QString::fromUtf8(plain), {}};
}

} // namespace PasswordProtection
