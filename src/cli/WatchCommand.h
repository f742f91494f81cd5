// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <functional>

class AppContext;
class Controller;

// --send --watch: publish runs one ordinary run and gives its exit status. It runs once, then
// again each time the site's tree has been quiet for [run] WatchQuiet= seconds after a change,
// until SIGINT or SIGTERM: a signal during a run lets the file under way be confirmed and
// ends the run there, one between runs ends at once. No session is held between runs (each
// run logs in and out). Where inotify cannot watch every directory, the site is scanned every
// WatchQuiet x 30 seconds instead. Gives the exit status of the last run.
//
// skipDirectory: a further rule for directories not to watch (below the site's root), beside
// the version-control directories the scan never walks.
int WatchAndPublish(AppContext& app, Controller& controller, const std::function<int()>& publish,
                    const std::function<bool(const QString& path)>& skipDirectory = {});
