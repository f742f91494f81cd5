// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace {

bool IsDirectory(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool MakePrivateDirectory(const QString& dir)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(dir));
    if (path.isEmpty())
        return false;
    if (IsDirectory(path))
        return true;
    // From the top down, so that each new directory is made inside one that exists.
    for (int end = 1; end <= path.size(); ++end) {
        // Cuts only before a slash or at the end: "/a/b" gives "/a", then "/a/b".
        if (end < path.size() && path[end] != '/')
            continue;
        const QByteArray part = path.left(end);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0)
            continue;
        if (errno != ENOENT)
            return false;
        // EEXIST passes, as another process may have made the directory since the stat.
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // The loop also steps over a name that exists as a plain file, so this check is what proves
    // the whole path is a directory.
    return IsDirectory(path);
}
