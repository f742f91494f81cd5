// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/SiteFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

std::optional<QString> SiteRootProblem(const std::optional<QString>& dataPad,
                                       const QString& startDir)
{
    const QString value = dataPad.value_or(QString()).trimmed();
    if (value.isEmpty())
        return QStringLiteral("DataPath not found: the run does not start, as DataPad is not set "
                              "to the site's directory");
    for (const QString& dir : {value, startDir}) {
        if (dir.isEmpty())
            continue; // an empty start directory is reported by the scan
        const QString resolved = ResolvedSiteRoot(dir);
        if (resolved == "/")
            return "DataPath not found: the run does not start, as " +
                   QString(dir == value ? "DataPad" : "the start directory") + " " + dir +
                   " is the root of the file system";
    }
    return std::nullopt;
}

std::optional<QString> SiteFolderProblem(const QString& startDir)
{
    if (startDir.isEmpty())
        return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(startDir).constData(), &st) != 0)
        return "Cannot read directory " + startDir + ": " + qt_error_string(errno);
    if (!S_ISDIR(st.st_mode))
        return "Cannot read directory " + startDir + ": " + qt_error_string(ENOTDIR);
    return std::nullopt;
}

QString ResolvedSiteRoot(const QString& dataPad)
{
    const QString resolved = QFileInfo(dataPad).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(dataPad) : resolved;
}

bool LiesInSite(const QString& resolvedPath, const QString& resolvedRoot)
{
    if (resolvedPath.isEmpty() || resolvedRoot.isEmpty())
        return false;
    if (resolvedRoot == "/")
        return true;
    return resolvedPath == resolvedRoot || resolvedPath.startsWith(resolvedRoot + '/');
}

QString LinkLeadsOutLine(const QString& link, const QString& target)
{
    return "Skipped, the link leads out of the site: " + link + " -> " + target;
}

namespace {

SiteFileOpen Failed(const QString& reason)
{
    SiteFileOpen out;
    out.reason = reason;
    return out;
}

SiteFileOpen LeadsOut(const QString& target)
{
    SiteFileOpen out;
    out.result = SiteFileOpen::Result::LeadsOut;
    out.target = target;
    return out;
}

// Where a name leads with every link resolved; for a broken link, the link's own text.
QString TargetOf(const QString& path)
{
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? info.symLinkTarget() : resolved;
}

} // namespace

SiteFileOpen OpenSiteFile(const QString& path, const QString& resolvedRoot, bool listedViaLink,
                          bool followAll)
{
    bool isLink = false;
    Outcome<OpenedFile> opened = OpenLocalFile(path, listedViaLink || followAll, &isLink);
    if (!opened && isLink) {
        // A link put where the scan saw a file: followed only where it leads into the site.
        const QString target = TargetOf(path);
        if (!followAll && !LiesInSite(target, resolvedRoot))
            return LeadsOut(target);
        opened = OpenLocalFile(path, true);
    }
    if (!opened)
        return Failed(opened.Reason());
    if (!followAll) {
        // The name is looked up again, and it must lead to the very file that is open: a link
        // anywhere on the way that was changed in between shows as another file.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (!LiesInSite(resolved, resolvedRoot))
            return LeadsOut(resolved.isEmpty() ? TargetOf(path) : resolved);
        struct stat st;
        if (::stat(QFile::encodeName(resolved).constData(), &st) != 0 ||
            st.st_dev != opened->stamp.device || st.st_ino != opened->stamp.inode)
            return Failed("the file was replaced while it was opened");
    }
    SiteFileOpen out;
    out.result = SiteFileOpen::Result::Opened;
    out.opened = std::move(*opened);
    return out;
}
