// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

// What every real server of the tests shares: one process in the foreground, a private
// directory for its files and log, the start on a free loopback port (tried again on another
// when the port was taken meanwhile), the reason when it does not start, and a stop that takes
// every session below the listener with it.
//
// A reason that lies with the machine (not root, a tool missing) lets a test skip, except on
// CI, where every reason is a failure: see SERVER_REQUIRED.
class ServerProcess {
public:
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool IsRunning() const { return port_ != 0; }
    quint16 Port() const { return port_; }
    // Why the server is not running, with what the server or the tools printed.
    QString StartError() const { return startError_; }
    // True when the reason is this machine (and this is not CI), not a fault.
    bool MaySkip() const { return machineCannot_ && qEnvironmentVariable("CI") != "true"; }

    // The server's own log so far, for failure messages and for tests that read it.
    QString Log() const;
    // Waits (in the event loop) until the log holds text at least occurrences times.
    bool WaitForLog(const QString& text, int occurrences, int timeoutMs = 10000) const;

protected:
    // logName: the server's log file, in the private directory.
    explicit ServerProcess(QString logName);
    ~ServerProcess();

    // A file in the private directory.
    QString BasePath(const QString& name) const { return base_.filePath(name); }
    QString BaseDir() const { return base_.path(); }
    bool BaseIsValid() const { return base_.isValid(); }

    // The machine cannot run the server: false, with why.
    bool Cannot(const QString& why);
    // Anything else: false, with why.
    bool Fail(const QString& why);
    // Each of the tools is there; else Cannot, naming the first one missing and what installs it.
    bool HasTools(const QStringList& tools, const QString& installedBy);

    // Starts program with arguments; it dies with the test process. Its output goes to the
    // file at outputPath: both channels, or with errorsOnly standard error alone (standard
    // output is then read through Process()).
    bool StartProcess(const QString& program, const QStringList& arguments,
                      const QString& outputPath,
                      QIODevice::OpenMode outputMode = QIODevice::Truncate,
                      bool errorsOnly = false);

    // Up to five free ports on address: launch(port, &retry) starts the server there and
    // returns true once it answers; with retry set, the next port is tried. The port is kept
    // when one answers.
    void StartOnFreePort(const QHostAddress& address,
                         const std::function<bool(quint16 port, bool* retry)>& launch);
    static quint16 FreePort(const QHostAddress& address);
    // The first line a server on address and port greets with, or nothing within the time.
    static QByteArray Greeting(const QHostAddress& address, quint16 port, int connectMs);

    // The server has ended (waiting up to waitMs for it).
    bool Ended(int waitMs);
    // Kills every process below the listener, then the listener with listenerSignal (SIGKILL
    // after five seconds); sessions are collected while the listener still lives, so no pid
    // can have been reused meanwhile.
    void StopAll(int listenerSignal);
    // The process directly below the listener, one per session.
    QList<qint64> Sessions() const;
    qint64 ListenerPid() const { return process_.processId(); }
    bool ProcessRuns() const { return process_.state() != QProcess::NotRunning; }
    int ExitCode() const { return process_.exitCode(); }
    QProcess& Process() { return process_; }

    quint16 port_ = 0;
    QString startError_;

private:
    QTemporaryDir base_;
    QString logName_;
    QProcess process_;
    bool machineCannot_ = false;
};

// Ends the test unless the server runs: skipped where this machine cannot run it, failed
// otherwise (and always on CI).
#define SERVER_REQUIRED(server)                                                                    \
    do {                                                                                           \
        if (!(server).IsRunning()) {                                                               \
            if ((server).MaySkip())                                                                \
                GTEST_SKIP() << (server).StartError().toStdString();                               \
            FAIL() << (server).StartError().toStdString();                                         \
        }                                                                                          \
    } while (false)
