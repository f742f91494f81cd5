// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>

// What the update run needs of the window it runs for, and nothing more: the window sets the
// button mask, tells whether Disconnect has asked the run to stop (it can do so inside any pause
// of the run) and redraws itself after the change of directory.
class RunHost {
public:
    virtual ~RunHost() = default;
    virtual void SetButtons(const QString& mask) = 0;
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
