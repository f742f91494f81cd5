// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/PathMapping.h"

namespace PathMapping {

// Rewrites paths as text alone, without a look at the disk. RemotePath chains StripDir and
// BackslashesToSlashes, while RemoteRootPath puts the part below dataPad under a named server
// directory. The rebasing here cuts by length: with dataPad /new/, /old/a.html becomes
// /new/a.html.
QString RebaseOnDataPad(const QString& listed, const QString& dataPad)
{
    if (listed.startsWith(dataPad))
        return listed;
    if (listed.size() < dataPad.size())
        return QString();
    return dataPad + listed.mid(dataPad.size());
}

QString StripDir(const QString& path)
{
    QString result = path;
    if (result.startsWith('/'))
        result.remove(0, 1);
    if (result.endsWith('/'))
        result.chop(1);
    return result;
}

QString BackslashesToSlashes(const QString& path)
{
    QString result = path;
    result.replace('\\', '/');
    return result;
}

QString RemotePath(const QString& localPath)
{
    return BackslashesToSlashes(StripDir(localPath));
}

QString RemoteRootPath(const QString& localPath, const QString& dataPad, const QString& remoteRoot)
{
    const QString base = dataPad.endsWith('/') ? dataPad : dataPad + '/';
    // The added "/" lets /site pass for the base /site/, while /site2 still fails.
    if (localPath.isEmpty() || !(localPath + '/').startsWith(base))
        return QString();
    // For dataPad written without its "/", mid starts past the end and gives an empty text.
    QString below = BackslashesToSlashes(localPath.mid(base.size()));
    if (below.endsWith('/'))
        below.chop(1);
    if (below.isEmpty()) // dataPad itself
        return remoteRoot;
    return remoteRoot.endsWith('/') ? remoteRoot + below : remoteRoot + '/' + below;
}

} // namespace PathMapping
