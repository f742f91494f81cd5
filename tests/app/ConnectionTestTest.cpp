// SPDX-License-Identifier: GPL-3.0-or-later
#include "PyFtpServer.h"
#include "QtPrinters.h"
#include "app/ConnectionTest.h"
#include "ftp/AuthTlsProbe.h"

#include <gtest/gtest.h>

// Checks a connection test from its smallest parts upwards: reading single reply lines, wording a
// report, and asking a server for TLS. The first three tests work on fixed strings and hand-filled
// structs, without a network. The last one starts a local FTP server and needs it running before
// it can ask.
TEST(ConnectionTest, TheLoginDirectoryIsReadFromThePwdReply)
{
    // Inside the quotes a doubled quote stands for one quote character, so "/a ""b"" c" is read as
    // /a "b" c. Text after the closing quote is ignored, and a path without both quotes gives an
    // empty directory.
    const struct {
        const char* name;
        const char* reply;
        const char* directory;
    } cases[] = {
        {"vsftpd", "257 \"/\" is the current directory", "/"},
        {"home", "257 \"/home/ann\"", "/home/ann"},
        {"doubled-quote", "257 \"/a \"\"b\"\" c\" created", "/a \"b\" c"},
        {"no-quotes", "257 /home/ann", ""},
        {"unclosed", "257 \"/home", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DirectoryOf257(c.reply), QString(c.directory));
    }
}

TEST(ConnectionTest, OnlyAFinalReplyLineHasACode)
{
    // A code counts when three digits are followed by a space. "220-Welcome" opens a reply of
    // several lines and gives 0, and so does a bare "530", while "220 " with no text is enough.
    const struct {
        const char* line;
        int code;
    } cases[] = {
        {"234 Proceed with negotiation.", 234},
        {"220-Welcome", 0},
        {"220 ", 220},
        {"22x nope", 0},
        {"  continuation", 0},
        {"530", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FinalReplyCode(c.line), c.code) << c.line;
}

// What the dialog says for each finding: an offer of TLS to a plain FTP site, the login
// directory, the folder; a refusal in the server's words.
TEST(ConnectionTest, TheReportSaysWhatWasFound)
{
    ConnectionTestValues plain;
    plain.user = "ann";
    plain.folder = "public_html";
    ConnectionTestReport found;
    found.loggedIn = true;
    found.tlsOffered = true;
    found.loginDirectory = "/home/ann";
    found.folderExists = false;
    const QStringList lines = ConnectionTestLines(plain, found);
    // The lines are read by index up to 3 below, so a shorter list has to stop the test here.
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("The server offers TLS: choose FTP over TLS"));
    EXPECT_EQ(lines[2], QString("The login directory is /home/ann; relative folders start there."));
    EXPECT_EQ(lines[3], QString("There is no folder public_html on the server yet."));

    // With TLS already chosen the same finding is stated without the advice to switch.
    ConnectionTestValues tls = plain;
    tls.tls = true;
    EXPECT_EQ(ConnectionTestLines(tls, found)[0], QString("The server offers TLS."));

    // After a failed login the report ends with the reason; the directory and folder get no line.
    ConnectionTestReport refused;
    refused.tlsOffered = false;
    refused.failure = "530 Login incorrect.";
    EXPECT_EQ(ConnectionTestLines(plain, refused),
              (QStringList{"The server does not offer TLS: the password travels unencrypted.",
                           "The login failed: 530 Login incorrect."}));
}

// A server without TLS answers AUTH TLS with a refusal; one that cannot be reached is a
// failure, not a "no".
TEST(ConnectionTest, AServerWithoutTlsSaysSoToAuthTls)
{
    PyFtpServer server;
    ASSERT_TRUE(server.IsRunning()) << server.StartError().toStdString();
    // Ok tells whether an answer came at all, and the value tells which, so the value is read only
    // after Ok has been asserted.
    const Outcome<bool> offered = ServerOffersTls("127.0.0.1", server.Port());
    ASSERT_TRUE(offered.Ok()) << offered.Reason().toStdString();
    EXPECT_FALSE(*offered);
    EXPECT_FALSE(ServerOffersTls("127.0.0.1", 1, 2000).Ok());
}
