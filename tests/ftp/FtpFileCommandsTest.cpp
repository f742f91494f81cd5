// SPDX-License-Identifier: GPL-3.0-or-later
// Rename, DeleteFile and RemoveDirectory: each command waits for the server's final reply and
// succeeds only on the reply that means done, against a scripted server.
#include "FtpFixture.h"

#include <functional>

using namespace fake;

namespace {

// One row of the table below: the server plays script after the login, call runs one command on
// the logged-in client, and the remaining fields are what must hold afterwards. The rows are
// filled in by position, so the order of the fields matters; kind comes last with a default so
// that the rows for successes can leave it out.
struct Case {
    const char* name;
    std::vector<Step> script;
    std::function<Outcome<>(FtpClient&)> call;
    bool ok;
    const char* reason;   // part of the failure's reason
    // Compared as a whole list, so a command sent needlessly fails the row just as a missing one
    // does.
    QStringList commands; // what the client sent after the login
    // A refusal keeps the session, as after 450 or 550; a closed control connection or a reply
    // that never comes ends it.
    bool connectedAfter;
    FailureKind kind = FailureKind::Other; // of the failure; TargetExists only for a refused RNTO
};

} // namespace

// A rename takes two steps, and the reply to the first decides whether the second is sent: 350 to
// RNFR lets RNTO follow, while 550, and even 250, ends the rename there as Refused, with RNFR the
// only command on record.
TEST(FtpFileCommands, EachWaitsForItsReplyAndSucceedsOnlyOnDone)
{
    const auto rename = [](FtpClient& c) { return c.Rename("d/.a.tolvane-x1Yz", "d/a"); };
    const auto dele = [](FtpClient& c) { return c.DeleteFile("d/a"); };
    const auto rmd = [](FtpClient& c) { return c.RemoveDirectory("d"); };
    // Expected also where RNTO is refused or left unanswered, since the server has received both
    // commands by then.
    const QStringList renameBoth{"RNFR d/.a.tolvane-x1Yz", "RNTO d/a"};
    const Case cases[] = {
        {"rename-350-then-250",
         {Expect("RNFR d/.a.tolvane-x1Yz"), Reply("350 Ready for RNTO"), Expect("RNTO d/a"),
          Reply("250 Renamed")},
         rename,
         true,
         "",
         renameBoth,
         true},
        {"rename-over-existing-refused",
         {Expect("RNFR d/.a.tolvane-x1Yz"), Reply("350 Ready"), Expect("RNTO d/a"),
          Reply("550 Rename refused: the target exists.")},
         rename,
         false,
         "550 Rename refused",
         renameBoth,
         true,
         FailureKind::TargetExists},
        {"rnfr-refused-sends-no-rnto",
         {Expect("RNFR d/.a.tolvane-x1Yz"), Reply("550 No such file"), AwaitClientClose()},
         rename,
         false,
         "550 No such file",
         {"RNFR d/.a.tolvane-x1Yz"},
         true,
         FailureKind::Refused},
        {"rnfr-answered-done-is-no-go-ahead",
         {Expect("RNFR d/.a.tolvane-x1Yz"), Reply("250 what?"), AwaitClientClose()},
         rename,
         false,
         "250 what?",
         {"RNFR d/.a.tolvane-x1Yz"},
         true,
         FailureKind::Refused},
        {"dele-250",
         {Expect("DELE d/a"), Reply("250 Deleted")},
         dele,
         true,
         "",
         {"DELE d/a"},
         true},
        {"dele-multiline-is-one-reply",
         {Expect("DELE d/a"), Reply("250-Deleting"), Reply(" still"), Reply("250 Deleted")},
         dele,
         true,
         "",
         {"DELE d/a"},
         true},
        {"dele-450-busy",
         {Expect("DELE d/a"), Reply("450 File busy")},
         dele,
         false,
         "450 File busy",
         {"DELE d/a"},
         true,
         FailureKind::Refused},
        {"rmd-not-empty",
         {Expect("RMD d"), Reply("550 Directory not empty")},
         rmd,
         false,
         "550 Directory not empty",
         {"RMD d"},
         true,
         FailureKind::Refused},
        {"rmd-250", {Expect("RMD d"), Reply("250 Removed")}, rmd, true, "", {"RMD d"}, true},
        {"rnto-unanswered-is-no-refusal",
         {Expect("RNFR d/.a.tolvane-x1Yz"), Reply("350 Ready"), Expect("RNTO d/a"), CloseControl()},
         rename,
         false,
         "closed",
         renameBoth,
         false,
         FailureKind::SessionLost},
        {"closed-before-the-reply",
         {Expect("DELE d/a"), CloseControl()},
         dele,
         false,
         "closed",
         {"DELE d/a"},
         false,
         FailureKind::SessionLost},
        {"no-reply-ends-the-session",
         {Expect("DELE d/a"), AwaitClientClose()},
         dele,
         false,
         "No reply to DELE",
         {"DELE d/a"},
         false,
         FailureKind::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and client for each row, so no command or lost connection carries over; the
        // constructor has already tried the login when it returns.
        FakeSession s(c.script);
        ASSERT_TRUE(s.loggedIn);
        const Outcome<> outcome = c.call(s.ftp);
        EXPECT_EQ(outcome.Ok(), c.ok) << outcome.Reason().toStdString();
        // Rows that succeed give an empty reason, which any text contains, so this check only
        // bites on failures.
        EXPECT_TRUE(outcome.Reason().contains(c.reason)) << outcome.Reason().toStdString();
        EXPECT_EQ(s.ftp.IsConnected(), c.connectedAfter);
        EXPECT_EQ(s.Commands(), c.commands);
        // Checked for successes too: their kind has to be Other, the default in Case.
        EXPECT_EQ(outcome.Kind(), c.kind);
    }
}

// A line end inside a name would end the command early and make the server read the rest as a
// second one: the first name here would give DELE a, then DELE index.html.
TEST(FtpFileCommands, NamesThatWouldSplitTheCommandAreNeverSent)
{
    FakeSession s({AwaitClientClose()});
    ASSERT_TRUE(s.loggedIn);
    EXPECT_FALSE(s.ftp.DeleteFile("a\r\nDELE index.html"));
    // Only the second name is bad, and by a bare line feed. As no RNFR may go out either, both
    // names have to be checked before the first command is sent.
    EXPECT_FALSE(s.ftp.Rename("a", "b\nRMD x"));
    EXPECT_TRUE(s.Commands().isEmpty()) << s.Commands().join('|').toStdString();
    // The refusal happens in the client, so it costs neither a reply nor the session.
    EXPECT_TRUE(s.ftp.IsConnected());
}

// A refused upload is named by the server's final reply, even when the data connection ended
// first and the client's own reason came before it; the kind says what the run can do next.
TEST(FtpFileCommands, ARefusedUploadIsNamedByTheServersFinalReply)
{
    // The part the cases share stops before any reply to STOR, because they differ from there:
    // three open the data connection and answer 150, one refuses with 553 without opening it.
    const std::vector<Step> toStor{Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"),
                                   Expect("STOR d/p")};
    const struct {
        const char* name;
        std::vector<Step> script;
        QString reason;
        FailureKind kind;
        bool connectedAfter;
    } cases[] = {
        {"451-after-the-data-connection-ended",
         Dialogue({toStor,
                   {ConnectData(), StopReadingData(), Reply("150 go"), Pause(50), CloseData(),
                    Reply("451 Failure writing to local file.")}}),
         "451 Failure writing to local file.", FailureKind::Refused, true},
        {"552-disk-full",
         Dialogue({toStor,
                   {ConnectData(), StopReadingData(), Reply("150 go"), Pause(50), CloseData(),
                    Reply("552 Disk full")}}),
         "552 Disk full", FailureKind::Refused, true},
        {"553-no-such-directory", Dialogue({toStor, {Reply("553 Could not create file.")}}),
         "553 Could not create file.", FailureKind::DirectoryMissing, true},
        {"control-connection-closed",
         Dialogue({toStor,
                   {ConnectData(), StopReadingData(), Reply("150 go"), Pause(50), CloseControl()}}),
         "The control connection closed", FailureKind::SessionLost, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession s(c.script);
        ASSERT_TRUE(s.loggedIn);
        // 16 MiB is more than a connection usually buffers once its reader has stopped, so the
        // upload is still under way when the server closes it.
        const QString file = s.MakeFile("p", RandomBytes(16 * 1024 * 1024, 3));
        // Succeeds in every case, the 553 one included: the refusal comes out only in
        // FinishUpload.
        ASSERT_TRUE(s.ftp.BeginUpload(file, "d/p"));
        const Outcome<> stored = s.ftp.FinishUpload();
        ASSERT_FALSE(stored);
        // Compared for equality, not by a part as in the table above, so a reason of the client's
        // own added to the server's reply would fail.
        EXPECT_EQ(stored.Reason(), c.reason);
        EXPECT_EQ(stored.Kind(), c.kind);
        EXPECT_EQ(s.ftp.IsConnected(), c.connectedAfter);
    }
}
