#include "cli/SendCommand.h"

#include "ftp/FtpClient.h"
#include "settings/Settings.h"
#include "cli/CommandLine.h"
#include "base/Dialogs.h"
#include "base/EscapeName.h"
#include "app/Controller.h"
#include "settings/AppContext.h"
#include "run/DryRun.h"
#include "run/CatchUp.h"
#include "run/ChangeStore.h"
#include "run/RunPlan.h"
#include "run/StoreLock.h"
#include "run/TemporaryUploads.h"
#include "run/UpdateRun.h"

#include <QFileInfo>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// text is shown as it is: its names are escaped already.
void Complain(const QString& text)
{
    QTextStream(stderr) << "Tolvane: " << text << Qt::endl;
}

// The last line of a run: what went up, what failed (each failure is named on standard error)
// and what needed nothing; the files deleted on the server only when there were any.
void LogSummary(AppContext& app, int uploaded, int failed, int unchanged, int deleted = 0)
{
    app.LogLine(QString("Summary: %1 uploaded, %2 failed, %3 unchanged")
                    .arg(uploaded)
                    .arg(failed)
                    .arg(unchanged) +
                (deleted > 0 ? QString(", %1 deleted").arg(deleted) : QString()));
}

QString NotUploaded(const QString& path, const QString& reason)
{
    return "not uploaded: " + EscapeControlCharacters(path) + " (" +
           EscapeControlCharacters(reason) + ")";
}

bool SettingsUnderstood(AppContext& app, Controller& controller)
{
    if (app.extensions.problems.isEmpty())
        return true;
    app.dialogs.Message(AppContext::ProgramTitle, controller.SettingsNotUnderstood());
    return false;
}

// With confirmed pacing a run is decided before it logs in, under the store's lock. False when
// there is nothing to send or the store is in use: then the run is over without a connection,
// and status says how it went.
bool SomethingToSend(AppContext& app, Controller& controller, int& status)
{
    status = kSendFailed;
    Outcome<StoreLock> lock = StoreLock::Take(app.paths.StorePath());
    if (!lock) {
        Complain(EscapeControlCharacters(lock.Reason()));
        return false;
    }
    RunPlan plan = ScanAndPlan(app, controller.store.get(), app.sendAll);
    // A page an earlier run could not upload is something to send too, and so is a temporary
    // name that an interrupted upload left on the server.
    const Outcome<bool> pageLeft = controller.store->PageUnpublished();
    const Outcome<QStringList> temporaries = TemporaryUploads(*controller.store).Left();
    if (plan.NeedsServer() || (pageLeft && *pageLeft) ||
        (temporaries && !temporaries->isEmpty())) {
        controller.preparedRun.emplace(PreparedRun{std::move(lock.Value()), std::move(plan)});
        return true;
    }
    if (const Outcome<> same = RecordSameContent(plan, *controller.store); !same)
        Complain("the files of unchanged content cannot be recorded in the store: " +
                 EscapeControlCharacters(same.Reason()));
    // What cannot be listed or sent is reported as the run would report it.
    int failed = 0;
    for (const QString& line : plan.notListed) {
        Complain(line);
        ++failed;
    }
    for (const PlannedFile& file : plan.files) {
        if (file.action != PlannedFile::Action::Skip)
            continue; // the files of unchanged content, recorded above
        app.LogLine(EscapeControlCharacters(file.reason));
        Complain(NotUploaded(file.ResultPath(), file.reason));
        ++failed;
    }
    status = failed == 0 ? kSendSucceeded : kSendFailed;
    if (failed == 0)
        app.LogLine(kNothingChanged);
    LogSummary(app, 0, failed, plan.unchanged);
    return false;
}

// Presses the four buttons in turn and gives the exit status the whole job deserves.
int PublishAndJudge(AppContext& app, Controller& controller)
{
    controller.Press(Controller::CheckSource);
    if (!controller.store || !controller.store->IsOpen()) {
        Complain("the change-tracking store " + EscapeControlCharacters(app.paths.StorePath()) +
                 " could not be opened");
        return kSendFailed;
    }
    if (!SettingsUnderstood(app, controller))
        return kSendFailed;
    int status = kSendSucceeded;
    if (app.extensions.run.pacing == RunSettings::Pacing::Confirmed &&
        !SomethingToSend(app, controller, status))
        return status;

    controller.Press(Controller::ConnectOrDisconnect);
    if (!app.extensions.problems.isEmpty() || app.settings.unreadablePassword)
        return kSendFailed; // Connect has said why it did not connect
    if (!controller.ftp || !controller.ftp->LoggedIn) {
        const QString why = controller.ftp ? controller.ftp->LoginFailure : QString();
        Complain("cannot log in to " +
                 EscapeControlCharacters(app.settings.FTPHost.value_or("(no host set)")) +
                 (why.isEmpty() ? QString() : ": " + EscapeControlCharacters(why)));
        return kSendFailed;
    }
    controller.Press(Controller::SendFiles);
    controller.Press(Controller::ConnectOrDisconnect);

    const UpdateRunResult& run = controller.lastRun;
    for (const QString& line : run.notListed)
        Complain(line);
    for (const FileResult& file : run.files)
        if (!file.outcome)
            Complain(NotUploaded(file.path, file.outcome.Reason()));
    for (const FileResult& file : run.notRecorded)
        Complain("uploaded, but not recorded in the store: " + EscapeControlCharacters(file.path) +
                 " (" + EscapeControlCharacters(file.outcome.Reason()) +
                 "); the next run uploads it again");
    for (const FileResult& file : run.deletions)
        if (!file.outcome)
            Complain("not deleted: " + EscapeControlCharacters(file.path) + " (" +
                     EscapeControlCharacters(file.outcome.Reason()) + ")");
    if (run.page == UpdateRunResult::Page::Failed)
        Complain("the what's-new page was not published");
    if (run.connectionLost)
        Complain("the connection to the server was lost during the run");
    if (run.started) {
        if (run.files.empty() && run.notListed.isEmpty() && run.page == UpdateRunResult::Page::NotDue)
            app.LogLine(kNothingChanged);
        LogSummary(app, run.UploadCount(), run.FailureCount(), run.unchanged,
                   run.DeletedCount());
    }
    return run.AllConfirmed() ? kSendSucceeded : kSendFailed;
}

// --catch-up: the store is brought to the site as it is now, under the store's lock, and
// nothing connects.
int CatchUpAndJudge(AppContext& app, Controller& controller)
{
    controller.Press(Controller::CheckSource);
    if (!controller.store || !controller.store->IsOpen()) {
        Complain("the change-tracking store " + EscapeControlCharacters(app.paths.StorePath()) +
                 " could not be opened");
        return kSendFailed;
    }
    if (!SettingsUnderstood(app, controller))
        return kSendFailed;
    Outcome<StoreLock> lock = StoreLock::Take(app.paths.StorePath());
    if (!lock) {
        Complain(EscapeControlCharacters(lock.Reason()));
        return kSendFailed;
    }
    const RunPlan plan = ScanAndPlan(app, controller.store.get(), true);
    const CatchUpResult caughtUp =
        CatchUp(plan, *controller.store,
                [&app](const QString& line) { app.LogLine(EscapeControlCharacters(line)); });
    if (const Outcome<> written = controller.store->Checkpoint(); !written)
        app.LogLine("Cannot checkpoint the store " +
                    EscapeControlCharacters(controller.store->StorePath()) + ": " +
                    EscapeControlCharacters(written.Reason()));
    for (const QString& line : plan.notListed)
        Complain(line);
    for (const QString& line : caughtUp.failures)
        Complain("not recorded: " + EscapeControlCharacters(line));
    app.LogLine(QString("Caught up: %1 recorded as published, nothing sent").arg(caughtUp.recorded) +
                (caughtUp.forgotten > 0 ? QString(", %1 forgotten").arg(caughtUp.forgotten)
                                        : QString()));
    const int failed = int(plan.notListed.size() + caughtUp.failures.size());
    return failed == 0 ? kSendSucceeded : kSendFailed;
}

// Decides as a run would and says what it would do. The store is only read (a store that does
// not exist yet is not made: every file is then new), and nothing connects.
int DryRun(AppContext& app, Controller& controller)
{
    ChangeStore store(app);
    ChangeStore* known = nullptr;
    if (!QFileInfo::exists(store.StorePath())) {
        app.LogLine("The store " + EscapeControlCharacters(store.StorePath()) +
                    " does not exist yet: every file is new");
    } else if (const Outcome<> opened = store.OpenStoreToRead(); !opened) {
        Complain("the change-tracking store " + EscapeControlCharacters(store.StorePath()) +
                 " cannot be read: " + EscapeControlCharacters(opened.Reason()));
        return kSendFailed;
    } else {
        known = &store;
    }
    const auto say = [&app](const QString& line) { app.LogLine(EscapeControlCharacters(line)); };
    if (app.catchUp) {
        DescribeCatchUp(ScanAndPlan(app, known, true), say);
        SettingsUnderstood(app, controller);
        return kSendSucceeded;
    }
    const RunPlan plan = ScanAndPlan(app, known, app.sendAll);
    const Outcome<bool> pageLeft = known ? known->PageUnpublished() : Outcome<bool>(false);
    const Settings& s = app.settings;
    DescribePlan(plan, s.WWWDir.value_or(QString()), s.WhatsNew.value_or(QString()),
                 controller.ExcludedExtensions, controller.ForgottenFiles, pageLeft && *pageLeft,
                 say);
    // A real run would not connect; the dry run has still done its work.
    SettingsUnderstood(app, controller);
    return kSendSucceeded;
}

} // namespace

void StdoutView::AddLine(const QString& line)
{
    // The progress line comes back with the next progress, which the run reports right after
    // each of its lines: redrawn here it would show the state before the line.
    Erase();
    QTextStream(stdout) << line << Qt::endl;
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
    app.sendAll = choice.sendAll;
    app.catchUp = choice.catchUp;
    controller.Start();
    if (choice.dryRun) {
        const int status = DryRun(app, controller);
        // Nothing is saved: the settings file stays as it was, byte for byte.
        app.exitStatus = status;
        app.EndNow();
        return status;
    }
    const int status = choice.catchUp ? CatchUpAndJudge(app, controller)
                                      : PublishAndJudge(app, controller);
    // Leave as Exit does: the settings are saved, then the program ends with the status.
    app.exitStatus = status;
    controller.SaveAndEnd();
    return status;
}
