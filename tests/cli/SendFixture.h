// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `tolvane --send` as a process, against a real FTP server on 127.0.0.1.
#include "AppFixture.h"
#include "PyFtpServer.h"
#include "SettingsText.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

// What a finished run of the program gave.
struct ProcessResult {
    int exitCode = -1;
    QString out, err;
};

// Both outputs of a run, for a failed expectation's message.
inline std::string Shown(const ProcessResult& r)
{
    return (r.out + "\n--- stderr ---\n" + r.err).toStdString();
}

// What follows prefix on each line of text that begins with it.
inline QStringList LinesAfter(const QString& text, const QString& prefix)
{
    QStringList out;
    for (const QString& line : text.split('\n'))
        if (line.startsWith(prefix))
            out << line.mid(prefix.size());
    return out;
}

// Times in the past: a file stamped later than the moment it is looked at counts as racy and
// is looked at again by every run, as it may change again without a new time.
inline void Touch(const QString& path, int secondsAgo)
{
    const time_t when = time(nullptr) - secondsAgo;
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

// A copy of the program in its own directory, so its store and log file stay in the test's folder.
struct SendFixture {
    QTemporaryDir root;
    std::unique_ptr<PyFtpServer> server;
    QString home;          // the HOME the program sees, when set
    QString dataHome;      // given as XDG_DATA_HOME when set
    bool ordinary = false; // run the program as nobody when the tests run as root

    QString Bin() const { return root.filePath("bin/tolvane"); }
    QString Site() const { return root.filePath("site"); }
    QString Template() const { return root.filePath("template.html"); }
    QString ServerPathOf(const QString& rel) const
    {
        return server->Path((Site() + "/" + rel).mid(1));
    }

    SendFixture(PyFtpServer::Options options = {})
    {
        QDir().mkpath(root.filePath("bin"));
        QDir().mkpath(root.filePath("config"));
        QDir().mkpath(root.filePath("tmp"));
        QFile::copy(TOLVANE_BINARY, Bin());
        // The window's module goes with the program, as the package installs them together.
        const QString module = QFileInfo(TOLVANE_BINARY).absolutePath() + "/tolvane-window.so";
        QFile::copy(module, root.filePath("bin/tolvane-window.so"));
        WriteFile(Site() + "/index.html", "<html>home</html>\n");
        WriteFile(Site() + "/sub/page.html", "<html>page</html>\n");
        WriteFile(Template(), "<html><body>\n<!--changes-->\n</body></html>\n");
        server = std::make_unique<PyFtpServer>(options);
        QDir(server->Root()).mkpath("www/news");
    }

    // The settings of a site published from Site() to the server's /www.
    // dataPad: Site() when not given.
    QByteArray SettingsText(const QString& host, const QString& password,
                            QString dataPad = {}) const
    {
        if (dataPad.isEmpty())
            dataPad = Site() + "/";
        return ::SettingsText()
            .Server(host, server->User(), password)
            .Site(dataPad)
            .Template(Template());
    }
    void Settings(const QString& host, const QString& password, const QString& dataPad = {})
    {
        WriteFile(SettingsFile(), SettingsText(host, password, dataPad));
    }
    QString SettingsFile(const QString& baseName = "tolvane") const
    {
        return root.filePath("config/" + baseName + ".ini");
    }

    // The environment of every run: the test's own settings directory and TEMP, and no display.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("TEMP", root.filePath("tmp"));
        // The fixed pacing's pauses (2 seconds after each upload, 3 at the end) last a
        // twentieth of their time: still in their places, without the wait.
        env.insert("TOLVANE_TEST_PAUSE_SCALE", "0.05");
        if (!home.isEmpty())
            env.insert("HOME", home);
        env.remove("QT_QPA_PLATFORM"); // --send must manage without a display of its own
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // None under cron either: Qt warns about it, and --send must keep that to itself.
        env.remove("XDG_RUNTIME_DIR");
        if (!dataHome.isEmpty())
            env.insert("XDG_DATA_HOME", dataHome);
        return env;
    }

    // Every path the server's log names after the verb (MKD or STOR), relative to its root.
    QStringList ServerCommands(const QString& verb) const
    {
        QStringList paths;
        const QString marker = "] " + verb + " " + server->Root() + "/";
        for (const QString& line : server->Log().split('\n')) {
            const qsizetype at = line.indexOf(marker);
            if (at < 0)
                continue;
            // The path ends where pyftpdlib's figures begin: "completed=..." or a reply code.
            static const QRegularExpression figures(" (completed=.*|\\d{3}( '.*')?)$");
            paths << line.mid(at + marker.size()).remove(figures);
        }
        return paths;
    }
    int Sessions() const { return int(server->Log().count("FTP session opened")); }

    // Starts the program and returns at once.
    std::unique_ptr<QProcess> Launch(const QStringList& arguments)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(Environment());
        if (ordinary && ::geteuid() == 0) {
            // Root may write anywhere; the rule under test is about the users who may not.
            p->setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(127);
            });
        }
        p->start(Bin(), arguments);
        return p;
    }

    ProcessResult Run(const QStringList& arguments)
    {
        const std::unique_ptr<QProcess> p = Launch(arguments);
        EXPECT_TRUE(p->waitForFinished(240000));
        return {p->exitCode(), QString::fromLocal8Bit(p->readAllStandardOutput()),
                QString::fromLocal8Bit(p->readAllStandardError())};
    }

    // The same run with standard output and standard error on a pseudo-terminal, as in a
    // terminal window; out holds what the terminal received, both streams as they came.
    ProcessResult RunOnTerminal(const QStringList& arguments, unsigned short columns = 200)
    {
        // Everything the child needs is made before the fork: after it, only exec.
        std::vector<QByteArray> words{QFile::encodeName(Bin())};
        for (const QString& argument : arguments)
            words.push_back(argument.toLocal8Bit());
        std::vector<QByteArray> variables;
        for (const QString& variable : Environment().toStringList())
            variables.push_back(variable.toLocal8Bit());
        std::vector<char*> argv, envp;
        for (QByteArray& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (QByteArray& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        winsize size{};
        size.ws_col = columns;
        size.ws_row = 40;
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
        if (pid == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid < 0) {
            ADD_FAILURE() << "forkpty failed";
            return {};
        }
        QByteArray output;
        const QDeadlineTimer deadline(240000);
        for (;;) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "the program did not end";
                ::kill(pid, SIGKILL);
                break;
            }
            pollfd ready{terminal, POLLIN, 0};
            const int n = ::poll(&ready, 1, 1000);
            if (n == 0 || (n < 0 && errno == EINTR))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got > 0)
                output.append(buffer, int(got));
            else if (!(got < 0 && errno == EINTR))
                break; // the program's side of the terminal is closed
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(terminal);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromLocal8Bit(output), {}};
    }
};
