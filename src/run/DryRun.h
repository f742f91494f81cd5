// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/RunPlan.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What a run with this plan would do, as the lines a dry run prints, each handed to say as it
// is made (a large site has many): the change of directory,
// each directory it would create, each entry the site's ignore file keeps out ("Ignored: "
// and its path, a directory ending in "/"), each file it would upload with its remote path (in the
// "P ==>> R" form of the run's "Copy file: " lines), each file it would skip and why, each
// file of unchanged content (Compare=content), each file and directory it would delete
// (DeleteRemoved=yes), the
// entries the what's-new page would gain and where the page would go, and a count (the
// ignored entries in it only when there are any). With
// pageUnpublished (an earlier run could not upload the page) the page goes up even without
// new entries. With knownDirectories (a run with confirmed pacing: the directories the store
// knows the server to have) there is no change of directory and only the other directories
// are created.
void DescribePlan(const RunPlan& plan, const QString& WWWDir, const QString& WhatsNew,
                  const QStringList& ExcludedExtensions, const QStringList& ForgottenFiles,
                  bool pageUnpublished, const std::function<void(const QString&)>& say,
                  const std::optional<QSet<QString>>& knownDirectories = std::nullopt);

// What --catch-up would record: every listed file that can be sent, as it is now, and with
// DeleteRemoved=yes the recorded files that are gone, which it would forget.
void DescribeCatchUp(const RunPlan& plan, const std::function<void(const QString&)>& say);
