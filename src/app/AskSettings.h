// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class AppContext;
class Dialogs;

// The Options command: eight prompts in a fixed order; an empty answer or Cancel ends the
// series without saving, keeping the earlier answers in memory. The eighth answer saves.
// The prompts are dialogs'.
void AskSettings(AppContext& app, Dialogs& dialogs);
