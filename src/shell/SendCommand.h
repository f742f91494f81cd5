#pragma once

class frmTolvane;
class modTolvane;

// Exit statuses of a publish without a window.
constexpr int kSendSucceeded = 0;
constexpr int kSendFailed = 1;
constexpr int kUsageError = 2;

// Publishes without showing the window: CheckSource, Connect, SendFiles and Disconnect in
// turn, pressed on the very window the user would see, then the settings are saved as Exit
// saves them. Returns the exit status; the failed files are named on standard error.
int RunSend(modTolvane& app, frmTolvane& form);
