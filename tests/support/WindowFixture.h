// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "AppFixture.h"
#include "PyFtpServer.h"
#include "SettingsText.h"
#include "app/Controller.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QByteArray>
#include <QPushButton>
#include <memory>

// The real window over a program instance on temporary directories, with its controller.
// Every test of the window, and every test that drives a run through it, starts from here.
struct WindowFixture : AppFixture {
    std::unique_ptr<Controller> controller;
    std::unique_ptr<MainWindow> form;

    explicit WindowFixture(const QString& baseName = "tolvane", QStringList arguments = {})
        : AppFixture(arguments, baseName)
    {
        Reopen();
    }
    ~WindowFixture()
    {
        form.reset();
        controller.reset();
    }
    // A new controller and window over the same program instance, as after a restart.
    void Reopen()
    {
        form.reset();
        controller = std::make_unique<Controller>(*app, dialogs, clock, end);
        form = std::make_unique<MainWindow>(*controller);
    }
    QString Mask() const
    {
        QString mask;
        for (QPushButton* b : form->buttons)
            mask += b->isEnabled() ? '1' : '0';
        return mask;
    }
    void Show()
    {
        form->Load();
        form->show();
        QApplication::processEvents();
    }
};

// The settings the window tests start from: a site that is not there, on 127.0.0.1.
inline SettingsText WindowSettings()
{
    return SettingsText("\r\n")
        .Server("127.0.0.1", "ann", "pw")
        .Site("/nonexistent/site", "/www", "/www/news/")
        .Template("/nonexistent/t.html");
}
inline const QByteArray kSettings = WindowSettings();

// kSettings pointed at server, with its user and password.
inline QByteArray SettingsFor(const PyFtpServer& server)
{
    return WindowSettings().Server(server.Host(), server.User(), server.Password());
}
