// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// Every message box and input prompt of the program goes through this interface, so that the
// window shows Qt dialogs (QtDialogs, in the window's library), a run without a window writes
// to standard error, and tests script answers.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message with an OK button; returns once it is acknowledged.
    virtual void Message(const QString& title, const QString& text) = 0;
    // A modal prompt pre-filled with preset; the typed text on OK, the empty text on Cancel or
    // close.
    virtual QString Input(const QString& title, const QString& prompt, const QString& preset,
                          bool masked) = 0;
    // A modal question with two answers; true for the first (yes), false for the second or
    // when the window is closed. A face that cannot ask answers no.
    virtual bool Ask(const QString& title, const QString& text, const QString& yes,
                     const QString& no)
    {
        (void)title, (void)text, (void)yes, (void)no;
        return false;
    }
};

// Messages go to standard error as "Tolvane: " and their text and count as acknowledged;
// a prompt is answered as if cancelled.
class StderrDialogs : public Dialogs {
public:
    void Message(const QString& title, const QString& text) override;
    QString Input(const QString& title, const QString& prompt, const QString& preset,
                  bool masked) override;
};
