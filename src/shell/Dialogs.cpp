#include "shell/Dialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <cstdio>

void QtDialogs::Message(const QString& title, const QString& text)
{
    QMessageBox::information(parent_, title, text, QMessageBox::Ok);
}

QString QtDialogs::Input(const QString& title, const QString& prompt, const QString& preset,
                         bool masked)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(
        parent_, title, prompt, masked ? QLineEdit::Password : QLineEdit::Normal, preset, &ok);
    return ok ? answer : QString();
}

void StderrDialogs::Message(const QString&, const QString& text)
{
    std::fprintf(stderr, "Tolvane: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString StderrDialogs::Input(const QString&, const QString&, const QString&, bool)
{
    return QString();
}
