// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/WatchCommand.h"

#include "app/Controller.h"
#include "base/EscapeName.h"
#include "base/EventWait.h"
#include "base/ExitStatus.h"
#include "run/IgnoreFile.h"
#include "run/SiteFile.h"
#include "run/TreeWatch.h"
#include "settings/AppContext.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <optional>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The signal handler may only write to a pipe; the event loop reads it.
int stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(stopPipe[1], &byte, 1);
    errno = saved;
}

bool CatchStopSignals()
{
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// One line on standard error, the problem's words escaped as every line the program shows.
void Say(const QString& text)
{
    QTextStream(stderr) << "Tolvane: " << EscapeControlCharacters(text) << Qt::endl;
}

bool IsVersionControl(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    return name == ".git" || name == ".svn" || name == ".hg";
}

// A run stopped by a signal failed only where something it tried failed; what it did not
// reach is sent by the next one.
int StatusOfStoppedRun(const UpdateRunResult& run)
{
    return run.started && run.FailureCount() == 0 && run.notRecorded.empty() && !run.connectionLost
               ? kSendSucceeded
               : kSendFailed;
}

// The files the run writes itself, and what the site's ignore file keeps off the server: no
// change of the user's. The ignore file itself is one, since what it lets through may now go
// up; it is read again after every run.
class WatchRules {
public:
    WatchRules(const AppContext& app, std::function<bool(const QString& path)> skipDirectory)
        : templatePath_(
              QFileInfo(app.settings.localwhatsnew.value_or(QString())).absoluteFilePath()),
          storePath_(app.paths.StorePath()), logPath_(app.paths.LogFilePath()),
          dataPad_(app.settings.DataPad.value_or(QString())),
          skipDirectory_(std::move(skipDirectory)), ignore_(LoadSiteIgnore(dataPad_))
    {}

    QString SiteRoot() const { return ResolvedSiteRoot(dataPad_); }
    void ReadIgnoreFileAgain() { ignore_ = LoadSiteIgnore(dataPad_); }

    bool WatchesDirectory(const QString& path) const
    {
        return !IsVersionControl(path) && !(skipDirectory_ && skipDirectory_(path)) &&
               !Ignored(path, true);
    }
    bool CountsFile(const QString& path) const { return !OwnFile(path) && !Ignored(path, false); }

private:
    // The template is replaced through a file beside it; the store and the log file may lie
    // in the site too.
    bool OwnFile(const QString& path) const
    {
        return (!templatePath_.isEmpty() && path.startsWith(templatePath_)) ||
               path.startsWith(storePath_) || path == logPath_;
    }
    bool Ignored(const QString& path, bool isDirectory) const
    {
        if (path == ignore_.top + kIgnoreFileName)
            return false;
        return isDirectory ? ignore_.Ignores(path, true) : ignore_.IgnoresWithDirectories(path);
    }

    const QString templatePath_;
    const QString storePath_;
    const QString logPath_;
    const QString dataPad_;
    const std::function<bool(const QString& path)> skipDirectory_;
    SiteIgnore ignore_;
};

// One --watch: the stop signals, the tree's changes and the runs they start.
class SiteWatcher {
public:
    SiteWatcher(const AppContext& app, Controller& controller, std::function<int()> publish,
                std::function<bool(const QString& path)> skipDirectory)
        : controller_(controller), publish_(std::move(publish)),
          quietMs_(qint64(app.extensions.run.watchQuietSeconds * 1000)), rescanMs_(quietMs_ * 30),
          rules_(app, std::move(skipDirectory)),
          watch_(
              rules_.SiteRoot(),
              [this](const QString& path) { return rules_.WatchesDirectory(path); },
              [this](const QString& path) { return rules_.CountsFile(path); })
    {
        QObject::connect(&watch_, &TreeWatch::Changed, [this](const QString&) {
            ++changes_;
            dirty_ = true;
            sinceChange_.restart();
        });
    }

    int Watch()
    {
        CatchStops();
        StartWatching();
        // The watch stands before the first run, so that a save made while it runs, or just
        // after, is a change the next run sends rather than one nobody saw.
        int status = RunOnce();
        while (!stopped_ && WaitForNextRun())
            status = RunOnce();
        return status;
    }

private:
    void CatchStops()
    {
        if (!CatchStopSignals())
            Say("SIGINT and SIGTERM cannot be caught: they end the program at once");
        stopNotifier_.emplace(stopPipe[0], QSocketNotifier::Read);
        QObject::connect(&*stopNotifier_, &QSocketNotifier::activated, [this] {
            char bytes[16];
            while (::read(stopPipe[0], bytes, sizeof bytes) > 0) {
            }
            stopped_ = true;
            controller_.StopRequested = true;
            if (running_)
                stoppedRun_ = true;
        });
    }

    // Where inotify cannot watch every directory, the site is scanned every so often as well.
    void StartWatching()
    {
        const QString every = QString::number(double(rescanMs_) / 1000.0);
        if (!watch_.Start()) {
            Say("the site cannot be watched (" + watch_.Problem() + "): it is scanned every " +
                every + " seconds instead");
            rescan_ = true;
        } else if (watch_.LimitReached()) {
            Say(watch_.Problem() +
                ": not every directory of the site is watched, so it is scanned every " + every +
                " seconds as well (raise the limit with sysctl fs.inotify.max_user_watches)");
            rescan_ = true;
        }
    }

    int RunOnce()
    {
        dirty_ = false;
        running_ = true;
        int status = publish_();
        running_ = false;
        // A run decided but never sent (the login failed) holds the store's lock: the next
        // run decides afresh.
        controller_.preparedRun.reset();
        if (stoppedRun_ && controller_.lastRun.cancelled)
            status = StatusOfStoppedRun(controller_.lastRun);
        rules_.ReadIgnoreFileAgain();
        sinceRun_.start();
        return status;
    }

    // Waits until the tree has been quiet long enough after a change, or a rescan is due.
    // False when a stop came first.
    bool WaitForNextRun()
    {
        while (!stopped_) {
            const quint64 seen = changes_;
            WaitUntil([&] { return stopped_ || changes_ != seen; }, NextDeadline());
            if (stopped_)
                return false;
            if (changes_ != seen)
                continue; // the quiet begins again
            const bool quiet = dirty_ && sinceChange_.elapsed() >= quietMs_;
            const bool rescanDue = rescan_ && sinceRun_.elapsed() >= rescanMs_;
            if (quiet || rescanDue)
                return true;
        }
        return false;
    }

    QDeadlineTimer NextDeadline() const
    {
        QDeadlineTimer deadline(QDeadlineTimer::Forever);
        if (dirty_)
            deadline = QDeadlineTimer(qMax<qint64>(0, quietMs_ - sinceChange_.elapsed()));
        if (rescan_) {
            const QDeadlineTimer due(qMax<qint64>(0, rescanMs_ - sinceRun_.elapsed()));
            if (due < deadline)
                deadline = due;
        }
        return deadline;
    }

    Controller& controller_;
    const std::function<int()> publish_;
    const qint64 quietMs_;
    const qint64 rescanMs_;
    WatchRules rules_;
    TreeWatch watch_;
    std::optional<QSocketNotifier> stopNotifier_;
    bool stopped_ = false;
    bool running_ = false;
    bool stoppedRun_ = false;
    bool rescan_ = false;
    bool dirty_ = false;
    quint64 changes_ = 0;
    QElapsedTimer sinceChange_;
    QElapsedTimer sinceRun_;
};

} // namespace

int WatchAndPublish(AppContext& app, Controller& controller, const std::function<int()>& publish,
                    const std::function<bool(const QString& path)>& skipDirectory)
{
    SiteWatcher watcher(app, controller, publish, skipDirectory);
    return watcher.Watch();
}
