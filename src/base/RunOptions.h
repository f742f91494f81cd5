// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How one publish goes, as the face that starts it decides: the command line's options, or
// the window's answer to a site that moved. Each run is handed its own; nothing program-wide
// remembers them.
struct RunOptions {
    // --all, or "Send every file" in the window: every listed file counts as changed.
    bool sendAll = false;
    // --catch-up: record what is listed as published, send nothing.
    bool catchUp = false;
    // --dry-run: decide and tell, send nothing and write no file.
    bool dryRun = false;
};
