// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MovedSite.h"

// Builds the notice with both places in one arg call, so a "%2" inside a destination stays literal
// text.
QString MovedSiteLine(const QString& before, const QString& now)
{
    return QStringLiteral("The site was last published to %1 and now goes to %2: only the changed "
                          "files are sent; with --all every file of the site goes to the new "
                          "place once")
        .arg(before, now);
}
