// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "SshdServer.h"
#include "sftp/SftpClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A test against a real sshd: the server, a known_hosts file of the test's own (empty until a
// test writes it, so the user's ~/.ssh/known_hosts plays no part), and the login that
// reaches the server with its password, pinned to its host key.
class SftpServerTest : public ::testing::Test {
protected:
    SshdServer server;
    QTemporaryDir scratch;

    QString KnownHostsPath() const { return scratch.filePath("known_hosts"); }

    void WriteKnownHosts(const QString& text)
    {
        QFile f(KnownHostsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // Nothing but the password and the pin; a test adds or takes away what it is about.
    SftpClient::Login PasswordLogin() const
    {
        SftpClient::Login login;
        login.host = server.Address();
        login.port = server.Port();
        login.user = server.User();
        login.password = server.Password();
        login.useAgent = false;
        login.hostKeyPin = server.HostKeyFingerprint();
        login.knownHostsFile = KnownHostsPath();
        return login;
    }

    QByteArray ServerFile(const QString& relative) const
    {
        QFile f(server.Path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};
