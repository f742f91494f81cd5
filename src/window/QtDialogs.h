// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Dialogs.h"

class QWidget;

// The program's messages and prompts as Qt's modal dialogs over the window.
class QtDialogs : public Dialogs {
public:
    void SetParent(QWidget* parent) { parent_ = parent; }
    void Message(const QString& title, const QString& text) override;
    QString Input(const QString& title, const QString& prompt, const QString& preset,
                  bool masked) override;
    bool Ask(const QString& title, const QString& text, const QString& yes,
             const QString& no) override;

private:
    QWidget* parent_ = nullptr;
};
