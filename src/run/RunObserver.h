// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/RunProgress.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>

// Whoever runs an update and hears from it: the controller, for the window and the terminal
// alike. The run tells it that it has begun (the controller closes its commands then, as its
// own rules say), each activity line, its progress and when it is busy, and asks it whether
// Disconnect has asked the run to stop (it can do so inside any pause of the run). Lines come
// with their control characters already escaped.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void RunStarted() = 0;
    virtual bool IsCancelRequested() const = 0;
    // A stop that is no Disconnect (a signal to --watch): IsCancelRequested is true as well, and
    // the run keeps the what's-new entries of what it confirmed for the next page.
    virtual bool IsStopRequested() const { return false; }
    // A chance to redraw after the change of directory.
    virtual void Repaint() = 0;

    // An activity line, its names and the server's words as they are (the observer's log
    // escapes them); RunFailure for one that tells of a failure, which the view keeps in
    // sight to the end of the run.
    virtual void RunLine(const QString& line) = 0;
    virtual void RunFailure(const QString& line) = 0;
    virtual void RunProgressed(const RunProgress& progress) = 0;
    // The files are over: the progress is put away.
    virtual void RunProgressEnded() = 0;
    // The run works (busy) or waits for nothing more of the server.
    virtual void RunBusy(bool busy) = 0;
    // From here on the run works with setting in another form than the settings hold it:
    // DataPad, and WhatsNew once the page is due, with a trailing "/". The run writes no
    // setting itself; whoever holds the settings may keep the form.
    virtual void RunUsesForm(SettingMember setting, const QString& form)
    {
        (void)setting, (void)form;
    }
};

// The lists the window owns and hands to the run: the two exclusion lists, read once at
// start-up, and ChangedFiles, which the run empties and fills with the files it announces.
struct RunLists {
    const QStringList& ExcludedExtensions;
    const QStringList& ForgottenFiles;
    QStringList& ChangedFiles;
};
