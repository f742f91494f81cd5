// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/ActivityView.h"

#include <QStringList>
#include <functional>
#include <vector>

// Records every activity line. With a next view (the window) in place, the lines and the
// pointer go on to it first, so that the window shows and does what it always does.
class RecordingView : public ActivityView {
public:
    QStringList lines;
    std::function<void(const QString&)> onLine; // called after each line is recorded
    std::vector<RunProgress> progress;          // every progress report, in order
    int progressEnds = 0;
    ActivityView* next = nullptr;

    void AddLine(const QString& line) override
    {
        if (next)
            next->AddLine(line);
        lines << line;
        if (onLine)
            onLine(line);
    }
    void ShowBusyPointer() override
    {
        if (next)
            next->ShowBusyPointer();
    }
    void ShowDefaultPointer() override
    {
        if (next)
            next->ShowDefaultPointer();
    }
    void ShowProgress(const RunProgress& p) override
    {
        if (next)
            next->ShowProgress(p);
        progress.push_back(p);
    }
    void EndProgress() override
    {
        if (next)
            next->EndProgress();
        ++progressEnds;
    }
};
