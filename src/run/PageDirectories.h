// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QtGlobal>

// The what's-new page is made in a private directory TEMP/tolvane-XXXXXX that the run removes
// once the page is up; a run killed meanwhile leaves it behind. This removes such leftovers of
// earlier runs: directories named like them, owned by this user, mode 0700, last changed more
// than a day before nowSeconds and holding nothing but whatsnew.html. Anything else is left
// alone, whoever made it. Gives how many were removed.
int RemoveStalePageDirectories(const QString& tempDir, qint64 nowSeconds);
