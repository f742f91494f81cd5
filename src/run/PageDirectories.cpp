// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/PageDirectories.h"

#include <QFile>
#include <QRegularExpression>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sweeps a temporary directory for page directories left by earlier runs. Entries are sifted by
// name, then by type, owner, mode and age, and only one that passes is opened, checked for foreign
// contents and removed. Entries are reached through open directory descriptors, not through paths
// put together anew.
constexpr qint64 kStaleAfterSeconds = 24 * 60 * 60;

bool NamedLikeAPageDirectory(const char* name)
{
    static const QRegularExpression pattern(QStringLiteral("^tolvane-[A-Za-z0-9]{6}$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

// Removes whatsnew.html and the directory, looking through the directory's own descriptor so
// that nothing a link points to is touched; false when it holds anything else.
bool RemoveIfOnlyThePage(int tempFd, const char* name)
{
    // O_NOFOLLOW makes this fail on a link that took the name since the caller looked at it.
    const int fd = ::openat(tempFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // From here on the stream owns fd, and closedir closes it; only a failed fdopendir leaves that
    // to this function.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool onlyPage = true;
    bool hasPage = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        if (std::strcmp(entry->d_name, "whatsnew.html") == 0 &&
            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            hasPage = true;
        else
            onlyPage = false;
    }
    // Nothing is deleted until the whole directory has been read. An empty one skips this step and
    // is removed too.
    if (onlyPage && hasPage)
        onlyPage = ::unlinkat(fd, "whatsnew.html", 0) == 0;
    ::closedir(dir);
    // Removing a directory fails unless it is empty, so a file added since the reading keeps it in
    // place.
    return onlyPage && ::unlinkat(tempFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

int RemoveStalePageDirectories(const QString& tempDir, qint64 nowSeconds)
{
    const int tempFd =
        ::open(QFile::encodeName(tempDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tempFd < 0)
        return 0;
    DIR* temp = ::fdopendir(tempFd);
    if (!temp) {
        ::close(tempFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(temp)) {
        if (!NamedLikeAPageDirectory(entry->d_name))
            continue;
        struct stat st;
        if (::fstatat(tempFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The mask takes in the setuid, setgid and sticky bits, so 01700 does not pass for 0700.
        const bool ours =
            S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
        // A directory exactly 86400 seconds old stays, as does one dated in the future, whose age
        // is negative.
        if (ours && nowSeconds - st.st_mtime > kStaleAfterSeconds &&
            RemoveIfOnlyThePage(tempFd, entry->d_name))
            ++removed;
    }
    ::closedir(temp);
    return removed;
}
