// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/ActivityView.h"
#include "base/ExitStatus.h"
#include "base/RunProgress.h"

#include <QElapsedTimer>
#include <QString>

class Controller;
class AppContext;
struct CommandLineChoice;

// The activity view of a publish without a window: every line on standard output. On a
// terminal it also keeps one progress line on standard error, redrawn in place, taken away
// before each activity line and at the end, so the lines read exactly as they do on a pipe.
class StdoutView : public ActivityView {
public:
    // progressFd: the terminal to draw the progress line on, or -1 for none. A quiet view
    // prints the summary line alone (the failures go to standard error anyway) and no progress.
    explicit StdoutView(int progressFd = -1, bool quiet = false)
        : progressFd_(quiet ? -1 : progressFd), quiet_(quiet)
    {}

    void AddLine(const QString& line) override;
    void ShowProgress(const RunProgress& progress) override;
    void EndProgress() override;

    // Redraws come at most this often; a run of many small files would otherwise spend its
    // time writing to the terminal.
    static constexpr int kRedrawMs = 100;

private:
    void Draw();
    void Erase();
    void Write(const QByteArray& bytes) const;

    int progressFd_;
    bool quiet_;
    bool shown_ = false; // the progress line is on the terminal now
    RunProgress latest_;
    QElapsedTimer sinceDraw_;
};

// The --send option: publishes without showing the window. CheckSource, Connect, SendFiles and
// Disconnect are pressed in turn on the very window the user would see, then the program ends
// as Exit ends it, with the settings saved, and with the exit status. The failed files are named
// on standard error. With [run] Pacing=confirmed the run is decided before Connect, and a run
// with nothing to send never logs in. --dry-run decides and prints what a run would do, and
// ends without connecting and without writing a file. Returns the status only where a test has
// put a recorder in place of the end.
int RunSendCommand(AppContext& app, Controller& controller, const CommandLineChoice& choice);

// The line a publish without a window prints when it finds nothing to send.
inline const QString kNothingChanged = QStringLiteral("Nothing changed");
