// SPDX-License-Identifier: GPL-3.0-or-later
// FtpSession, the client as the update run sees it: an upload with a place to go is renamed
// there by the session itself, RNFR and RNTO together right after the 226, against a scripted
// server.
#include "FtpFixture.h"
#include "base/EventWait.h"
#include "ftp/FtpSession.h"

#include <QRegularExpression>

using namespace fake;

TEST(FtpSession, AnUploadWithAPlaceIsRenamedThereOnceTheServerConfirmedIt)
{
    const std::vector<Step> stored{Expect("TYPE I"), Reply("200 ok"), ExpectPort(),
                                   Reply("200 ok"), Expect("STOR d/.p.tmp"), ConnectData(),
                                   Reply("150 go"), ReceiveData(), Reply("226 ok")};
    // RNTO is expected before RNFR has its answer: the two go out together.
    const std::vector<Step> both{Expect("RNFR d/.p.tmp"), Expect("RNTO d/p")};
    const struct {
        const char* name;
        std::vector<Step> script;
        bool storedOk;
        Outcome<> placed;
        QStringList renames; // the rename commands sent
        bool connectedAfter;
    } cases[] = {
        {"renamed", Dialogue({stored, both, {Reply("350 ready"), Reply("250 renamed")}}), true,
         {}, {"RNFR d/.p.tmp", "RNTO d/p"}, true},
        {"target-refused",
         Dialogue({stored, both, {Reply("350 ready"), Reply("550 Target exists.")}}), true,
         Failure{"550 Target exists.", FailureKind::TargetExists}, {"RNFR d/.p.tmp", "RNTO d/p"},
         true},
        {"source-refused",
         Dialogue({stored, both, {Reply("550 No such file."), Reply("503 RNFR first.")}}), true,
         Failure{"550 No such file.", FailureKind::Refused}, {"RNFR d/.p.tmp", "RNTO d/p"}, true},
        {"closed-before-the-rename-was-answered",
         Dialogue({stored, both, {Reply("350 ready"), CloseControl()}}), true,
         Failure{"The control connection closed before the reply to RNTO",
                 FailureKind::SessionLost},
         {"RNFR d/.p.tmp", "RNTO d/p"}, false},
        {"a-refused-upload-is-never-renamed",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"),
          Expect("STOR d/.p.tmp"), ConnectData(), Reply("150 go"), ReceiveData(),
          Reply("451 Failure writing to local file."), Pause(200), ExpectNoCommand()},
         false, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession s(c.script);
        ASSERT_TRUE(s.loggedIn);
        FtpSession session(s.ftp, false);
        const Outcome<int> upload =
            session.BeginUpload(s.MakeFile("p", RandomBytes(4096, 7)), "d/.p.tmp", nullptr, "d/p");
        ASSERT_TRUE(upload) << upload.Reason().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return session.UploadSettled(*upload); }, 5000));
        const Outcome<> outcome = session.UploadOutcome(*upload);
        EXPECT_EQ(outcome.Ok(), c.storedOk) << outcome.Reason().toStdString();
        const Outcome<> placed = session.PlaceOutcome(*upload);
        EXPECT_EQ(placed.Ok(), c.placed.Ok()) << placed.Reason().toStdString();
        EXPECT_EQ(placed.Reason(), c.placed.Reason());
        EXPECT_EQ(placed.Kind(), c.placed.Kind());
        EXPECT_EQ(s.Commands().filter(QRegularExpression("^RN(FR|TO) ")), c.renames);
        EXPECT_EQ(session.IsConnected(), c.connectedAfter);
    }
}

// A target whose name would split the command is refused before a byte goes out.
TEST(FtpSession, APlaceThatWouldSplitTheCommandIsRefusedBeforeTheUpload)
{
    FakeSession s({AwaitClientClose()});
    ASSERT_TRUE(s.loggedIn);
    FtpSession session(s.ftp, false);
    const Outcome<int> upload =
        session.BeginUpload(s.MakeFile("p", "x"), "d/.p.tmp", nullptr, "d/p\r\nDELE index.html");
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.Kind(), FailureKind::Local);
    EXPECT_TRUE(s.Commands().isEmpty()) << s.Commands().join('|').toStdString();
}
