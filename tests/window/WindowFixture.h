// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "AppFixture.h"
#include "PyFtpServer.h"
#include "app/Controller.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QByteArray>
#include <QPushButton>
#include <memory>

// The real window over a program instance on temporary directories, with its controller.
struct WindowFixture : AppFixture {
    // Declared before form because members are destroyed in reverse order: the window, built on a
    // reference to the controller, goes first.
    std::unique_ptr<Controller> controller;
    std::unique_ptr<MainWindow> form;

    explicit WindowFixture(const QString& baseName = "tolvane", QStringList arguments = {})
        : AppFixture(arguments, baseName)
    {
        controller = std::make_unique<Controller>(*app);
        form = std::make_unique<MainWindow>(*controller);
    }
    // One digit per button from left to right in the array, 1 for enabled: "01100" means only
    // Connect and SendFiles can be pressed.
    QString Mask() const
    {
        QString mask;
        for (QPushButton* b : form->buttons)
            mask += b->isEnabled() ? '1' : '0';
        return mask;
    }
    // Kept out of the constructor so that a test can write its settings before Load runs.
    void Show()
    {
        form->Load();
        form->show();
        QApplication::processEvents();
    }
};

// SettingsFor and some tests replace exact pieces of this text. A replace that finds no match
// changes nothing and reports nothing, so edit both together.
inline const QByteArray kSettings =
    "[options]\r\nFTPHost=127.0.0.1\r\nUserName=ann\r\nPassWord=pw\r\n"
    "DataPad=/nonexistent/site\r\nWWWDir=/www\r\nDirUp=CDUP\r\n"
    "WhatsNew=/www/news/\r\nlocalwhatsnew=/nonexistent/t.html\r\n";

// kSettings pointed at server, with its user and password.
inline QByteArray SettingsFor(const PyFtpServer& server)
{
    return QByteArray(kSettings)
        .replace("FTPHost=127.0.0.1", "FTPHost=" + server.Host().toUtf8())
        .replace("UserName=ann", "UserName=" + server.User().toUtf8())
        .replace("PassWord=pw", "PassWord=" + server.Password().toUtf8());
}

