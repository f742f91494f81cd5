// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/RunProgress.h"

#include <QString>

// What the user sees of the program's activity: the activity lines and the mouse pointer.
// The window provides it (its list, the hourglass); a publish without a window provides
// standard output. The core reports through it and never touches a widget itself.
class ActivityView {
public:
    virtual ~ActivityView() = default;
    // One activity line, its line end already taken off.
    virtual void AddLine(const QString& line) = 0;
    // A line that says what went wrong with a file of the run: a view that can keeps it in
    // sight until the run is over.
    virtual void AddFailureLine(const QString& line) { AddLine(line); }
    virtual void ShowBusyPointer() {}
    virtual void ShowDefaultPointer() {}
    // The uploads' progress, for a view that keeps it in one place (a terminal's status line);
    // it comes often, so a view redraws at its own pace. EndProgress takes it away.
    virtual void ShowProgress(const RunProgress&) {}
    virtual void EndProgress() {}
};
