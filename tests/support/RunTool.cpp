// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunTool.h"

#include <QProcess>

// Runs a tool to its end and turns the outcome into a ToolRun, whose Describe() makes one line of
// it. A tool that cannot start or overruns its time leaves ok false and exitCode -1, with the
// reason in output.
QString ToolRun::Describe(const QString& program) const
{
    return QStringLiteral("%1 ended with status %2: %3")
        .arg(program)
        .arg(exitCode)
        .arg(output.trimmed());
}

ToolRun RunTool(const QString& program, const QStringList& arguments, const QByteArray& input,
                int timeoutMs)
{
    ToolRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        run.output = "cannot start: " + process.errorString();
        return run;
    }
    if (!input.isEmpty())
        process.write(input);
    // Ends the tool's standard input even when there was none to send; a tool that reads to the
    // end of input would otherwise wait until the time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.output = QString::fromUtf8(process.readAll()) + "\n(killed: no end within the time)";
        return run;
    }
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitCode();
    // A crashed process has no meaningful exit code, so the exit status is checked too.
    run.ok = process.exitStatus() == QProcess::NormalExit && run.exitCode == 0;
    return run;
}
