// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"

#include <QString>

// What a run reads of the program's state and never changes: the eight settings, the [run]
// extensions, where the scan starts (StartDir, taken at start-up) and where the run makes
// its page and feed (TEMP). Its holder (the controller, a test) keeps them alive for the run.
struct RunSite {
    const Settings& settings;
    const RunSettings& run;
    const QString& startDir;
    const QString& tempDir;
};
