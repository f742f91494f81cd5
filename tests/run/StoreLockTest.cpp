// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/StoreLock.h"
#include "AppFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

TEST(StoreLock, OneRunAtATimeUntilTheLockIsGone)
{
    QTemporaryDir dir;
    const QString store = dir.filePath("tolvane.mdb");
    std::optional<Outcome<StoreLock>> held(StoreLock::Take(store));
    ASSERT_TRUE(held->Ok()) << held->Reason().toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("tolvane.mdb.lock")).isFile());

    // A second open of the same lock file, as a second run in this process would make.
    const Outcome<StoreLock> second = StoreLock::Take(store);
    EXPECT_FALSE(second.Ok());
    EXPECT_EQ(second.Reason(), "Another Tolvane run is using " + store);

    held.reset();
    EXPECT_TRUE(StoreLock::Take(store).Ok());
    // The lock file stays, so that every run locks the same file.
    EXPECT_TRUE(QFileInfo(dir.filePath("tolvane.mdb.lock")).isFile());
}

TEST(StoreLock, HeldByAnotherProcess)
{
    QTemporaryDir dir;
    const QString store = dir.filePath("tolvane.mdb");
    // util-linux flock(1) holds the lock for as long as its command runs.
    QProcess holder;
    holder.start("flock", {"--exclusive", StoreLock::LockFilePath(store), "cat"});
    ASSERT_TRUE(holder.waitForStarted(10000)) << holder.errorString().toStdString();
    for (int i = 0; i < 500 && StoreLock::Take(store).Ok(); ++i)
        QThread::msleep(10); // until flock has taken it
    const Outcome<StoreLock> taken = StoreLock::Take(store);
    EXPECT_EQ(taken.Reason(), "Another Tolvane run is using " + store);

    holder.closeWriteChannel(); // cat ends, and with it the other process's lock
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_TRUE(StoreLock::Take(store).Ok());
}

TEST(StoreLock, LockFileThatCannotBeMade)
{
    QTemporaryDir dir;
    const QString store = dir.filePath("gone/tolvane.mdb");
    const Outcome<StoreLock> taken = StoreLock::Take(store);
    EXPECT_FALSE(taken.Ok());
    EXPECT_EQ(taken.Reason(),
              "Cannot lock the store " + store + ": " + store + ".lock: No such file or directory");
}
