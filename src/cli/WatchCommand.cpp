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

} // namespace

int WatchAndPublish(AppContext& app, Controller& controller, const std::function<int()>& publish,
                    const std::function<bool(const QString& path)>& skipDirectory)
{
    bool stopped = false;
    bool running = false;
    bool stoppedRun = false;
    if (!CatchStopSignals())
        Say("SIGINT and SIGTERM cannot be caught: they end the program at once");
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&] {
        char bytes[16];
        while (::read(stopPipe[0], bytes, sizeof bytes) > 0) {
        }
        stopped = true;
        controller.StopRequested = true;
        if (running)
            stoppedRun = true;
    });

    const auto runOnce = [&] {
        running = true;
        int status = publish();
        running = false;
        // A run decided but never sent (the login failed) holds the store's lock: the next
        // run decides afresh.
        controller.preparedRun.reset();
        if (stoppedRun && controller.lastRun.cancelled)
            status = StatusOfStoppedRun(controller.lastRun);
        return status;
    };
    const double quietSeconds = app.extensions.run.watchQuietSeconds;
    const qint64 quietMs = qint64(quietSeconds * 1000);
    const qint64 rescanMs = quietMs * 30;
    // The run's own writes are no change of the user's: the template is replaced through a
    // file beside it, the store and the log file may lie in the site too.
    const QString templatePath =
        QFileInfo(app.settings.localwhatsnew.value_or(QString())).absoluteFilePath();
    const QString storePath = app.paths.StorePath();
    const QString logPath = app.paths.LogFilePath();
    const auto ownFile = [&](const QString& path) {
        return (!templatePath.isEmpty() && path.startsWith(templatePath)) ||
               path.startsWith(storePath) || path == logPath;
    };

    // What the site's ignore file keeps off the server is no change either; the file itself is,
    // since what it lets through may now go up. It is read again after every run.
    const QString dataPad = app.settings.DataPad.value_or(QString());
    SiteIgnore ignore = LoadSiteIgnore(dataPad);
    const auto ignored = [&](const QString& path, bool isDirectory) {
        if (path == ignore.top + kIgnoreFileName)
            return false;
        return isDirectory ? ignore.Ignores(path, true) : ignore.IgnoresWithDirectories(path);
    };

    quint64 changes = 0;
    bool dirty = false;
    QElapsedTimer sinceChange;
    TreeWatch watch(
        ResolvedSiteRoot(app.settings.DataPad.value_or(QString())),
        [&](const QString& path) {
            return !IsVersionControl(path) && !(skipDirectory && skipDirectory(path)) &&
                   !ignored(path, true);
        },
        [&](const QString& path) { return !ownFile(path) && !ignored(path, false); });
    QObject::connect(&watch, &TreeWatch::Changed, [&](const QString&) {
        ++changes;
        dirty = true;
        sinceChange.restart();
    });
    bool rescan = false;
    if (!watch.Start()) {
        Say("the site cannot be watched (" + watch.Problem() + "): it is scanned every " +
            QString::number(double(rescanMs) / 1000.0) + " seconds instead");
        rescan = true;
    } else if (watch.LimitReached()) {
        Say(watch.Problem() +
            ": not every directory of the site is watched, so it is scanned every " +
            QString::number(double(rescanMs) / 1000.0) +
            " seconds as well (raise the limit with sysctl fs.inotify.max_user_watches)");
        rescan = true;
    }
    // The watch stands before the first run, so that a save made while it runs, or just after,
    // is a change the next run sends rather than one nobody saw.
    int status = runOnce();
    if (stopped)
        return status;
    QElapsedTimer sinceRun;
    sinceRun.start();

    while (!stopped) {
        QDeadlineTimer deadline(QDeadlineTimer::Forever);
        if (dirty)
            deadline = QDeadlineTimer(qMax<qint64>(0, quietMs - sinceChange.elapsed()));
        if (rescan) {
            const QDeadlineTimer due(qMax<qint64>(0, rescanMs - sinceRun.elapsed()));
            if (due < deadline)
                deadline = due;
        }
        const quint64 seen = changes;
        WaitUntil([&] { return stopped || changes != seen; }, deadline);
        if (stopped)
            break;
        if (changes != seen)
            continue; // the quiet begins again
        const bool quiet = dirty && sinceChange.elapsed() >= quietMs;
        const bool rescanDue = rescan && sinceRun.elapsed() >= rescanMs;
        if (!quiet && !rescanDue)
            continue;
        dirty = false;
        status = runOnce();
        ignore = LoadSiteIgnore(dataPad);
        sinceRun.restart();
    }
    return status;
}
