#include "window/QtDialogs.h"

#include "base/EscapeName.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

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
    return ok ? answer : QString();
}
