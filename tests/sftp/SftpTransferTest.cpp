// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "RunTool.h"
#include "SftpServerFixture.h"
#include "TraceCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives SftpClient against a real sshd and checks the outcome in the server's own file tree, not
// only in the client's answers. SetUp logs in before each test; the test then writes local files,
// uploads, renames, lists or deletes, and reads the result through ServerFile or server.Path. Each
// test begins with SSHD_REQUIRED, because SetUp leaves the client unconnected when no server runs.
// Several tests disturb the server from inside the upload's progress callback, which is how they
// strike while data is under way. RandomBytes gives the same bytes for the same seed, so a failure
// can be repeated.
QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Makes missing parent directories and empties an existing file first. The result of mkpath is not
// looked at, since the open fails without the directory. The file is flushed and closed on return,
// before a test uploads or reads it.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class SftpTransferTest : public SftpServerTest {
protected:
    // As a member of the derived class it is destroyed before the server and the scratch directory
    // of the base.
    SftpClient client;

    void SetUp() override
    {
        // No failure here: the SSHD_REQUIRED at the head of each test deals with a missing server.
        // A failed login, by contrast, is a fatal failure in SetUp, after which GoogleTest does
        // not run the test body.
        if (!server.IsRunning())
            return;
        const Outcome<> connected = client.Connect(PasswordLogin());
        ASSERT_TRUE(connected) << connected.Reason().toStdString();
    }
    QString Local(const QString& relative) const { return scratch.filePath("local/" + relative); }
};

} // namespace

TEST_F(SftpTransferTest, SiteOf300FilesInNestedDirectoriesArrivesByteForByte)
{
    SSHD_REQUIRED(server);
    // Sizes around the write size, so that whole, split and short last writes all occur.
    const qsizetype sizes[] = {0, 1, 100, 4095, 65535, 65536, 65537, 131072 + 7, 300000};
    // Kept in the order of making, parents first, because MakeDirectory refuses a directory whose
    // parent is missing.
    QStringList dirs{"site"};
    QStringList files;
    for (int i = 0; i < 300; ++i) {
        // Every third file goes into site itself, which gives the 100 files counted at the end.
        // The others spread out: 1 goes to site/d1/sub1, 8 to site/d1/sub0.
        const QString dir = i % 3 == 0 ? QStringLiteral("site")
                                       : QStringLiteral("site/d%1/sub%2").arg(i % 7).arg(i % 2);
        if (!dirs.contains(dir)) {
            // For site/d1/sub1 this section is site/d1, which has to be in the list before the
            // deeper directory. It is added once, though both sub0 and sub1 lead to it.
            if (!dirs.contains(dir.section('/', 0, 1)))
                dirs << dir.section('/', 0, 1);
            dirs << dir;
        }
        const QString file = QStringLiteral("%1/page %2.html").arg(dir).arg(i);
        ASSERT_TRUE(WriteFile(Local(file), RandomBytes(sizes[i % std::size(sizes)], quint32(i))));
        files << file;
    }
    for (const QString& dir : dirs)
        ASSERT_TRUE(client.MakeDirectory(dir)) << dir.toStdString();
    for (const QString& file : files) {
        // Starting at -1 makes the empty files count too: their last confirmed value must be 0, so
        // the callback has to be called at least once even when there is nothing to send.
        int64_t lastConfirmed = -1;
        int64_t total = -1;
        const Outcome<> sent =
            client.UploadFile(Local(file), file, [&](int64_t confirmed, int64_t size) {
                EXPECT_GE(confirmed, lastConfirmed);
                lastConfirmed = confirmed;
                total = size;
            });
        ASSERT_TRUE(sent) << sent.Reason().toStdString();
        EXPECT_EQ(lastConfirmed, QFileInfo(Local(file)).size()) << file.toStdString();
        EXPECT_EQ(total, lastConfirmed);
    }
    // A second pass after all the uploads, so a file spoiled by a later upload is found as well.
    for (const QString& file : files) {
        QFile local(Local(file));
        ASSERT_TRUE(local.open(QIODevice::ReadOnly));
        ASSERT_EQ(ServerFile(file), local.readAll()) << file.toStdString();
    }
    EXPECT_EQ(QDir(server.Path("site")).entryList(QDir::Files).size(), 100);
}

TEST_F(SftpTransferTest, UploadReplacesAnOlderLongerFile)
{
    SSHD_REQUIRED(server);
    // The first upload leaves 200000 bytes and the second sends 8; without truncation on opening,
    // the old tail would follow the new text.
    ASSERT_TRUE(WriteFile(Local("long"), RandomBytes(200000, 1)));
    ASSERT_TRUE(WriteFile(Local("short"), "new text"));
    ASSERT_TRUE(client.UploadFile(Local("long"), "page.html"));
    ASSERT_TRUE(client.UploadFile(Local("short"), "page.html"));
    EXPECT_EQ(ServerFile("page.html"), "new text");
}

TEST_F(SftpTransferTest, RenameDeleteAndRemoveDoWhatTheySayOrGiveTheServersWords)
{
    SSHD_REQUIRED(server);
    ASSERT_TRUE(WriteFile(Local("a"), "new"));
    ASSERT_TRUE(WriteFile(Local("b"), "old"));
    ASSERT_TRUE(client.UploadFile(Local("a"), "a.tmp"));
    ASSERT_TRUE(client.UploadFile(Local("b"), "a.html"));
    // Over an existing file: plain v3 RENAME would refuse here.
    const Outcome<> renamed = client.Rename("a.tmp", "a.html");
    ASSERT_TRUE(renamed) << renamed.Reason().toStdString();
    EXPECT_EQ(ServerFile("a.html"), "new");
    EXPECT_FALSE(QFile::exists(server.Path("a.tmp")));

    ASSERT_TRUE(client.MakeDirectory("dir"));
    // This file makes the directory non-empty, which the refused RemoveDirectory below depends on.
    ASSERT_TRUE(client.UploadFile(Local("a"), "dir/inside"));
    const struct {
        const char* name;
        // Held as a function so that each operation runs in the loop, under its own trace, and not
        // while the table is built.
        std::function<Outcome<>()> operation;
        const char* says;
    } refusals[] = {
        {"mkdir-existing", [&] { return client.MakeDirectory("dir"); },
         "MKDIR dir: Failure (SFTP status 4"},
        {"mkdir-below-missing", [&] { return client.MakeDirectory("nowhere/dir"); },
         "MKDIR nowhere/dir: No such file (SFTP status 2"},
        {"delete-missing", [&] { return client.DeleteFile("absent"); },
         "REMOVE absent: No such file"},
        {"rmdir-not-empty", [&] { return client.RemoveDirectory("dir"); }, "RMDIR dir: Failure"},
        {"rename-missing", [&] { return client.Rename("absent", "x"); },
         "RENAME absent x: No such file"},
        {"upload-below-missing", [&] { return client.UploadFile(Local("a"), "nowhere/x"); },
         "cannot open it: No such file"},
        {"nul-in-path", [&] { return client.DeleteFile(QString("a") + QChar(0) + "b"); }, "NUL"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        const Outcome<> done = r.operation();
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.Reason().contains(r.says)) << done.Reason().toStdString();
        EXPECT_TRUE(client.IsConnected()) << "a refused operation ends only itself";
    }
    // The file has to go first: the same RemoveDirectory was refused while it was there.
    EXPECT_TRUE(client.DeleteFile("dir/inside"));
    EXPECT_TRUE(client.RemoveDirectory("dir"));
    EXPECT_FALSE(QFileInfo::exists(server.Path("dir")));
    EXPECT_TRUE(client.DeleteFile("a.html"));
    EXPECT_FALSE(QFile::exists(server.Path("a.html")));
}

TEST_F(SftpTransferTest, OnlyRegularLocalFilesAreSent)
{
    SSHD_REQUIRED(server);
    ASSERT_TRUE(WriteFile(Local("real"), "secret"));
    // The link leads to a regular file that could be sent, so the refusal must come from the link
    // itself and not from its target.
    ASSERT_EQ(::symlink(QFile::encodeName(Local("real")).constData(),
                        QFile::encodeName(Local("link")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(Local("fifo")).constData(), 0600), 0);
    const struct {
        const char* name;
        QString local;
        const char* says;
    } cases[] = {
        {"symbolic-link", Local("link"), "it is a symbolic link"},
        // Opened without blocking, so the missing writer cannot hang the upload.
        {"fifo", Local("fifo"), "not a regular file"},
        {"directory", scratch.filePath("local"), "not a regular file"},
        {"missing", Local("absent"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<> sent = client.UploadFile(c.local, "out");
        ASSERT_FALSE(sent);
        EXPECT_TRUE(sent.Reason().contains(c.says)) << sent.Reason().toStdString();
        EXPECT_FALSE(QFile::exists(server.Path("out"))) << "nothing reaches the server";
    }
}

TEST_F(SftpTransferTest, FullDiskFailsOnlyItsFile)
{
    SSHD_REQUIRED(server);
    // A 1 MiB file system mounted as one directory of the served tree.
    const QString small = server.Path("small");
    ASSERT_TRUE(QDir().mkpath(small));
    // The mount is given to the account that sshd logs in, as mode 0755 lets only the owner write.
    // Otherwise the upload would fail for want of permission and not for want of space.
    const passwd* account = ::getpwnam(server.User().toUtf8().constData());
    ASSERT_NE(account, nullptr);
    const ToolRun mounted = RunTool("/bin/mount", {"-t", "tmpfs", "-o",
                                                   QStringLiteral("size=1m,mode=0755,uid=%1,gid=%2")
                                                       .arg(account->pw_uid)
                                                       .arg(account->pw_gid),
                                                   "tolvane-full", small});
    // Mounting needs privileges that a test machine may not grant, so a refused mount skips the
    // test.
    if (!mounted.ok)
        GTEST_SKIP() << "cannot mount a small tmpfs here: "
                     << mounted.Describe("mount").toStdString();
    // Unmounts on every way out from here on, also when an ASSERT returns early. It is made only
    // after the mount has succeeded, and as a local it runs before the fixture removes its
    // members. The -l detaches the file system even while a process still holds a file in it.
    struct Unmount {
        QString path;
        ~Unmount() { RunTool("/bin/umount", {"-l", path}); }
    } unmount{small};

    ASSERT_TRUE(WriteFile(Local("big"), RandomBytes(3 * 1024 * 1024, 7)));
    ASSERT_TRUE(WriteFile(Local("fits"), RandomBytes(1000, 8)));
    const Outcome<> big = client.UploadFile(Local("big"), "small/big");
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.Reason().contains("UPLOAD " + Local("big") + " to small/big: writing at byte"))
        << big.Reason().toStdString();
    EXPECT_TRUE(big.Reason().contains("SFTP status 4")) << big.Reason().toStdString();
    EXPECT_TRUE(client.IsConnected());
    // The session goes on: the next file, outside and inside the full directory, arrives.
    ASSERT_TRUE(client.UploadFile(Local("fits"), "fits"));
    EXPECT_EQ(ServerFile("fits").size(), 1000);
    // The failed upload leaves its partial file behind, and that has to go before the small file
    // system has room again.
    ASSERT_TRUE(client.DeleteFile("small/big"));
    const Outcome<> again = client.UploadFile(Local("fits"), "small/fits");
    ASSERT_TRUE(again) << again.Reason().toStdString();
    EXPECT_EQ(ServerFile("small/fits").size(), 1000);
}

TEST_F(SftpTransferTest, ServerKilledHalfWayFailsTheUploadAndTheSession)
{
    SSHD_REQUIRED(server);
    // 16 MiB, so that much is still unsent when the first confirmed bytes trigger the kill.
    ASSERT_TRUE(WriteFile(Local("big"), RandomBytes(16 * 1024 * 1024, 9)));
    bool killed = false;
    const Outcome<> sent = client.UploadFile(Local("big"), "big", [&](int64_t confirmed, int64_t) {
        if (!killed && confirmed > 0) {
            killed = true;
            server.Kill();
        }
    });
    ASSERT_TRUE(killed) << "the upload never got under way";
    ASSERT_FALSE(sent);
    // The loss can show itself as a failed connection or as an ended session, so either wording is
    // accepted.
    EXPECT_TRUE(sent.Reason().contains(
                    QStringLiteral("the connection to [127.0.0.1]:%1 failed").arg(server.Port())) ||
                sent.Reason().contains("ended the SFTP session"))
        << sent.Reason().toStdString();
    EXPECT_FALSE(client.IsConnected());
    // The client does not log in again by itself; later operations are refused until the caller
    // connects.
    const Outcome<> after = client.MakeDirectory("late");
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.Reason().contains("not connected")) << after.Reason().toStdString();
}

TEST_F(SftpTransferTest, SilentServerEndsTheUploadAfterTheStallTime)
{
    SSHD_REQUIRED(server);
    // The second value is in milliseconds: 1500 is the 1.5 s looked for in the reason below. It is
    // set on a session that is already open, since SetUp has logged in.
    client.SetTimeouts({30, 1500});
    ASSERT_TRUE(WriteFile(Local("big"), RandomBytes(16 * 1024 * 1024, 10)));
    bool frozen = false;
    QElapsedTimer sinceFrozen;
    // The clock starts at the freeze, in the callback for the first confirmed bytes, so the time
    // spent before it does not count.
    const Outcome<> sent = client.UploadFile(Local("big"), "big", [&](int64_t confirmed, int64_t) {
        if (!frozen && confirmed > 0) {
            frozen = true;
            server.Freeze();
            sinceFrozen.start();
        }
    });
    ASSERT_TRUE(frozen);
    // The time-out set after the login binds libssh's own waits too, not only the default
    // 60 s it was opened with (a margin far above 2 s for a busy machine).
    EXPECT_LT(sinceFrozen.elapsed(), 30000);
    ASSERT_FALSE(sent);
    // A reply that does not come after 1.5 s, or room to write that does not come within
    // libssh's whole-second time-out.
    EXPECT_TRUE(sent.Reason().contains(
        QRegularExpression("(no reply from|took no data for) .*(1\\.5|2) s$")))
        << sent.Reason().toStdString();
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(SftpTransferTest, TraceShowsEachOperationAndItsStatus)
{
    SSHD_REQUIRED(server);
    // Made after the login of SetUp, and before the operations whose lines are looked for.
    TraceCapture trace("tolvane.sftp.debug=true", "tolvane.sftp");
    ASSERT_TRUE(WriteFile(Local("f"), "abc"));
    ASSERT_TRUE(client.MakeDirectory("t"));
    ASSERT_FALSE(client.MakeDirectory("t"));
    ASSERT_TRUE(client.UploadFile(Local("f"), "t/f"));
    const QString traced = trace.lines.join('\n');
    EXPECT_TRUE(traced.contains("MKDIR t - Success (SFTP status 0, ok)")) << traced.toStdString();
    EXPECT_TRUE(traced.contains("MKDIR t - Failure (SFTP status 4, failure)"))
        << traced.toStdString();
    EXPECT_TRUE(traced.contains("UPLOAD " + Local("f") + " to t/f - 3 bytes confirmed"))
        << traced.toStdString();
}

TEST_F(SftpTransferTest, AnUploadGoesOnFromTheBytesTheServerHolds)
{
    SSHD_REQUIRED(server);
    const QByteArray whole = RandomBytes(3 * 1024 * 1024, 9);
    ASSERT_TRUE(WriteFile(Local("big.bin"), whole));
    // What an upload cut at about a third left behind.
    ASSERT_TRUE(WriteFile(Local("part"), whole.left(1000000)));
    ASSERT_TRUE(client.UploadFile(Local("part"), ".big.bin.tolvane-abcd"));
    // Both calls below read through this file's descriptor, which the QFile owns, so it must stay
    // open until the second has returned.
    QFile local(Local("big.bin"));
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    int64_t firstConfirmed = -1;
    // 1000000 is no multiple of 65536, so the upload goes on from the middle of a block. Only the
    // first progress value is kept, as later ones would hide where it started.
    const Outcome<> sent =
        client.ContinueOpenedFile(local.handle(), Local("big.bin"), ".big.bin.tolvane-abcd",
                                  1000000, [&](int64_t confirmed, int64_t) {
                                      if (firstConfirmed < 0)
                                          firstConfirmed = confirmed;
                                  });
    ASSERT_TRUE(sent) << sent.Reason().toStdString();
    EXPECT_EQ(firstConfirmed, 1000000); // the progress starts where the server's copy ended
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 3 MiB of bytes twice.
    EXPECT_TRUE(ServerFile(".big.bin.tolvane-abcd") == whole);

    // A temporary that is not there is not made: the upload fails and the caller sends whole.
    const Outcome<> missing =
        client.ContinueOpenedFile(local.handle(), Local("big.bin"), ".big.bin.tolvane-gone", 10);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(QFileInfo::exists(server.Path(".big.bin.tolvane-gone")));
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(SftpTransferTest, ADirectoryOfManyEntriesIsListedWholeAndStatTellsAMissingFile)
{
    SSHD_REQUIRED(server);
    // More names than one READDIR answer holds (OpenSSH sends at most 100).
    for (int i = 0; i < 250; ++i)
        ASSERT_TRUE(
            WriteFile(server.Path(QStringLiteral("many/f%1.html").arg(i)), QByteArray(i, 'x')));
    QDir().mkpath(server.Path("many/sub"));
    // The names were written straight into the server's tree, so the listing does not depend on
    // uploads. File number i holds i bytes, f0.html none.
    const Outcome<QList<sftp::NameEntry>> entries = client.ListDirectory("many");
    ASSERT_TRUE(entries) << entries.Reason().toStdString();
    int files = 0;
    for (const sftp::NameEntry& entry : *entries) {
        ASSERT_NE(entry.name, ".");
        ASSERT_NE(entry.name, "..");
        if (entry.name == "sub") {
            EXPECT_FALSE(entry.attributes.IsRegularFile());
            continue;
        }
        ++files;
        EXPECT_TRUE(entry.attributes.IsRegularFile());
        ASSERT_TRUE(entry.attributes.size.has_value());
        // The size gives the number back: an entry of 7 bytes must be f7.html. Attributes paired
        // with the wrong name would fail here, even if every name had arrived.
        EXPECT_EQ(QStringLiteral("f%1.html").arg(*entry.attributes.size),
                  QString::fromUtf8(entry.name));
    }
    EXPECT_EQ(files, 250);
    EXPECT_EQ(entries->size(), 251);

    // Two layers: the Outcome tells whether the server could be asked, the optional inside whether
    // the file exists. A missing file is therefore a successful answer with nothing in it.
    const Outcome<std::optional<sftp::Attributes>> there = client.Stat("many/f7.html");
    ASSERT_TRUE(there) << there.Reason().toStdString();
    ASSERT_TRUE(there->has_value());
    EXPECT_EQ((*there)->size, std::optional<uint64_t>(7));
    const Outcome<std::optional<sftp::Attributes>> absent = client.Stat("many/none.html");
    ASSERT_TRUE(absent) << absent.Reason().toStdString();
    EXPECT_FALSE(absent->has_value());
    // Unlike Stat, listing a missing directory is a failure, so it cannot be taken for an empty
    // one.
    const Outcome<QList<sftp::NameEntry>> noDirectory = client.ListDirectory("nowhere");
    EXPECT_FALSE(noDirectory);
    EXPECT_TRUE(noDirectory.Reason().contains("no such file"))
        << noDirectory.Reason().toStdString();
    EXPECT_TRUE(client.IsConnected());
}
