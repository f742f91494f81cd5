// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "run/ServerVerify.h"

#include <QString>
#include <functional>

class Controller;
struct RunSettings;
struct Settings;

// The check of the server against the store on the controller's logged-in session, under the
// store's lock, so that no run changes the store meanwhile. Fails, with the reason, when it
// could not begin: no store, no session, the store in use. say gets every line. The files map
// as a run's do: settings' DataPad and FTPHost, run's RemoteRoot.
Outcome<VerifyResult> VerifyTheServer(const Settings& settings, const RunSettings& run,
                                      Controller& controller,
                                      const std::function<void(const QString&)>& say);
