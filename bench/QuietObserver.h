// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "run/RunObserver.h"

// The observer of a benchmark's scans and plans: their lines go nowhere, as they would in a
// program with no view and no log file, and no run is asked to stop.
class QuietObserver : public RunObserver {
public:
    void RunStarted() override {}
    bool IsCancelRequested() const override { return false; }
    void Repaint() override {}
    void RunLine(const QString&) override {}
    void RunFailure(const QString&) override {}
    void RunProgressed(const RunProgress&) override {}
    void RunProgressEnded() override {}
    void RunBusy(bool) override {}
};
