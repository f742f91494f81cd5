// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SendCommand.h"

#include "ftp/FtpClient.h"
#include "settings/Settings.h"
#include "cli/CommandLine.h"
#include "cli/SummaryLine.h"
#include "base/Dialogs.h"
#include "base/EscapeName.h"
#include "app/Controller.h"
#include "app/MovedSite.h"
#include "app/RunSummary.h"
#include "app/VerifyCommand.h"
#include "run/RemoteDirectoryMemory.h"
#include "settings/AppContext.h"
#include "run/DryRun.h"
#include "run/IgnoreFile.h"
#include "run/CatchUp.h"
#include "run/ChangeStore.h"
#include "run/RunPlan.h"
#include "run/SiteFile.h"
#include "run/StoreLock.h"
#include "run/TemporaryUploads.h"
#include "run/KeptDeletions.h"
#include "run/UpdateRun.h"
#include "cli/WatchCommand.h"

#include <QFileInfo>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How the run's failures reach the user, set once when the command starts.
struct Reporting {
    // Standard output and standard error are the same terminal and every activity line is
    // shown there: a failure that has its activity line is not repeated on standard error.
    bool failuresOnStdout = false;
};
Reporting reporting;

// One line on standard error. Its names and the server's words come as they are: escaped
// here, as the activity log escapes its lines.
void Complain(const ShownLine& line)
{
    QTextStream(stderr) << "Tolvane: " << line.text << Qt::endl;
}

void Complain(const QString& text)
{
    Complain(ShownLine{EscapeControlCharacters(text)});
}

// A failure that an activity line has shown already. On a terminal the user reads it once;
// with the two streams apart (cron mails standard error) it stays on both.
template <typename Text>
void Echo(const Text& text)
{
    if (!reporting.failuresOnStdout)
        Complain(text);
}

bool SameTerminal(int a, int b)
{
    struct stat sa {
    }, sb{};
    return ::isatty(a) && ::isatty(b) && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

// The last line of a run: what went up, what failed (each failure is named on standard error),
// what needed nothing, what was skipped and what was deleted on the server.
void LogSummary(AppContext& app, int uploaded, int failed, int unchanged, int skipped,
                int deleted = 0)
{
    app.LogLine(SummaryLine(uploaded, failed, unchanged, skipped, deleted));
}

// A run without its site is refused before anything is scanned or connected, and so is one
// whose ignore file cannot be read.
bool SiteRootUsable(AppContext& app)
{
    std::optional<QString> problem = SiteRootProblem(app.settings.DataPad, app.StartDir);
    if (!problem)
        problem = SiteFolderProblem(app.StartDir);
    if (!problem)
        problem = IgnoreFileProblem(app.settings.DataPad.value_or(QString()));
    if (problem)
        Complain(*problem);
    return !problem;
}

QString NotUploaded(const QString& path, const QString& reason)
{
    return "not uploaded: " + path + " (" + reason + ")";
}

bool SettingsUnderstood(AppContext& app, Controller& controller)
{
    if (app.extensions.problems.isEmpty())
        return true;
    controller.UserDialogs().Message(AppContext::ProgramTitle, controller.SettingsNotUnderstood());
    return false;
}

// With confirmed pacing a run is decided before it logs in, under the store's lock. False when
// there is nothing to send or the store is in use: then the run is over without a connection,
// and status says how it went.
bool SomethingToSend(AppContext& app, Controller& controller, const RunOptions& options,
                     int& status)
{
    status = kSendFailed;
    Outcome<StoreLock> lock = StoreLock::Take(app.paths.StorePath());
    if (!lock) {
        Complain(lock.Reason());
        return false;
    }
    RunPlan plan =
        ScanAndPlan(controller.Site(), app.activityLog, controller.store.get(), options.sendAll);
    // A page an earlier run could not upload is something to send too, and so is a temporary
    // name that an interrupted upload left on the server.
    const Outcome<bool> pageLeft = controller.store->PageUnpublished();
    const Outcome<QStringList> temporaries = TemporaryUploads(controller.store->Database()).Left();
    if (plan.NeedsServer() || (pageLeft && *pageLeft) || (temporaries && !temporaries->isEmpty())) {
        controller.preparedRun.emplace(PreparedRun{std::move(lock.Value()), std::move(plan)});
        return true;
    }
    if (const Outcome<> same = RecordSameContent(plan, *controller.store); !same)
        Complain("the files of unchanged content cannot be recorded in the store: " +
                 same.Reason());
    if (plan.deleteRemoved && plan.deletions.withheld.isEmpty())
        KeepUndeletable(plan.deletions, *controller.store,
                        [&](const QString& line) { app.LogLine(line); });
    // What cannot be listed or sent is reported as the run would report it.
    int failed = 0;
    for (const QString& line : plan.notListed) {
        Echo(ShownLine{line});
        ++failed;
    }
    for (const PlannedFile& file : plan.files) {
        if (file.action != PlannedFile::Action::Skip)
            continue; // the files of unchanged content, recorded above
        app.LogLine(file.reason);
        Echo(NotUploaded(file.ResultPath(), file.reason));
        ++failed;
    }
    status = failed == 0 ? kSendSucceeded : kSendFailed;
    if (failed == 0)
        app.LogLine(kNothingChanged);
    LogSummary(app, 0, failed, plan.unchanged, int(plan.skippedLinks.size()));
    return false;
}

// Under fixed pacing the run decides after its login, as the window's does; the lock is
// taken first all the same, so that a second copy stops before it costs a login.
bool LockedBeforeLogin(AppContext& app, Controller& controller, const RunOptions& options)
{
    Outcome<StoreLock> lock = StoreLock::Take(app.paths.StorePath());
    if (!lock) {
        Complain(lock.Reason());
        return false;
    }
    controller.preparedRun.emplace(
        PreparedRun{std::move(lock.Value()), ScanAndPlan(controller.Site(), app.activityLog,
                                                         controller.store.get(), options.sendAll)});
    return true;
}

// The terminal asks nothing: a site that goes elsewhere than last time gets one line, and
// the run sends what changed, as it would without the line.
void SayWhenMoved(AppContext& app, Controller& controller, const RunOptions& options)
{
    const QString before = controller.MovedFrom();
    if (before.isEmpty() || options.sendAll)
        return;
    app.LogLine(MovedSiteLine(before, controller.Destination()));
}

// CheckSource, then the checks every run makes before it scans: the store open, the settings
// understood and the site there. False, with what stopped it said, when the run cannot begin.
bool OpenStoreForTheSite(AppContext& app, Controller& controller)
{
    controller.OpenChangeStore();
    if (!controller.store || !controller.store->IsOpen()) {
        Complain("the change-tracking store " + app.paths.StorePath() + " could not be opened");
        return false;
    }
    return SettingsUnderstood(app, controller) && SiteRootUsable(app);
}

// Connect, as the window's button does; false, with why on the terminal, when no session
// stands (a settings problem has been named by Connect itself).
bool LoggedIn(AppContext& app, Controller& controller)
{
    controller.ConnectToServer();
    if (!app.extensions.problems.isEmpty() || app.settings.unreadablePassword)
        return false;
    if (controller.IsConnected())
        return true;
    const QString why = controller.LoginFailure();
    Echo("cannot log in to " + app.settings.FTPHost.value_or("(no host set)") +
         (why.isEmpty() ? QString() : ": " + why));
    return false;
}

// Runs the four commands in turn and gives the exit status the whole job deserves.
int PublishAndJudge(AppContext& app, Controller& controller, const RunOptions& options)
{
    if (!OpenStoreForTheSite(app, controller))
        return kSendFailed;
    SayWhenMoved(app, controller, options);
    int status = kSendSucceeded;
    if (app.extensions.run.pacing == RunSettings::Pacing::Confirmed) {
        if (!SomethingToSend(app, controller, options, status))
            return status;
    } else if (!LockedBeforeLogin(app, controller, options)) {
        return kSendFailed;
    }

    if (!LoggedIn(app, controller))
        return kSendFailed;
    controller.SendChangedFiles(options);
    controller.DisconnectFromServer();

    const UpdateRunResult& run = controller.lastRun;
    for (const QString& line : run.notListed)
        Echo(ShownLine{line});
    for (const FileResult& file : run.files)
        if (!file.outcome)
            Echo(NotUploaded(file.path, file.outcome.Reason()));
    for (const FileResult& file : run.notRecorded)
        Echo("uploaded, but not recorded in the store: " + file.path + " (" +
             file.outcome.Reason() + "); the next run uploads it again");
    for (const FileResult& file : run.deletions)
        if (!file.outcome)
            Echo("not deleted: " + file.path + " (" + file.outcome.Reason() + ")");
    if (run.page == UpdateRunResult::Page::Failed)
        Echo("the what's-new page was not published");
    if (run.feed == UpdateRunResult::Page::Failed)
        Echo("the feed was not published");
    if (run.connectionLost)
        Echo("the connection to the server was lost during the run");
    if (!run.loginRefused.isEmpty())
        Echo("cannot log in again to " + app.settings.FTPHost.value_or(QString()) + ": " +
             run.loginRefused);
    if (run.started) {
        if (run.files.empty() && run.notListed.isEmpty() &&
            run.page == UpdateRunResult::Page::NotDue)
            app.LogLine(kNothingChanged);
        const RunSummary summary = SummarizeRun(run);
        LogSummary(app, summary.uploaded, summary.failed, summary.unchanged, summary.skipped,
                   summary.deleted);
    }
    return run.AllConfirmed() ? kSendSucceeded : kSendFailed;
}

// --catch-up: the store is brought to the site as it is now, under the store's lock, and
// nothing connects.
int CatchUpAndJudge(AppContext& app, Controller& controller)
{
    if (!OpenStoreForTheSite(app, controller))
        return kSendFailed;
    Outcome<StoreLock> lock = StoreLock::Take(app.paths.StorePath());
    if (!lock) {
        Complain(lock.Reason());
        return kSendFailed;
    }
    const RunPlan plan =
        ScanAndPlan(controller.Site(), app.activityLog, controller.store.get(), true);
    const CatchUpResult caughtUp =
        CatchUp(plan, *controller.store, [&app](const QString& line) { app.LogLine(line); });
    if (const Outcome<> written = controller.store->Checkpoint(); !written)
        app.LogLine("Cannot checkpoint the store " + controller.store->StorePath() + ": " +
                    written.Reason());
    for (const QString& line : plan.notListed)
        Echo(ShownLine{line});
    for (const QString& line : caughtUp.failures)
        Echo("not recorded: " + line);
    // The summary line, so that --quiet shows it too; nothing went up and nothing was compared.
    const int failed = int(plan.notListed.size() + caughtUp.failures.size());
    app.LogLine(
        SummaryLine(0, failed, 0, int(plan.skippedLinks.size())) +
        QString(", %1 recorded as published").arg(caughtUp.recorded) +
        (caughtUp.forgotten > 0 ? QString(", %1 forgotten").arg(caughtUp.forgotten) : QString()));
    return failed == 0 ? kSendSucceeded : kSendFailed;
}

// --verify: logs in, compares the server with the store, logs out; uploads nothing.
int VerifyAndJudge(AppContext& app, Controller& controller, bool quiet)
{
    if (!OpenStoreForTheSite(app, controller))
        return kSendFailed;
    if (!LoggedIn(app, controller))
        return kSendFailed;
    const Outcome<VerifyResult> verified = VerifyTheServer(
        app.settings, app.extensions.run, controller, [&app, quiet](const QString& line) {
            const QString shown = app.LogLine(line);
            // --quiet keeps the differences and the last line, as it keeps a run's failures
            // and its summary.
            if (quiet && !line.startsWith(QLatin1String("Verify the server")))
                QTextStream(stdout) << shown << Qt::endl;
        });
    controller.Press(Controller::ConnectOrDisconnect);
    if (!verified) {
        Complain(verified.Reason());
        return kSendFailed;
    }
    return verified->Clean() ? kSendSucceeded : kSendFailed;
}

// Decides as a run would and says what it would do. The store is only read (a store that does
// not exist yet is not made: every file is then new), and nothing connects.
int DryRun(AppContext& app, Controller& controller, const RunOptions& options)
{
    if (!SiteRootUsable(app))
        return kSendFailed;
    ChangeStore store(app.paths.StorePath());
    ChangeStore* known = nullptr;
    if (!QFileInfo::exists(store.StorePath())) {
        app.LogLine("The store " + store.StorePath() + " does not exist yet: every file is new");
    } else if (const Outcome<> opened = store.OpenStoreToRead(); !opened) {
        Complain("the change-tracking store " + store.StorePath() +
                 " cannot be read: " + opened.Reason());
        return kSendFailed;
    } else {
        known = &store;
    }
    const auto say = [&app](const QString& line) { app.LogLine(line); };
    if (options.catchUp) {
        DescribeCatchUp(ScanAndPlan(controller.Site(), app.activityLog, known, true), say);
        SettingsUnderstood(app, controller);
        return kSendSucceeded;
    }
    const RunPlan plan = ScanAndPlan(controller.Site(), app.activityLog, known, options.sendAll);
    const Outcome<bool> pageLeft = known ? known->PageUnpublished() : Outcome<bool>(false);
    const Settings& s = app.settings;
    // Confirmed pacing makes only the directories the store does not know the server to have.
    std::optional<QSet<QString>> knownDirectories;
    if (app.extensions.run.pacing == RunSettings::Pacing::Confirmed) {
        knownDirectories.emplace();
        if (known) {
            const Outcome<QSet<QString>> read =
                RemoteDirectoryMemory(store.Database(), s.FTPHost.value_or(QString())).Known();
            if (read)
                knownDirectories = *read;
        }
    }
    DescribePlan(plan, s.WWWDir.value_or(QString()), s.WhatsNew.value_or(QString()),
                 controller.ExcludedExtensions, controller.ForgottenFiles, pageLeft && *pageLeft,
                 say, knownDirectories);
    // A real run would not connect; the dry run has still done its work.
    SettingsUnderstood(app, controller);
    return kSendSucceeded;
}

} // namespace

void StdoutView::AddLine(const QString& line)
{
    // The progress line comes back with the next progress, which the run reports right after
    // each of its lines: redrawn here it would show the state before the line.
    if (quiet_ && !line.startsWith(kSummaryPrefix))
        return;
    Erase();
    // Written and flushed at once, as a text stream would, without opening a stream on
    // standard output for every line: a run prints a line for each file.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void StdoutView::ShowProgress(const RunProgress& progress)
{
    if (progressFd_ < 0)
        return;
    latest_ = progress;
    if (!shown_ || sinceDraw_.elapsed() >= kRedrawMs)
        Draw();
}

void StdoutView::EndProgress()
{
    Erase();
}

void StdoutView::Draw()
{
    int width = 80;
    winsize size{};
    if (::ioctl(progressFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        width = size.ws_col;
    // One column short of the edge: a line that fills it would wrap, and a wrapped line
    // cannot be taken back with a carriage return.
    Write("\r" + ProgressLine(latest_, width - 1).toLocal8Bit() + "\x1b[K");
    shown_ = true;
    sinceDraw_.start();
}

void StdoutView::Erase()
{
    if (!shown_)
        return;
    Write("\r\x1b[K");
    shown_ = false;
}

void StdoutView::Write(const QByteArray& bytes) const
{
    // Standard output goes first, so that on one terminal the lines keep their order.
    std::fflush(stdout);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(progressFd_, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a progress line is not worth failing the run for
        data += n;
        left -= n;
    }
}

int RunSendCommand(AppContext& app, Controller& controller, const CommandLineChoice& choice)
{
    RunOptions options;
    options.sendAll = choice.sendAll;
    options.catchUp = choice.catchUp;
    options.dryRun = choice.dryRun;
    // A dry run writes no file at all, the log file included.
    app.logFileAllowed = !options.dryRun;
    reporting.failuresOnStdout = !choice.quiet && SameTerminal(STDOUT_FILENO, STDERR_FILENO);
    controller.Start();
    if (options.dryRun) {
        const int status = DryRun(app, controller, options);
        // Nothing is saved: the settings file stays as it was, byte for byte.
        controller.EndAtOnce(status);
        return status;
    }
    const auto publish = [&] {
        const int status = PublishAndJudge(app, controller, options);
        // Under --watch only the first run sends every file; later ones send what changed.
        options.sendAll = false;
        return status;
    };
    const int status = choice.verify    ? VerifyAndJudge(app, controller, choice.quiet)
                       : choice.catchUp ? CatchUpAndJudge(app, controller)
                       : choice.watch   ? WatchAndPublish(app, controller, publish)
                                        : publish();
    // Leave as Exit does: the settings are saved, then the program ends with the status.
    controller.SaveAndEnd(status);
    return status;
}
