// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "AppFixture.h"
#include "FakeFtpServer.h"
#include "app/FtpSessionOptionsOf.h"
#include "ftp/FtpClient.h"
#include "base/EventWait.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

// A program instance with its FTP client, and the waits the tests need.
struct FtpFixture : AppFixture {
    FtpClient ftp{OptionsOfApp()};
    int linesReceived = 0;
    int stallMs = 60 * 1000;

    explicit FtpFixture(QStringList arguments = {}) : AppFixture(arguments)
    {
        // Counted after the dispatcher has handled each line.
        QObject::connect(&ftp.ControlSocket(), &Socket::Receive, &ftp.ControlSocket(),
                         [this] { ++linesReceived; });
    }

    // The client's options from the settings as the test left them, as the controller makes
    // them: the log file and the rate limit are the program's.
    FtpSessionOptions OptionsOfApp() const
    {
        AppContext* program = app.get();
        return FtpSessionOptionsOf(program->extensions, program->dataRate,
                                   [program](const QString& text) { program->LogToFile(text); });
    }
    // The same with the test's stall time-out.
    FtpSessionOptions Options() const
    {
        FtpSessionOptions options = OptionsOfApp();
        options.stallTimeoutMs = stallMs;
        return options;
    }
    void SetStallMs(int ms)
    {
        stallMs = ms;
        ftp.SetOptions(Options());
    }
    bool LogIn(const QString& host, const QString& user, const QString& password,
               int timeoutSeconds)
    {
        ftp.SetOptions(Options());
        return ftp.FtpLogin(host, user, password, timeoutSeconds);
    }
    void BeginLogin(const QString& host, const QString& user, const QString& password,
                    int timeoutSeconds)
    {
        ftp.SetOptions(Options());
        ftp.BeginLogin(host, user, password, timeoutSeconds);
    }

    bool WaitSettled(int timeoutMs = 10000)
    {
        return WaitUntil([this] { return ftp.Transfer().Settled(); }, timeoutMs);
    }
    bool WaitLines(int count, int timeoutMs = 5000)
    {
        return WaitUntil([this, count] { return linesReceived >= count; }, timeoutMs);
    }
    QString MakeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = Path(name);
        WriteFile(path, bytes);
        return path;
    }
    // Uploads bytes under name and waits for the transfer's outcome.
    TransferRecord Upload(const QString& name, const QByteArray& bytes)
    {
        const Outcome<> sent = ftp.FtpCommand("STOR " + name, true, MakeFile(name, bytes));
        EXPECT_TRUE(sent) << sent.Reason().toStdString();
        EXPECT_TRUE(WaitSettled(30000));
        return ftp.Transfer();
    }
};

using fake::Step;

// A fixture logged in as "ann" to a fake server that plays the given dialogue after the login.
// The stall time-out is short, so that the tests of stalls stay fast.
struct FakeSession : FtpFixture {
    static constexpr int kStallMs = 400;
    FakeFtpServer server;
    bool loggedIn = false;

    FakeSession(std::vector<Step> afterLogin, QStringList arguments = {});
    // Commands after USER and PASS.
    QStringList Commands() const { return server.Commands().mid(2); }
    QByteArray LogFile() const { return ReadFile(app->paths.LogFilePath()); }
};

// Joins parts of a dialogue into one script.
inline std::vector<Step> Dialogue(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The usual login of user "ann" with password "pw".
inline std::vector<Step> Login()
{
    using namespace fake;
    return {Reply("220 Fake server ready"), Expect("USER ann"), Reply("331 Password required"),
            Expect("PASS pw"), Reply("230 Logged in")};
}

// The server's side of one upload over an active-mode data connection.
inline std::vector<Step> StoreDialogue(const QByteArray& storLine)
{
    using namespace fake;
    return {ExpectPort(),
            Reply("200 PORT command successful"),
            Expect(storLine),
            ConnectData(),
            Reply("150 Ok to send data"),
            ReceiveData(),
            Reply("226 Transfer complete")};
}

inline FakeSession::FakeSession(std::vector<Step> afterLogin, QStringList arguments)
    : FtpFixture(arguments), server(Dialogue({Login(), afterLogin}))
{
    stallMs = kStallMs;
    loggedIn = LogIn(server.Host(), "ann", "pw", 5);
}

// Bytes that a text-mode transfer would change: every kind of line end and NUL.
inline QByteArray LineEndBytes()
{
    return QByteArray("a\rb\nc\r\nd\n\re\0f\r\r\n\n", 17) + QByteArray(3, '\0') + "\r";
}
