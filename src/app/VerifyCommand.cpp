// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VerifyCommand.h"

#include "app/Controller.h"
#include "base/SessionPort.h"
#include "run/ChangeStore.h"
#include "run/RemoteDirectoryMemory.h"
#include "run/StoreLock.h"
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"

// Compares the server with the store under the store's lock, using a run's path mapping. A Failure
// means the comparison never began; what it found comes back in the result.
Outcome<VerifyResult> VerifyTheServer(const Settings& settings, const RunSettings& run,
                                      Controller& controller,
                                      const std::function<void(const QString&)>& say)
{
    if (!controller.store || !controller.store->IsOpen())
        return Failure{QStringLiteral("the change-tracking store is not open")};
    // Server() is null before the first Connect. After that both the controller and the session
    // itself must report a connection.
    SessionPort* server = controller.Server();
    if (!server || !controller.IsConnected() || !server->IsConnected())
        return Failure{QStringLiteral("not connected to the server")};
    // Held in a local until the function returns, so the lock also covers the checkpoint.
    Outcome<StoreLock> lock = StoreLock::Take(controller.store->StorePath());
    if (!lock)
        return Failure{lock.Reason()};
    // The same mapping as a run's: DataPad, and RemoteRoot when it is set.
    RunPlan mapping;
    mapping.dataPad = settings.DataPad.value_or(QString());
    // An unset DataPad becomes "/" here, as the mapping is given a folder that ends in a slash.
    if (!mapping.dataPad.endsWith('/'))
        mapping.dataPad += '/';
    mapping.remoteRootSet = run.remoteRootSet;
    mapping.remoteRoot = run.remoteRoot;
    say("Verify the server against the store " + controller.store->StorePath());
    RemoteDirectoryMemory directories(controller.store->Database(),
                                      settings.FTPHost.value_or(QString()));
    VerifyResult result = VerifyServer(*controller.store, mapping, *server, say, &directories);
    // A failed checkpoint is only reported through say; the finished comparison is still returned.
    if (const Outcome<> written = controller.store->Checkpoint(); !written)
        say("Cannot checkpoint the store " + controller.store->StorePath() + ": " +
            written.Reason());
    return result;
}
