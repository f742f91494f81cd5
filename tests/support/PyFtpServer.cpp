// SPDX-License-Identifier: GPL-3.0-or-later
#include "PyFtpServer.h"

#include <QDeadlineTimer>
#include <QDir>

#include <csignal>

namespace {

// The same server script the demo uses.
const char* const kServerScript = TOLVANE_SOURCE_DIR "/scripts/ftp-server.py";

} // namespace

PyFtpServer::PyFtpServer() : PyFtpServer(Options{}) {}

// The base class gets the same log name that Start() passes for standard error, so Log() reads
// what the server writes there.
PyFtpServer::PyFtpServer(Options options)
    : ServerProcess(QStringLiteral("server.log")), options_(std::move(options))
{
    Start();
}

// Stops the server while root_ and certificate_ still exist; the base destructor would do so only
// after these members are gone.
PyFtpServer::~PyFtpServer()
{
    StopAll(SIGKILL);
}

// Throws nothing: a failure is recorded through Fail(), and port_ is set only once the server has
// named its port.
void PyFtpServer::Start()
{
    if (!root_.isValid() || !BaseIsValid()) {
        Fail("no temporary directory");
        return;
    }
    if (!options_.readOnlyDir.isEmpty())
        QDir(Root()).mkpath(options_.readOnlyDir);
    QStringList arguments = {
        QString::fromUtf8(kServerScript),      Root(), options_.user, options_.password,
        "--read-only=" + options_.readOnlyDir, "--log"};
    if (options_.receiveBytesPerSecond > 0)
        arguments << "--receive-rate=" + QString::number(options_.receiveBytesPerSecond);
    if (options_.refuseRenameOver)
        arguments << "--no-rename-over";
    if (options_.foldCase)
        arguments << "--fold-case";
    if (options_.tls) {
        certificate_ = std::make_unique<TestCertificate>(BaseDir(), "localhost");
        if (!certificate_->IsValid()) {
            Fail(certificate_->Error());
            return;
        }
        arguments << "--tls" << certificate_->CertificatePath() << certificate_->KeyPath();
    }
    // The log goes to a file: a pipe nobody drains would stop the server once it is full.
    // The script picks its own port and names it on standard output.
    if (!StartProcess(QStringLiteral("/usr/bin/python3"), arguments, BasePath("server.log"),
                      QIODevice::Truncate, true))
        return;
    // Standard output stays a pipe and may deliver the line in pieces, so they are gathered up to
    // the newline. The deadline covers the whole wait, not each read. "port 40211" splits into two
    // words and gives port_ 40211.
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !out.contains('\n')) {
        if (!Process().waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += Process().readAllStandardOutput();
    }
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() == 2 && words[0] == "port")
        port_ = quint16(words[1].toUInt());
    // A time-out, an early end and a malformed line all arrive here, so the message carries both
    // the output and the log.
    if (port_ == 0)
        Fail("pyftpdlib did not start: " + QString::fromUtf8(out) + Log());
}
