/*
 * Pure string functions that bring a listed path below the data path and turn local paths into
 * remote ones.
 */
#include "update/PathMapping.h"

namespace PathMapping {

QString RebaseOnDataPad(const QString& listed, const QString& dataPad)
{
    if (listed.startsWith(dataPad))
        return listed;
    if (listed.size() < dataPad.size())
        return QString();
    // The leading characters are replaced by count, not compared: with "/data/", "/DATA/a.txt"
    // becomes "/data/a.txt".
    return dataPad + listed.mid(dataPad.size());
}

QString StripDir(const QString& path)
{
    // At most one slash goes at each end: "/srv/www/" becomes "srv/www".
    QString result = path;
    if (result.startsWith('/'))
        result.remove(0, 1);
    if (result.endsWith('/'))
        result.chop(1);
    return result;
}

QString OmzettenDirectory(const QString& path)
{
    QString result = path;
    result.replace('\\', '/');
    return result;
}

QString RemotePath(const QString& localPath)
{
    return OmzettenDirectory(StripDir(localPath));
}

} // namespace PathMapping
