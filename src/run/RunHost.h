// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>

// What the update run reports to whoever runs it, and asks of it, and nothing more: that the
// run has begun (the controller closes its commands then, as its own rules say), whether
// Disconnect has asked the run to stop (it can do so inside any pause of the run), and a
// chance to redraw after the change of directory. Lines and progress go through AppContext.
class RunHost {
public:
    virtual ~RunHost() = default;
    virtual void RunStarted() = 0;
    virtual bool IsCancelRequested() const = 0;
    // A stop that is no Disconnect (a signal to --watch): IsCancelRequested is true as well, and
    // the run keeps the what's-new entries of what it confirmed for the next page.
    virtual bool IsStopRequested() const { return false; }
    virtual void Repaint() = 0;
};

// The lists the window owns and hands to the run: the two exclusion lists, read once at
// start-up, and ChangedFiles, which the run empties and fills with the files it announces.
struct RunLists {
    const QStringList& ExcludedExtensions;
    const QStringList& ForgottenFiles;
    QStringList& ChangedFiles;
};
