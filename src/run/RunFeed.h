// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "run/FeedEntries.h"

#include <QString>
#include <functional>

class ChangeStore;
struct RunSettings;
struct Settings;

// What an update run does for the feed of [run] Feed= and SiteUrl=: it keeps each announced
// upload as a feed entry, and after the page it makes the feed file that goes up beside the
// page. Without Feed every call does nothing and no table is made.
class RunFeed {
public:
    using LogLine = std::function<void(const QString&)>;
    // settings: WhatsNew and localwhatsnew; run: Feed and SiteUrl. Both only read.
    RunFeed(const Settings& settings, const RunSettings& run, ChangeStore& store, LogLine log);

    bool Enabled() const;
    // Notes where this run's entries begin, for a Disconnect that drops them.
    void RunBegins();
    // A confirmed upload with a page entry: linkText as the page writes it.
    void Confirmed(const QString& linkText);
    void DropThisRuns();
    // Whether the feed is to go up now: it lacks an entry and the page did not fail (a feed
    // never runs ahead of its page).
    bool Due(bool pageFailed);
    // The feed written as a new file in dir (a private directory of the run's): its path.
    Outcome<QString> Write(const QString& dir);
    // Where it goes on the server: the page's directory.
    QString RemotePath(const QString& wwwDir) const;
    // The server confirmed it, or it failed: the store says whether it is still due.
    void Published(bool confirmed);

private:
    QString PageDirectory() const;

    const Settings& settings_;
    const RunSettings& run_;
    ChangeStore& store_;
    FeedEntries entries_;
    LogLine log_;
    qint64 before_ = 0;
};
