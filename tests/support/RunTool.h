// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// One run of a command-line tool that the test fixtures need (openssl, useradd, curl, ...).
struct ToolRun {
    bool ok = false; // started, ended by itself within the time and with status 0
    int exitCode = -1;
    QString output; // standard output and standard error, in the order they came
    QString Describe(const QString& program) const; // for a failure message
};

// Runs program with arguments, feeding input on its standard input, and waits for its end.
ToolRun RunTool(const QString& program, const QStringList& arguments,
                const QByteArray& input = QByteArray(), int timeoutMs = 60000);
