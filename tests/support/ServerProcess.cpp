// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerProcess.h"

#include "ProcessTree.h"
#include "base/EventWait.h"

#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace {

// The most ports StartOnFreePort() tries before it gives up.
constexpr int kLaunchAttempts = 5;

} // namespace

ServerProcess::ServerProcess(QString logName) : logName_(std::move(logName)) {}

// By now the members of a derived class are destroyed. One whose members the server still uses
// calls StopAll() in its own destructor, and this call then returns at once.
ServerProcess::~ServerProcess()
{
    StopAll(SIGKILL);
}

// Opens the file anew on each call, so it returns what has been written so far, or an empty string
// when the file cannot be opened.
QString ServerProcess::Log() const
{
    QFile log(base_.filePath(logName_));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Counts over the whole log, not from the time of the call: to wait for a third session after two
// have closed, pass 3.
bool ServerProcess::WaitForLog(const QString& text, int occurrences, int timeoutMs) const
{
    // The log is a file, not an event source: a ticking timer makes the wait look again.
    QTimer tick;
    tick.start(20);
    return WaitUntil([&] { return Log().count(text) >= occurrences; }, timeoutMs);
}

// Unlike Fail(), also marks the machine itself as the reason. Both return false so that a caller
// can return their result directly.
bool ServerProcess::Cannot(const QString& why)
{
    machineCannot_ = true;
    startError_ = why;
    return false;
}

bool ServerProcess::Fail(const QString& why)
{
    startError_ = why;
    return false;
}

bool ServerProcess::HasTools(const QStringList& tools, const QString& installedBy)
{
    for (const QString& tool : tools)
        if (!QFile::exists(tool))
            return Cannot(tool + " is missing (" + installedBy + ")");
    return true;
}

bool ServerProcess::StartProcess(const QString& program, const QStringList& arguments,
                                 const QString& outputPath, QIODevice::OpenMode outputMode,
                                 bool errorsOnly)
{
    // With errorsOnly, standard output remains a pipe for the caller to read, as
    // PyFtpServer::Start() does for the port line.
    if (errorsOnly) {
        process_.setStandardErrorFile(outputPath, outputMode);
    } else {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(outputPath, outputMode);
    }
    // The listener dies with the test process, should that be killed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000))
        return Fail("cannot start " + program + ": " + process_.errorString());
    return true;
}

// The probe stops listening on return, so the port is free at that moment but not reserved.
// Returns 0 when it cannot listen on the address.
quint16 ServerProcess::FreePort(const QHostAddress& address)
{
    QTcpServer probe;
    return probe.listen(address, 0) ? probe.serverPort() : 0;
}

// Calls launch with a fresh port until it returns true; only then is port_ set. A false result
// ends the loop unless launch has set its bool to true, which asks for another port.
void ServerProcess::StartOnFreePort(const QHostAddress& address,
                                    const std::function<bool(quint16, bool*)>& launch)
{
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        const quint16 port = FreePort(address);
        if (port == 0) {
            Fail("no free port on " + address.toString());
            return;
        }
        bool retry = false;
        if (launch(port, &retry)) {
            port_ = port;
            return;
        }
        if (!retry)
            return;
    }
}

// Returns what came up to the read that held the first newline, which may include more than one
// line. A peer silent for 2 seconds yields what has come so far, perhaps nothing.
QByteArray ServerProcess::Greeting(const QHostAddress& address, quint16 port, int connectMs)
{
    QTcpSocket probe;
    probe.connectToHost(address, port);
    if (!probe.waitForConnected(connectMs))
        return {};
    QByteArray greeting;
    while (!greeting.contains('\n') && probe.waitForReadyRead(2000))
        greeting += probe.readAll();
    return greeting;
}

// The state is checked first because waitForFinished() returns false for a process that has
// already ended.
bool ServerProcess::Ended(int waitMs)
{
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(waitMs);
}

void ServerProcess::StopAll(int listenerSignal)
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // A session may be a session leader of its own below the listener, which a signal to the
    // listener's group misses; and it may not outlive the user it runs as.
    const pid_t listener = pid_t(process_.processId());
    // The tree is read before the listener is signalled: once the listener is dead its children
    // get another parent and could not be found from its pid.
    for (const pid_t pid : Descendants(listener))
        ::kill(pid, SIGKILL);
    ::kill(listener, listenerSignal);
    if (!process_.waitForFinished(5000)) {
        ::kill(listener, SIGKILL);
        process_.waitForFinished(5000);
    }
}

// Keeps only the listener's direct children. With children 11 and 12, and 13 below 11, all holds
// 11, 12 and 13, deeper holds 13, and the result is 11 and 12.
QList<qint64> ServerProcess::Sessions() const
{
    if (process_.state() == QProcess::NotRunning)
        return {};
    const QList<pid_t> all = Descendants(pid_t(process_.processId()));
    QSet<pid_t> deeper;
    for (const pid_t pid : all)
        for (const pid_t below : Descendants(pid))
            deeper.insert(below);
    QList<qint64> out;
    for (const pid_t pid : all)
        if (!deeper.contains(pid))
            out << pid;
    return out;
}
