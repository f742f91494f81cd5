// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramEnd.h"

#include "app/Controller.h"
#include "ftp/FtpClient.h"
#include "run/ChangeStore.h"
#include "settings/AppContext.h"

#include <cstdio>
#include <unistd.h>

ProgramEnd::ProgramEnd()
    : endProcess_([](int status) {
          std::fflush(stdout);
          std::fflush(stderr);
          ::_exit(status);
      })
{}

ProgramEnd::ProgramEnd(std::function<void(int status)> endProcess)
    : endProcess_(std::move(endProcess))
{}

void ProgramEnd::Now(Controller& controller, int status)
{
    AppContext& app = controller.App();
    if (ChangeStore* store = controller.store.get()) {
        // The store file must hold every row by itself: whoever copies it alone, or opens it
        // next, needs no write-ahead log beside it.
        if (const Outcome<> written = store->Checkpoint(); !written)
            app.LogLine("Cannot checkpoint the store " + store->StorePath() + ": " +
                        written.Reason());
        store->Database().Close();
    }
    // A run decided before its login holds the lock from then on.
    controller.preparedRun.reset();
    // A file being received is written through a buffer that _exit would drop.
    if (controller.ftp)
        controller.ftp->CloseTransferFile();
    for (const auto& session : controller.moreSessions)
        session->CloseTransferFile();
    app.CloseLogFile();
    // The store's lock is a flock on a descriptor of its own: the process's end closes that
    // descriptor, and with it the lock, after the database above.
    endProcess_(status);
}
