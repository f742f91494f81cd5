// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/CompactPaths.h"
#include "run/ScanStamp.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class ActivityLog;
struct RunSettings;
struct Settings;

// The hidden lister of the local site tree (never shown). One update run creates it, scans,
// reads both lists and destroys it.
class TreeScan : public QObject {
    Q_OBJECT
public:
    // settings: DataPad, the site; run: FollowLinks. log hears every line of the scan.
    TreeScan(const Settings& settings, const RunSettings& run, ActivityLog& log,
             QObject* parent = nullptr);

    // Every directory below the start directory, breadth-first; during the walk, its queue.
    QStringList directories;
    // Every file as a full path: the start directory's own files, then those of each directories
    // entry.
    QStringList files;
    // For each entry of files, at the same index: the time and size the scan found, looked at
    // through its open directory (the kernel need not walk the whole path again).
    std::vector<ScanStamp> stamps;
    // Set before the scan, the files are listed here instead of in files, at the same index
    // as their stamps: a run over a large site keeps the list compact.
    CompactPaths* compactFiles = nullptr;
    // What the walk could not list, each as the activity line that reported it: a directory
    // that cannot be read (the start directory among them, or none set) and a name that is not
    // valid UTF-8. The run counts each as a failure.
    QStringList Failures;
    // The links not followed because they lead out of the site (DataPad), each as its line
    // "Skipped, the link leads out of the site: NAME -> TARGET". Not failures: skipped.
    QStringList SkippedLinks;
    // The listed files whose own name is a link that was followed (it leads into the site, or
    // [run] FollowLinks=all): only these are opened through a link.
    QStringList LinkedFiles;
    // The directories among those failures, as paths: nothing below them was listed.
    QStringList unreadableDirectories;
    // Consulted for every entry the walk meets (a link by what it leads to): an entry it
    // ignores is neither listed nor walked into. Unset, nothing is ignored.
    std::function<bool(const QString& path, bool isDirectory)> ignore;
    // The entries ignore left out, sorted; a directory ends in "/".
    QStringList Ignored;

    // Lists the tree below startDir into directories and files and logs "reading files...".
    // Each directory lists its subdirectories and its regular files, each sorted by name without
    // regard to case. Names beginning with a dot are listed; .git, .svn and .hg are not walked;
    // what is neither a regular file nor a directory is left out; a link to a directory already
    // walked is not followed; unless [run] FollowLinks=all, a link whose target lies outside
    // DataPad is not followed either (SkippedLinks). A directory that cannot be read, and a name
    // that is not valid UTF-8, get a line in the activity log and in Failures, and the walk goes
    // on. Every name in a line is shown with its control characters escaped.
    void ScanTree(const QString& startDir);

    // Joins a directory path and a name with exactly one "/".
    static QString JoinPath(const QString& dir, const QString& name);

private:
    const Settings& settings_;
    const RunSettings& run_;
    ActivityLog& log_;
};
