// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>

class Controller;

// The one way the program ends: Exit, the window closed by any means, and the end of a publish
// without a window. It ends the process at once, from inside whatever handler or wait is
// running, so that no further event is handled and no command under way resumes; no QUIT is
// sent and no destructor runs. What could lose data is let go of first: the store (an open
// batch committed, the write-ahead log moved into the store file, the database closed), the
// local file of a transfer and the log file.
class ProgramEnd {
public:
    // Ends the process: standard output and error are flushed, then _exit.
    ProgramEnd();
    // Tests put a recorder in place of the process's end.
    explicit ProgramEnd(std::function<void(int status)> endProcess);

    // Lets go of what the controller and its program instance hold open, then ends the
    // process with status. The settings are the caller's to save before.
    void Now(Controller& controller, int status);

private:
    std::function<void(int status)> endProcess_;
};
