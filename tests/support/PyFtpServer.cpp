// SPDX-License-Identifier: GPL-3.0-or-later
#include "PyFtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>

#include "base/EventWait.h"

namespace {

// The same server script the demo uses.
const char* const kServerScript = TOLVANE_SOURCE_DIR "/scripts/ftp-server.py";

} // namespace

PyFtpServer::PyFtpServer() : PyFtpServer(Options{}) {}

PyFtpServer::PyFtpServer(Options options) : options_(std::move(options))
{
    Start();
}

PyFtpServer::~PyFtpServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void PyFtpServer::Start()
{
    if (!root_.isValid()) {
        startError_ = QStringLiteral("no temporary directory");
        return;
    }
    if (!options_.readOnlyDir.isEmpty())
        QDir(Root()).mkpath(options_.readOnlyDir);
    QStringList arguments = {QString::fromUtf8(kServerScript), Root(), options_.user,
                             options_.password, "--read-only=" + options_.readOnlyDir, "--log"};
    if (options_.receiveBytesPerSecond > 0)
        arguments << "--receive-rate=" + QString::number(options_.receiveBytesPerSecond);
    if (options_.refuseRenameOver)
        arguments << "--no-rename-over";
    if (options_.foldCase)
        arguments << "--fold-case";
    if (options_.tls) {
        certificate_ = std::make_unique<TestCertificate>(logDir_.path(), "localhost");
        if (!certificate_->IsValid()) {
            startError_ = certificate_->Error();
            return;
        }
        arguments << "--tls" << certificate_->CertificatePath() << certificate_->KeyPath();
    }
    // The log goes to a file: a pipe nobody drains would stop the server once it is full.
    process_.setStandardErrorFile(logDir_.filePath("server.log"));
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process_.waitForStarted(10000)) {
        startError_ = "cannot start /usr/bin/python3: " + process_.errorString();
        return;
    }
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !out.contains('\n')) {
        if (!process_.waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += process_.readAllStandardOutput();
    }
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() == 2 && words[0] == "port")
        port_ = quint16(words[1].toUInt());
    if (port_ == 0)
        startError_ = "pyftpdlib did not start: " + QString::fromUtf8(out) + Log();
}

QString PyFtpServer::Log() const
{
    QFile log(logDir_.filePath("server.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool PyFtpServer::WaitForLog(const QString& text, int occurrences, int timeoutMs) const
{
    // The log is a file, not an event source: a ticking timer makes the wait look again.
    QTimer tick;
    tick.start(20);
    return WaitUntil([&] { return Log().count(text) >= occurrences; }, timeoutMs);
}
