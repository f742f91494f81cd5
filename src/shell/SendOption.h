#pragma once
#include "shell/ActivityView.h"

class frmTolvane;
class modTolvane;

// Exit statuses of a publish without a window.
constexpr int kSendSucceeded = 0;
constexpr int kSendFailed = 1;
constexpr int kUsageError = 2;

// The activity view of a publish without a window: every line on standard output.
class StdoutView : public ActivityView {
public:
    void AddLine(const QString& line) override;
};

// The --send option: publishes without showing the window. CheckSource, Connect, SendFiles and
// Disconnect are pressed in turn on the very window the user would see, then the program ends
// as Exit ends it, with the settings saved, and with the exit status. The failed files are named
// on standard error. Returns the status only where a test has put a recorder in place of the end.
int RunSendOption(modTolvane& app, frmTolvane& form);
