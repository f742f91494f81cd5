// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The one line a publish without a window gives when the site now goes elsewhere than the
// store's last destination: it asks nothing, sends what changed, and says what --all does.
QString MovedSiteLine(const QString& before, const QString& now);
