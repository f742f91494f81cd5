// SPDX-License-Identifier: GPL-3.0-or-later
// Confirmed uploads written in batches: what another connection sees is what a kill leaves.
#include "run/ChangeStore.h"
#include "AppFixture.h"
#include "SqlFile.h"
#include "base/EventWait.h"
#include "base/LocalFile.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

struct BatchFixture : AppFixture {
    ChangeStore store{app->paths.StorePath()};

    BatchFixture() { EXPECT_TRUE(store.CreateAndOpen(dialogs)); }
    QString StoreFile() const { return ProgramDir() + "/tolvane.mdb"; }
    QString File(int i) const { return Path(QString("site/f%1.htm").arg(i)); }
    int Committed() { return Sql(StoreFile()).Count(); }

    // Makes the file and records it as the run does once the server confirmed its upload.
    void Confirm(int i)
    {
        WriteFile(File(i), "x");
        const Outcome<OpenedFile> opened = OpenLocalFile(File(i), false);
        ASSERT_TRUE(opened.Ok());
        const Outcome<> recorded =
            store.RecordUpload(File(i), "01/02/24 03:04:05", opened->stamp, false, std::nullopt);
        ASSERT_TRUE(recorded.Ok()) << recorded.Reason().toStdString();
    }
};

constexpr int kBatch = 64; // the store's batch of confirmations

} // namespace

// Only whole batches are committed: until then another connection, like the store after a
// kill, has none of the batch's rows, and never a row the run did not confirm.
TEST(ConfirmationBatch, OnlyWholeBatchesAreCommitted)
{
    BatchFixture f;
    {
        const ChangeStore::Batches batches(f.store);
        for (int i = 0; i < kBatch - 1; ++i)
            f.Confirm(i);
        EXPECT_EQ(f.Committed(), 0);
        f.Confirm(kBatch - 1);
        EXPECT_EQ(f.Committed(), kBatch);
        for (int i = kBatch; i < kBatch + 5; ++i)
            f.Confirm(i);
        EXPECT_EQ(f.Committed(), kBatch);
        // Lookups inside the batch see its rows.
        EXPECT_EQ(f.store.HasChanged(f.File(kBatch + 4)).Value().result, ChangeCheck::Changed);
    }
    // The end of the batches commits the rest.
    EXPECT_EQ(f.Committed(), kBatch + 5);
}

// Forgetting a recorded file before its upload is committed at once, together with the
// batch before it; forgetting a file the store does not hold needs no commit.
TEST(ConfirmationBatch, ForgettingARecordedFileCommitsAtOnce)
{
    BatchFixture f;
    f.Confirm(100); // committed on its own, outside batches
    ASSERT_EQ(f.Committed(), 1);
    const ChangeStore::Batches batches(f.store);
    f.Confirm(1);
    f.Confirm(2);
    ASSERT_TRUE(f.store.ForgetBeforeUpload(f.File(3)).Ok()); // never recorded
    EXPECT_EQ(f.Committed(), 1);
    ASSERT_TRUE(f.store.ForgetBeforeUpload(f.File(100)).Ok());
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM page WHERE file LIKE '%f100.htm'"),
              std::vector<QByteArray>{"0"});
    EXPECT_EQ(f.Committed(), 2);
    // A row confirmed in the batch and forgotten again in it goes at once too.
    f.Confirm(4);
    ASSERT_TRUE(f.store.ForgetBeforeUpload(f.File(4)).Ok());
    EXPECT_EQ(f.Committed(), 2);
    EXPECT_EQ(f.store.HasChanged(f.File(4)).Value().result, ChangeCheck::Changed);
}

// A batch that fills slowly is committed within a second of its first row, while the run
// waits; any other write to the store commits it first.
TEST(ConfirmationBatch, ABatchIsCommittedWithinASecondAndBeforeOtherWrites)
{
    BatchFixture f;
    const ChangeStore::Batches batches(f.store);
    QElapsedTimer clock;
    clock.start();
    f.Confirm(1);
    EXPECT_TRUE(WaitUntil([&] { return f.Committed() == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 900);

    f.Confirm(2);
    EXPECT_EQ(f.Committed(), 1);
    ASSERT_TRUE(f.store.SetPageUnpublished(true).Ok());
    EXPECT_EQ(f.Committed(), 2);
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT count(*) FROM flags"), std::vector<QByteArray>{"1"});
}
