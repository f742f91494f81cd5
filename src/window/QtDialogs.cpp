// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/QtDialogs.h"

#include "base/EscapeName.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// Puts messages, text prompts and yes/no questions on screen as modal dialogs over the widget
// given to SetParent, so each call returns only after the user has answered. Message escapes
// control characters throughout its text, while Ask passes its text through QuestionText, which
// keeps line breaks.
void QtDialogs::Message(const QString& title, const QString& text)
{
    QMessageBox::information(parent_, title, EscapeControlCharacters(text), QMessageBox::Ok);
}

QString QtDialogs::Input(const QString& title, const QString& prompt, const QString& preset,
                         bool masked)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(
        parent_, title, prompt, masked ? QLineEdit::Password : QLineEdit::Normal, preset, &ok);
    // Cancel gives a null string, whatever had been typed.
    return ok ? answer : QString();
}

namespace {

// A question's own line breaks stay breaks; any other control character (from a name) is
// shown escaped.
QString QuestionText(const QString& text)
{
    QStringList lines = text.split('\n');
    for (QString& line : lines)
        line = EscapeControlCharacters(line);
    return lines.join('\n');
}

} // namespace

bool QtDialogs::Ask(const QString& title, const QString& text, const QString& yes,
                    const QString& no)
{
    QMessageBox question(QMessageBox::Question, title, QuestionText(text),
                         QMessageBox::Yes | QMessageBox::No, parent_);
    question.button(QMessageBox::Yes)->setText(yes);
    question.button(QMessageBox::No)->setText(no);
    question.setDefaultButton(QMessageBox::Yes);
    // Enter takes yes by default; Escape or closing the box counts as no, so it returns false.
    return question.exec() == QMessageBox::Yes;
}
