// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>

// The window lives in a module of its own that the program loads only when it opens the
// window, so that a publish from a terminal or cron never loads Qt's GUI libraries.
// The module exports one function of this type under kWindowEntryName.
using WindowEntry = int (*)(int& argc, char** argv, const QStringList& arguments,
                            const QString& site);
inline constexpr const char* kWindowEntryName = "TolvaneOpenWindow";
inline constexpr const char* kWindowModuleName = "tolvane-window.so";
