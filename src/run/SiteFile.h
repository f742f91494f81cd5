// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/LocalFile.h"
#include "base/Outcome.h"

#include <QString>
#include <optional>

// What belongs to the site: the directory DataPad names, and the files that really lie in it.

// Why a run cannot start with this DataPad and start directory, or nothing when it can. A
// missing or empty DataPad, or one that is the root "/" itself, would make the run publish the
// whole file system: the message begins "DataPath not found", the start-up message.
std::optional<QString> SiteRootProblem(const std::optional<QString>& dataPad,
                                       const QString& startDir);

// Why the start directory cannot be read as a folder, in the scan's words, or nothing when it
// can (or is empty, which the scan reports itself). A run without a terminal checks it before
// it logs in, so that a site folder that is gone costs no login.
std::optional<QString> SiteFolderProblem(const QString& startDir);

// The site's root with every link resolved, as its files' resolved paths begin; the cleaned
// path itself when it does not exist.
QString ResolvedSiteRoot(const QString& dataPad);

// Whether a resolved path lies in the resolved site root (or is the root).
bool LiesInSite(const QString& resolvedPath, const QString& resolvedRoot);

// The line of a link that is not followed.
QString LinkLeadsOutLine(const QString& link, const QString& target);

// A site file opened for its upload, or why not. LeadsOut: a link to outside the site, which
// is skipped (not a failure); target says where it leads.
struct SiteFileOpen {
    enum class Result { Opened, LeadsOut, Failed };
    Result result = Result::Failed;
    OpenedFile opened;
    QString target;
    QString reason;
};

// Opens path for its upload without waiting and without following a link, unless the scan
// followed one here (listedViaLink) or followAll ([run] FollowLinks=all) is set. Unless
// followAll, the file opened must lie in the site, checked on what was opened, so a link or a
// directory link put in after the scan leads nowhere outside. Only a regular file is opened.
SiteFileOpen OpenSiteFile(const QString& path, const QString& resolvedRoot, bool listedViaLink,
                          bool followAll);
