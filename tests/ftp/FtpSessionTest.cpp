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
    const std::vector<Step> stored{Expect("TYPE I"), Reply("200 ok"),         ExpectPort(),
                                   Reply("200 ok"),  Expect("STOR d/.p.tmp"), ConnectData(),
                                   Reply("150 go"),  ReceiveData(),           Reply("226 ok")};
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
        {"renamed",
         Dialogue({stored, both, {Reply("350 ready"), Reply("250 renamed")}}),
         true,
         {},
         {"RNFR d/.p.tmp", "RNTO d/p"},
         true},
        {"target-refused",
         Dialogue({stored, both, {Reply("350 ready"), Reply("550 Target exists.")}}),
         true,
         Failure{"550 Target exists.", FailureKind::TargetExists},
         {"RNFR d/.p.tmp", "RNTO d/p"},
         true},
        {"source-refused",
         Dialogue({stored, both, {Reply("550 No such file."), Reply("503 RNFR first.")}}),
         true,
         Failure{"550 No such file.", FailureKind::Refused},
         {"RNFR d/.p.tmp", "RNTO d/p"},
         true},
        {"closed-before-the-rename-was-answered",
         Dialogue({stored, both, {Reply("350 ready"), CloseControl()}}),
         true,
         Failure{"The control connection closed before the reply to RNTO",
                 FailureKind::SessionLost},
         {"RNFR d/.p.tmp", "RNTO d/p"},
         false},
        {"a-refused-upload-is-never-renamed",
         {Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR d/.p.tmp"),
          ConnectData(), Reply("150 go"), ReceiveData(),
          Reply("451 Failure writing to local file."), Pause(200), ExpectNoCommand()},
         false,
         {},
         {},
         true},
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

// The next upload follows a rename still to be answered: its commands go out behind RNTO, the
// server answers them in turn, and both files end in place.
TEST(FtpSession, TheNextUploadGoesOutBehindARenameStillToBeAnswered)
{
    FakeSession s(Dialogue(
        {{Expect("TYPE I"), Reply("200 ok"), ExpectPort(), Reply("200 ok"), Expect("STOR d/.p.tmp"),
          ConnectData(), Reply("150 go"), ReceiveData(), Reply("226 ok"), Expect("RNFR d/.p.tmp"),
          Expect("RNTO d/p"),
          // The second upload's PORT comes before the rename has any answer.
          ExpectPort(), Reply("350 ready"), Reply("250 renamed"), Reply("200 ok"),
          Expect("STOR d/.q.tmp"), ConnectData(), Reply("150 go"), ReceiveData(), Reply("226 ok"),
          Expect("RNFR d/.q.tmp"), Expect("RNTO d/q"), Reply("350 ready"), Reply("250 renamed")}}));
    ASSERT_TRUE(s.loggedIn);
    FtpSession session(s.ftp, false);
    const Outcome<int> first =
        session.BeginUpload(s.MakeFile("p", RandomBytes(4096, 1)), "d/.p.tmp", nullptr, "d/p");
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitUntil([&] { return session.CanBeginAnother(); }, 5000));
    EXPECT_FALSE(session.UploadSettled(*first)) << "settled before the rename was answered";
    const Outcome<int> second =
        session.BeginUpload(s.MakeFile("q", RandomBytes(4096, 2)), "d/.q.tmp", nullptr, "d/q");
    ASSERT_TRUE(second);
    EXPECT_FALSE(session.CanBeginAnother()) << "a third upload ran ahead of two renames";
    EXPECT_TRUE(session.UploadOutcome(*first).Ok());
    EXPECT_TRUE(session.PlaceOutcome(*first).Ok());
    const Outcome<> stored = session.UploadOutcome(*second);
    EXPECT_TRUE(stored.Ok()) << stored.Reason().toStdString();
    const Outcome<> placed = session.PlaceOutcome(*second);
    EXPECT_TRUE(placed.Ok()) << placed.Reason().toStdString();
    ASSERT_TRUE(s.server.WaitDone());
    EXPECT_TRUE(s.server.Failures().isEmpty()) << s.server.Failures().join("; ").toStdString();
}
