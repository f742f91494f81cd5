// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/HomePath.h"

namespace {

// Home without its trailing slashes, so that "~/x" never becomes "//x"; the root gives "".
QString HomeStem(const QString& home)
{
    QString stem = home;
    while (stem.endsWith('/'))
        stem.chop(1);
    return stem;
}

} // namespace

bool StartsAtHome(const QString& path)
{
    return path == "~" || path.startsWith("~/");
}

QString ExpandHome(const QString& path, const QString& home)
{
    if (home.isEmpty() || !StartsAtHome(path))
        return path;
    const QString stem = HomeStem(home);
    // With home "/" the stem is empty, and an empty path would not name the root.
    if (path == "~")
        return stem.isEmpty() ? QStringLiteral("/") : stem;
    // The slash after "~" is kept: "~/x" with home "/home/u/" gives "/home/u" + "/x".
    return stem + path.mid(1);
}

QString ContractHome(const QString& path, const QString& home)
{
    if (home.isEmpty())
        return path;
    const QString stem = HomeStem(home);
    // With home "/" the stem is empty, and an empty path must not turn into "~".
    if (!stem.isEmpty() && path == stem)
        return QStringLiteral("~");
    // The added slash keeps "/home/user2" from counting as inside "/home/user".
    if (path.startsWith(stem + '/'))
        return '~' + path.mid(stem.size());
    return path;
}
