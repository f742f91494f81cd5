// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/ChangeStore.h"
#include "AppFixture.h"
#include "RecordingView.h"
#include "SqlFile.h"
#include "Unprivileged.h"
#include "base/DateTimeText.h"
#include "base/EventWait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <clocale>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the SQLite store that remembers when files were last uploaded and so decides which have
// changed. A typical test opens the store, has it judge a file with HasChanged, records the
// outcome, and alters time or content to see the answer turn. What was written is read back
// through Sql, a connection of its own to the same file, so only committed rows count. The fixture
// brings store, dialogs and log together but does not open the store itself: CheckSource must come
// first. It also switches the process-wide time locale to C, since the stored time texts depend on
// it.
struct StoreFixture : AppFixture {
    RecordingView view;
    QStringList& log = view.lines;
    ChangeStore store{app->paths.StorePath()};
    // A copy, because the text setlocale returns may be overwritten by the next call to it. The
    // destructor puts it back; with two fixtures alive, the inner one saves and restores "C" and
    // the outer one the real locale.
    std::string savedTimeLocale;

    explicit StoreFixture(const QString& baseName = "tolvane") : AppFixture({}, baseName)
    {
        app->SetView(&view);
        // The time texts below are written in the C locale's short date and long time.
        savedTimeLocale = std::setlocale(LC_TIME, nullptr);
        std::setlocale(LC_TIME, "C");
    }
    ~StoreFixture() { std::setlocale(LC_TIME, savedTimeLocale.c_str()); }

    bool CheckSource() { return store.CreateAndOpen(dialogs); }
    // Holds the default base name, so it is right only for a fixture made without another; the
    // test with "other" builds its path by hand.
    QString StoreFile() const { return ProgramDir() + "/tolvane.mdb"; }
    QString Site(const QString& relative) const { return Path("site/" + relative); }

    // Records the file as the update run does after a confirmed upload.
    void Record(const QString& path)
    {
        // The time text goes from the check into the row unaltered, as the row must name the time
        // that was judged. HasChanged has to say Changed, so recording a file again without a new
        // time fails here. A failed ASSERT leaves only this helper; the test itself goes on.
        const Outcome<ChangeCheck> check = store.HasChanged(path);
        ASSERT_TRUE(check.Ok()) << path.toStdString() << check.Reason().toStdString();
        ASSERT_EQ(check->result, ChangeCheck::Changed) << path.toStdString();
        const Outcome<> recorded = store.RecordChange(path, check->timeText);
        ASSERT_TRUE(recorded.Ok()) << recorded.Reason().toStdString();
    }
};

// What HasChanged said, in one word a table can name.
enum class Seen { Unchanged, Changed, Failed };
Seen SeenBy(const Outcome<ChangeCheck>& check)
{
    if (!check)
        return Seen::Failed;
    return check->result == ChangeCheck::Changed ? Seen::Changed : Seen::Unchanged;
}

void SetModified(const QString& path, std::time_t seconds, long nanoseconds = 0)
{
    // The first is the access time and the second the modification time, which is the one the
    // store judges.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0)
        << path.toStdString();
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Leaves it to the C library whether summer time applies. The fields are local time, as are
    // the texts the store writes, so the expected texts do not depend on the machine's time zone.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

QStringList DirectoryEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

} // namespace

TEST(ChangeStore, CheckSourceCreatesTheStoreWithItsSchema)
{
    StoreFixture f;
    ASSERT_FALSE(QFile::exists(f.StoreFile()));
    ASSERT_TRUE(f.CheckSource());
    EXPECT_TRUE(f.store.IsOpen());
    EXPECT_EQ(f.store.StorePath(), f.StoreFile());
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
    EXPECT_TRUE(f.log.isEmpty());

    Sql sql(f.StoreFile());
    // The declared types are compared as text. SQLite does not enforce the lengths in them, so
    // paths longer than 255 characters fit, which KeysAreTheExactPath relies on.
    EXPECT_EQ(sql.Rows("SELECT cid, name, type FROM pragma_table_info('page') ORDER BY cid"),
              (std::vector<QByteArray>{"0|file|TEXT(255)", "1|date|TEXT(50)"}));
    EXPECT_EQ(sql.Rows("SELECT name, \"unique\" FROM pragma_index_list('page')"),
              std::vector<QByteArray>{"file|1"});
    EXPECT_EQ(sql.Rows("SELECT name FROM pragma_index_info('file')"),
              std::vector<QByteArray>{"file"});
    // Write-ahead mode keeps files with -wal and -shm beside an open store. That is what the loop
    // below allows for: tolvane.mdb has 11 characters, and 4 more make 15.
    EXPECT_EQ(sql.Rows("PRAGMA journal_mode"), std::vector<QByteArray>{"wal"});
    EXPECT_EQ(sql.Count(), 0);
    // Nothing is left of the private file the store was built in.
    for (const QString& name : DirectoryEntries(f.ProgramDir()))
        EXPECT_TRUE(name.startsWith("tolvane.mdb") && name.size() <= 15) << name.toStdString();

    // The store is named after the program.
    StoreFixture other("other");
    ASSERT_TRUE(other.CheckSource());
    EXPECT_TRUE(QFile::exists(other.ProgramDir() + "/other.mdb"));
}

TEST(ChangeStore, HasChangedDecides)
{
    const std::time_t t = LocalTime(2024, 3, 5, 14, 30, 0);
    const std::time_t midnight = LocalTime(2024, 3, 6, 0, 0, 0);
    const struct {
        const char* name;
        bool recorded;
        // Without a recorded row, before is not used. Whole seconds are compared, not the distance
        // between times: 0.1 and 0.9 of the same second are Unchanged, while 0.9 and the start of
        // the next second are Changed though only 0.1 apart. A time moved back 30 days is Changed
        // as well.
        timespec before, now;
        Seen result;
    } cases[] = {
        {"new", false, {}, {t, 0}, Seen::Changed},
        {"unchanged", true, {t, 0}, {t, 0}, Seen::Unchanged},
        {"changed-forward", true, {t, 0}, {t + 3600, 0}, Seen::Changed},
        {"moved-backwards", true, {t, 0}, {t - 86400 * 30, 0}, Seen::Changed},
        {"same-second", true, {t, 100000000}, {t, 900000000}, Seen::Unchanged},
        {"next-second", true, {t, 900000000}, {t + 1, 0}, Seen::Changed},
        {"midnight-new", false, {}, {midnight, 0}, Seen::Changed},
        {"midnight-unchanged", true, {midnight, 0}, {midnight, 0}, Seen::Unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        ASSERT_TRUE(f.CheckSource());
        const QString file = f.Site("a.htm");
        WriteFile(file, "x");
        if (c.recorded) {
            SetModified(file, c.before.tv_sec, c.before.tv_nsec);
            // Recording reads the file's time, so the old time must be set before it and the new
            // one after it.
            f.Record(file);
        }
        SetModified(file, c.now.tv_sec, c.now.tv_nsec);
        Sql sql(f.StoreFile());
        const QByteArray rowBefore = sql.DateOf(file);

        const Outcome<ChangeCheck> check = f.store.HasChanged(file);
        EXPECT_EQ(SeenBy(check), c.result) << c.name;
        EXPECT_TRUE(check.Reason().isEmpty()) << c.name;
        // Deciding writes nothing.
        EXPECT_EQ(sql.DateOf(file), rowBefore) << c.name;
        if (c.result == Seen::Changed && check) {
            EXPECT_EQ(check->timeText, DateTimeText::General(c.now.tv_sec)) << c.name;
        }
    }
}

TEST(ChangeStore, TimeTextIsTheGeneralDateTime)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const QString file = f.Site("a.htm");
    WriteFile(file, "x");
    SetModified(file, LocalTime(2024, 3, 5, 14, 30, 7));
    const auto timeText = [&] {
        const Outcome<ChangeCheck> check = f.store.HasChanged(file);
        return check ? check->timeText : "failed: " + check.Reason();
    };
    EXPECT_EQ(timeText(), "03/05/24 14:30:07");
    SetModified(file, LocalTime(2024, 3, 6, 0, 0, 0));
    EXPECT_EQ(timeText(), "03/06/24"); // the date alone at midnight
}

TEST(ChangeStore, RecordChangeKeepsOneRowPerFileCommittedAtOnce)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const QString file = f.Site("a.htm");
    WriteFile(file, "x");
    const std::time_t t = LocalTime(2024, 3, 5, 14, 30, 0);
    SetModified(file, t);
    f.Record(file);

    Sql sql(f.StoreFile()); // sees only committed rows
    EXPECT_EQ(sql.Count(), 1);
    EXPECT_EQ(sql.DateOf(file), "03/05/24 14:30:00");

    // The older time is recorded just like a newer one, and it replaces the row: the count stays 1
    // while the text goes from 14:30 to 13:30.
    SetModified(file, t - 3600); // an older copy put back
    f.Record(file);
    EXPECT_EQ(sql.Count(), 1);
    EXPECT_EQ(sql.DateOf(file), "03/05/24 13:30:00");
    EXPECT_EQ(SeenBy(f.store.HasChanged(file)), Seen::Unchanged);
}

TEST(ChangeStore, LookupsHoldNothingOnceTheProgramWaits)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const QString file = f.Site("a.htm");
    WriteFile(file, "x");
    const Outcome<ChangeCheck> first = f.store.HasChanged(file);
    ASSERT_EQ(SeenBy(first), Seen::Changed);

    // Gives the event loop a turn, as the program does when it waits. The first lookup may hold a
    // read until then; afterwards the store must have let go, or the checkpoint below would be
    // blocked and the next lookup could still answer from the old state.
    DispatchEvents();
    Sql other(f.StoreFile());
    other.Insert(file, first->timeText.toUtf8()); // another program records the file
    // A truncating checkpoint is not blocked (first column 0) when no reader holds an old state.
    EXPECT_EQ(other.Rows("PRAGMA wal_checkpoint(TRUNCATE)").front().left(2), QByteArray("0|"));
    EXPECT_EQ(SeenBy(f.store.HasChanged(file)), Seen::Unchanged);
}

TEST(ChangeStore, StoredTextIsReadUnderThePresentFormat)
{
    const std::time_t t = LocalTime(2024, 1, 2, 3, 4, 5);
    const struct {
        const char* name;
        // The text is read as a time before it is compared, so 1/2/24 3:4:5 equals 01/02/24
        // 03:04:05. A text that gives no time is no error: the file simply counts as Changed.
        const char* stored;
        Seen result;
    } cases[] = {
        {"same-moment-other-form", "1/2/24 3:4:5", Seen::Unchanged},
        {"present-form", "01/02/24 03:04:05", Seen::Unchanged},
        {"other-moment", "01/02/24 03:04:06", Seen::Changed},
        {"no-date-at-all", "yesterday", Seen::Changed},
        {"empty", "", Seen::Changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        ASSERT_TRUE(f.CheckSource());
        const QString file = f.Site("a.htm");
        WriteFile(file, "x");
        SetModified(file, t);
        Sql(f.StoreFile()).Insert(file, c.stored);
        const Outcome<ChangeCheck> check = f.store.HasChanged(file);
        EXPECT_EQ(SeenBy(check), c.result) << c.name;
        if (SeenBy(check) == Seen::Changed) {
            EXPECT_EQ(check->timeText, "01/02/24 03:04:05") << c.name;
        }
    }
}

TEST(ChangeStore, KeysAreTheExactPath)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    // Three names of 100 letters and two slashes make 302 characters, past the 255 in the column's
    // type, while no single name goes beyond the usual limit for a file name. The assertion on the
    // size below guards this.
    const QString longDir = QString(100, 'd') + "/" + QString(100, 'e') + "/" + QString(100, 'f');
    const QStringList files = {
        f.Site("a.htm"),
        f.Site("A.htm"), // differs only in case: another file, another row
        f.Site("with blank.htm"),
        f.Site("it's.htm"),
        f.Site("it''s.htm"),
        f.Site("quote\".htm"),
        f.Site("x'); DROP TABLE page; --.htm"),
        f.Site("ü.htm"),
        f.Site(QString::fromUtf8("u\xcc\x88.htm")), // the same letter, decomposed: other bytes
        f.Site("日本.htm"),
        f.Site(QString::fromUtf8("a\xef\xbf\xbd.htm")),
        f.Site(longDir + "/long.htm"),
    };
    ASSERT_GT(files.last().size(), 255);
    const std::time_t t = LocalTime(2024, 3, 5, 14, 30, 0);
    for (int i = 0; i < files.size(); ++i) {
        WriteFile(files[i], "x");
        // One second apart, so that a row written under another file's key shows by its date.
        SetModified(files[i], t + i);
    }
    // Records them all before any row is compared, so that two paths taken for the same key would
    // be caught by an overwritten date.
    for (const QString& file : files)
        f.Record(file);

    Sql sql(f.StoreFile());
    std::set<QByteArray> keys, expected;
    for (const QByteArray& key : sql.Rows("SELECT file FROM page"))
        keys.insert(key);
    for (int i = 0; i < files.size(); ++i) {
        expected.insert(QFile::encodeName(files[i]));
        EXPECT_EQ(sql.DateOf(files[i]), DateTimeText::General(t + i).toUtf8()) << i;
    }
    EXPECT_EQ(keys, expected);

    for (const QString& file : files)
        EXPECT_EQ(SeenBy(f.store.HasChanged(file)), Seen::Unchanged) << file.toStdString();
    SetModified(files[0], t + 1000);
    EXPECT_EQ(SeenBy(f.store.HasChanged(files[0])), Seen::Changed);
    EXPECT_EQ(SeenBy(f.store.HasChanged(files[1])), Seen::Unchanged);
}

TEST(ChangeStore, SecondCheckSourceOpensTheStoreSilentlyAndKeepsItsRows)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const QString file = f.Site("a.htm");
    WriteFile(file, "x");
    f.Record(file);

    ASSERT_TRUE(f.CheckSource());
    EXPECT_EQ(SeenBy(f.store.HasChanged(file)), Seen::Unchanged);

    ChangeStore again(f.app->paths.StorePath()); // as after a restart
    // CreateStore on an existing file succeeds and leaves its rows alone; opening is a step of its
    // own.
    ASSERT_TRUE(again.CreateStore());
    ASSERT_TRUE(again.OpenStore());
    EXPECT_EQ(SeenBy(again.HasChanged(file)), Seen::Unchanged);
    EXPECT_EQ(Sql(f.StoreFile()).Count(), 1);
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
    EXPECT_TRUE(f.log.isEmpty());
}

TEST(ChangeStore, UnpublishedPageIsRememberedBesidePageAndOldStoresOpen)
{
    for (const bool oldStore : {false, true}) {
        SCOPED_TRACE(oldStore ? "store-made-before-the-flag" : "new-store");
        StoreFixture f;
        const QString file = f.Site("a.htm");
        WriteFile(file, "x");
        if (oldStore) {
            // The old store is made before CheckSource runs, or that would find nothing and create
            // a new one with the flag's table.
            Sql(f.StoreFile())
                .Exec("CREATE TABLE page (file TEXT(255), date TEXT(50));"
                      "CREATE UNIQUE INDEX \"file\" ON page (file)");
            Sql(f.StoreFile()).Insert(file, "01/02/24 03:04:05");
            // Read alone, as a dry run reads it, an old store has no flag and gains no table.
            ChangeStore reader(f.app->paths.StorePath());
            ASSERT_TRUE(reader.OpenStoreToRead());
            const Outcome<bool> read = reader.PageUnpublished();
            ASSERT_TRUE(read.Ok()) << read.Reason().toStdString();
            EXPECT_FALSE(*read);
            EXPECT_TRUE(Sql(f.StoreFile())
                            .Rows("SELECT name FROM sqlite_schema WHERE name = 'flags'")
                            .empty());
        }
        ASSERT_TRUE(f.CheckSource());
        // Not set reads as false, not as a failure, both in a new store and in one that has just
        // gained the table.
        const Outcome<bool> fresh = f.store.PageUnpublished();
        ASSERT_TRUE(fresh.Ok()) << fresh.Reason().toStdString();
        EXPECT_FALSE(*fresh);
        ASSERT_TRUE(f.store.SetPageUnpublished(true).Ok());
        ASSERT_TRUE(f.store.SetPageUnpublished(true).Ok()); // setting it twice is setting it

        // page keeps its exact format and its rows.
        Sql sql(f.StoreFile());
        EXPECT_EQ(sql.Rows("SELECT cid, name, type FROM pragma_table_info('page') ORDER BY cid"),
                  (std::vector<QByteArray>{"0|file|TEXT(255)", "1|date|TEXT(50)"}));
        EXPECT_EQ(sql.Rows("SELECT name, \"unique\" FROM pragma_index_list('page')"),
                  std::vector<QByteArray>{"file|1"});
        EXPECT_EQ(sql.Count(), oldStore ? 1 : 0);

        // Remembered across a restart, and forgotten once cleared.
        {
            // Opened while f.store still has the file open, so the flag can only have come from
            // the file, not from memory. The clearing below is likewise read by a third store
            // object.
            ChangeStore again(f.app->paths.StorePath());
            ASSERT_TRUE(again.OpenStore());
            const Outcome<bool> set = again.PageUnpublished();
            ASSERT_TRUE(set.Ok()) << set.Reason().toStdString();
            EXPECT_TRUE(*set);
            ASSERT_TRUE(again.SetPageUnpublished(false).Ok());
        }
        ChangeStore third(f.app->paths.StorePath());
        ASSERT_TRUE(third.OpenStore());
        const Outcome<bool> cleared = third.PageUnpublished();
        ASSERT_TRUE(cleared.Ok()) << cleared.Reason().toStdString();
        EXPECT_FALSE(*cleared);
        EXPECT_EQ(Sql(f.StoreFile()).Count(), oldStore ? 1 : 0);
        EXPECT_TRUE(f.dialogs.messages.isEmpty());
    }
    StoreFixture g;
    // A store object that was not opened answers with a reason instead of false, which would look
    // like a page that is up to date.
    ChangeStore closed(g.app->paths.StorePath());
    EXPECT_EQ(closed.PageUnpublished().Reason(), "the store is not open");
    EXPECT_EQ(closed.SetPageUnpublished(true).Reason(), "the store is not open");
}

TEST(ChangeStore, UnusableStoreIsReportedAndLeftUntouched)
{
    // The start of a database file of another engine, as copied over from elsewhere.
    const QByteArray foreign =
        QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2028, '\x5a');
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
        QString reason;
    } cases[] = {
        {"another-engine", [&](const QString& p) { WriteFile(p, foreign); },
         "file is not a database"},
        {"text-file", [](const QString& p) { WriteFile(p, "not a database, just text\n"); },
         "file is not a database"},
        {"empty-file", [](const QString& p) { WriteFile(p, ""); }, "it has no table page"},
        {"no-table-page",
         [](const QString& p) { Sql(p).Exec("CREATE TABLE pages (file TEXT, date TEXT)"); },
         "it has no table page"},
        {"fields-in-other-order",
         [](const QString& p) {
             Sql(p).Exec("CREATE TABLE page (date TEXT, file TEXT);"
                         "CREATE UNIQUE INDEX file ON page (file)");
         },
         "its table page does not begin with the fields file and date"},
        {"no-unique-index",
         [](const QString& p) { Sql(p).Exec("CREATE TABLE page (file TEXT, date TEXT)"); },
         "its table page lacks the unique index file"},
        {"case-blind-index",
         [](const QString& p) {
             // The index has the right name and is unique, but would take a.htm and A.htm for one
             // key, which the exact paths of the store rule out. So the name alone is not enough;
             // the collation counts too.
             Sql(p).Exec("CREATE TABLE page (file TEXT, date TEXT);"
                         "CREATE UNIQUE INDEX file ON page (file COLLATE NOCASE)");
         },
         "its table page lacks the unique index file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        c.make(f.StoreFile());
        const QByteArray bytes = ReadFile(f.StoreFile());
        // Bytes and names are both noted, since opening a file with SQLite can alter its header or
        // leave side files next to it.
        const QStringList entries = DirectoryEntries(f.ProgramDir());

        EXPECT_FALSE(f.CheckSource()) << c.name;
        EXPECT_EQ(f.dialogs.messages,
                  QStringList{"Cannot open the store " + f.StoreFile() + ": " + c.reason})
            << c.name;
        EXPECT_EQ(f.dialogs.lastTitle, "Tolvane") << c.name;
        EXPECT_TRUE(f.log.isEmpty()) << c.name;
        EXPECT_FALSE(f.store.IsOpen()) << c.name;
        EXPECT_EQ(ReadFile(f.StoreFile()), bytes) << c.name;
        EXPECT_EQ(DirectoryEntries(f.ProgramDir()), entries) << c.name;
        // With the store closed, HasChanged fails and does not say Changed; a caller can thus tell
        // a broken store from a file that needs an upload.
        EXPECT_EQ(SeenBy(f.store.HasChanged(f.StoreFile())), Seen::Failed) << c.name;

        // Once the file is out of the way, CheckSource can be given again.
        ASSERT_TRUE(QFile::remove(f.StoreFile()));
        // The same store object is tried again, and the message count of 1 shows that the second
        // try succeeded in silence.
        EXPECT_TRUE(f.CheckSource()) << c.name;
        EXPECT_EQ(f.dialogs.messages.size(), 1) << c.name;
    }
}

TEST(ChangeStore, StoreThatCannotBeCreatedIsReported)
{
    const struct {
        const char* name;
        // spoil breaks the program directory before the first try, mend repairs it for the second,
        // which the same store object must then pass.
        std::function<void(const QString&dir)> spoil, mend;
        QString reason;
    } cases[] = {
        {"program-dir-missing", [](const QString& d) { QDir(d).removeRecursively(); },
         [](const QString& d) { QDir().mkpath(d); },
         "it cannot be created: No such file or directory"},
        {"program-dir-is-a-file",
         [](const QString& d) {
             QDir(d).removeRecursively();
             WriteFile(d, "x");
         },
         [](const QString& d) {
             QFile::remove(d);
             QDir().mkpath(d);
         },
         "it cannot be created: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        c.spoil(f.ProgramDir());
        EXPECT_FALSE(f.CheckSource()) << c.name;
        EXPECT_EQ(f.dialogs.messages,
                  QStringList{"Cannot open the store " + f.StoreFile() + ": " + c.reason})
            << c.name;
        EXPECT_TRUE(f.log.isEmpty()) << c.name;

        c.mend(f.ProgramDir());
        EXPECT_TRUE(f.CheckSource()) << c.name;
        EXPECT_EQ(f.dialogs.messages.size(), 1) << c.name;
    }
}

TEST(ChangeStore, ProgramDirectoryWithoutWritePermission)
{
    StoreFixture f;
    ::chmod(QFile::encodeName(f.root.path()).constData(), 0755);
    const QByteArray dir = QFile::encodeName(f.ProgramDir());
    // Readable and searchable but not writable. Root is not held by these bits, so the check below
    // runs as Unprivileged, and the 0755 on the temporary root lets that user reach the directory
    // at all.
    ASSERT_EQ(::chmod(dir.constData(), 0555), 0);
    {
        Unprivileged user;
        ASSERT_TRUE(user.Effective());
        EXPECT_FALSE(f.CheckSource());
    }
    EXPECT_EQ(f.dialogs.messages, QStringList{"Cannot open the store " + f.StoreFile() +
                                              ": it cannot be created: Permission denied"});
    EXPECT_TRUE(DirectoryEntries(f.ProgramDir()).isEmpty());
    EXPECT_TRUE(f.log.isEmpty());

    // Opened to everyone because the retry runs as the unprivileged user again; this time the
    // store can be created.
    ASSERT_EQ(::chmod(dir.constData(), 0777), 0);
    {
        Unprivileged user;
        EXPECT_TRUE(f.CheckSource());
    }
}

TEST(ChangeStore, ReadOnlyStoreIsReportedAndLeftUntouched)
{
    StoreFixture f;
    ::chmod(QFile::encodeName(f.root.path()).constData(), 0755);
    ::chmod(QFile::encodeName(f.ProgramDir()).constData(), 0777);
    Sql(f.StoreFile())
        .Exec("CREATE TABLE page (file TEXT(255), date TEXT(50));"
              "CREATE UNIQUE INDEX file ON page (file)");
    ASSERT_EQ(::chmod(QFile::encodeName(f.StoreFile()).constData(), 0444), 0);
    const QByteArray bytes = ReadFile(f.StoreFile());
    {
        Unprivileged user;
        ASSERT_TRUE(user.Effective());
        EXPECT_FALSE(f.CheckSource());
    }
    EXPECT_EQ(f.dialogs.messages,
              QStringList{"Cannot open the store " + f.StoreFile() + ": the file is read-only"});
    EXPECT_EQ(ReadFile(f.StoreFile()), bytes);
    // The directory is writable, so SQLite could have put side files there; none may be left.
    EXPECT_EQ(DirectoryEntries(f.ProgramDir()), QStringList{"tolvane.mdb"});
}

TEST(ChangeStore, HasChangedReportsFilesItCannotCheck)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const QString gone = f.Site("gone.htm");
    WriteFile(gone, "x");
    ASSERT_TRUE(QFile::remove(gone));
    QDir().mkpath(f.Site("dir.htm"));
    // The NUL case needs this file: C functions stop at the NUL and would check a.htm, which
    // exists, in place of the name that was given.
    WriteFile(f.Site("a.htm"), "x");

    const struct {
        const char* name;
        QString path, error;
    } cases[] = {
        {"vanished", gone, "No such file or directory"},
        {"a-directory", f.Site("dir.htm"), "not a regular file"},
        {"nul-in-name", f.Site("a.htm") + QChar(u'\0') + "x", "the name holds a NUL character"},
        {"empty-path", "", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<ChangeCheck> check = f.store.HasChanged(c.path);
        EXPECT_EQ(SeenBy(check), Seen::Failed) << c.name;
        EXPECT_EQ(check.Reason(), c.error) << c.name;
    }
    const Outcome<> nul = f.store.RecordChange(f.Site("a.htm") + QChar(u'\0') + "x", "01/01/24");
    EXPECT_FALSE(nul.Ok());
    EXPECT_EQ(nul.Reason(), "the name holds a NUL character");
    EXPECT_EQ(Sql(f.StoreFile()).Count(), 0);

    ChangeStore closed(f.app->paths.StorePath());
    EXPECT_EQ(closed.HasChanged(f.Site("a.htm")).Reason(), "the store is not open");
    const Outcome<> notOpen = closed.RecordChange(f.Site("a.htm"), "01/01/24");
    EXPECT_FALSE(notOpen.Ok());
    EXPECT_EQ(notOpen.Reason(), "the store is not open");
}

TEST(ChangeStore, OpenedToReadItChangesNoFile)
{
    const struct {
        const char* name;
        bool writerClosed; // closed: the log was folded into the store file and removed
    } cases[] = {{"rows-still-in-the-log", false}, {"log-folded-in", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        const QString recorded = f.Site("a.htm"), fresh = f.Site("b.htm");
        WriteFile(recorded, "x");
        WriteFile(fresh, "y");
        // Held by pointer so that the case can close it halfway by reset. While it stays open, the
        // recorded row is still in the write-ahead log; closing the last connection folds the log
        // into the store file and removes it.
        auto writer = std::make_unique<ChangeStore>(f.app->paths.StorePath());
        ASSERT_TRUE(writer->CreateAndOpen(f.dialogs));
        const Outcome<ChangeCheck> check = writer->HasChanged(recorded);
        ASSERT_TRUE(check.Ok());
        ASSERT_TRUE(writer->RecordChange(recorded, check->timeText).Ok());
        if (c.writerClosed)
            writer.reset();
        const auto bytes = [&] {
            std::map<QString, QByteArray> files;
            for (const QString& name : DirectoryEntries(f.ProgramDir()))
                if (!name.endsWith("-shm")) // the log's index holds no row
                    files[name] = ReadFile(f.ProgramDir() + "/" + name);
            return files;
        };
        const auto before = bytes();
        const QStringList entriesBefore = DirectoryEntries(f.ProgramDir());
        {
            ChangeStore reader(f.app->paths.StorePath());
            ASSERT_TRUE(reader.OpenStoreToRead().Ok());
            // In the first case this row must be found through the log, as it is not in the store
            // file yet.
            EXPECT_EQ(SeenBy(reader.HasChanged(recorded)), Seen::Unchanged);
            EXPECT_EQ(SeenBy(reader.HasChanged(fresh)), Seen::Changed);
            const Outcome<> write = reader.RecordChange(fresh, "01/01/24");
            EXPECT_FALSE(write.Ok());
            // Compared while the reader is open and once more after it has closed, because closing
            // can also write to a store.
            EXPECT_EQ(bytes(), before);
        }
        EXPECT_EQ(bytes(), before);
        if (c.writerClosed) {
            // This list includes the -shm file that bytes() leaves out: with no writer there was
            // none before, and the reader must not leave one.
            EXPECT_EQ(DirectoryEntries(f.ProgramDir()), entriesBefore);
        }
        EXPECT_EQ(Sql(f.StoreFile()).Count(), 1);
    }
}

// Where the rows were published: one destination, replaced by the next, kept across a
// restart, and apart from the page's flag.
TEST(ChangeStore, RemembersTheDestinationOfTheLastRun)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const Outcome<QString> none = f.store.PublishedTo();
    ASSERT_TRUE(none.Ok()) << none.Reason().toStdString();
    EXPECT_EQ(*none, QString());
    // Set before the destination and read after it, to show that neither overwrites the other.
    ASSERT_TRUE(f.store.SetPageUnpublished(true).Ok());
    ASSERT_TRUE(f.store.SetPublishedTo("ann@ftp.example.org:21 public_html").Ok());
    // Replaces the first destination. The _ and % are wildcards in an SQL LIKE but must come back
    // as plain characters.
    ASSERT_TRUE(f.store.SetPublishedTo("ann@ftp.example.org:21 /www_%").Ok());
    {
        ChangeStore again(f.app->paths.StorePath());
        ASSERT_TRUE(again.OpenStore());
        EXPECT_EQ(again.PublishedTo().Value(), QString("ann@ftp.example.org:21 /www_%"));
        EXPECT_TRUE(again.PageUnpublished().Value());
    }
    // A flag and a value, each in a column of its own.
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT name FROM flags"),
              std::vector<QByteArray>{"page-unpublished"});
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT name, value FROM state"),
              std::vector<QByteArray>{"published-to|ann@ftp.example.org:21 /www_%"});
    StoreFixture g;
    ChangeStore closed(g.app->paths.StorePath());
    EXPECT_EQ(closed.PublishedTo().Reason(), "the store is not open");
}

namespace {

// Opens the file as an upload does and records it as the run does once the server confirmed.
void RecordAsUploaded(StoreFixture& f, const QString& path, bool racy,
                      const std::optional<QString>& entry = std::nullopt)
{
    // Opened for its stamp, which RecordUpload stores as the exact row beside the time text in
    // page. AsChanged supplies that text without asking the store, so a file counts as changed
    // here whatever was recorded before.
    const Outcome<OpenedFile> opened = OpenLocalFile(path, false);
    ASSERT_TRUE(opened.Ok()) << opened.Reason().toStdString();
    const Outcome<ChangeCheck> check = ChangeStore::AsChanged(path);
    ASSERT_TRUE(check.Ok());
    // Without an entry nothing is queued for the page; with one, the upload also adds a pending
    // entry.
    const Outcome<> recorded =
        f.store.RecordUpload(path, check->timeText, opened->stamp, racy, entry);
    ASSERT_TRUE(recorded.Ok()) << recorded.Reason().toStdString();
}

} // namespace

// A file is unchanged only when its page row and its exact row agree with it; a row recorded
// without an exact one (an older program's) is judged by its time text alone, as it was.
TEST(ChangeStore, ExactStampDecidesBesideThePageRow)
{
    // Both versions of a file carry this second, so their time texts are equal and only the exact
    // row can tell them apart.
    const std::time_t second = std::time(nullptr) - 1000;
    const struct {
        const char* name;
        bool exactRow; // recorded by an upload (else by RecordChange alone)
        // A racy row decides nothing: the file is Changed even when it was not touched, as a write
        // during the upload might have kept both time and size.
        bool racy;     // modified no earlier than its upload began
        // Empty means not rewritten. "v2" has the two bytes of "v1" and "v222" has four, so the
        // rows can vary time and size apart from each other.
        QByteArray rewrite;
        long rewrittenNs;
        Seen seen;
    } cases[] = {
        {"untouched", true, false, {}, 100, Seen::Unchanged},
        {"same-second-other-nanoseconds", true, false, "v2", 900, Seen::Changed},
        {"same-time-other-size", true, false, "v222", 100, Seen::Changed},
        {"racy-even-with-time-and-size-kept", true, true, "v2", 100, Seen::Changed},
        {"racy-untouched", true, true, {}, 100, Seen::Changed},
        {"older-row-same-second-rewrite", false, false, "v2", 900, Seen::Unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        ASSERT_TRUE(f.CheckSource());
        const QString file = f.Site("a.htm");
        WriteFile(file, "v1");
        SetModified(file, second, 100);
        if (c.exactRow)
            RecordAsUploaded(f, file, c.racy);
        else
            f.Record(file);
        if (!c.rewrite.isEmpty())
            WriteFile(file, c.rewrite);
        // Writing moved the time to now, so this must come after it. 100 restores the recorded
        // time exactly; 900 keeps the second and changes only the nanoseconds. With a page row
        // alone that last change goes unnoticed, hence Unchanged for the older row.
        SetModified(file, second, c.rewrittenNs);
        EXPECT_EQ(SeenBy(f.store.HasChanged(file)), c.seen);
    }
}

// Before an upload the store forgets the file in one transaction; only the confirmed upload
// writes its rows again, both at once.
TEST(ChangeStore, ForgetBeforeUploadAndRecordUploadWriteTogether)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const QString file = f.Site("a.htm");
    WriteFile(file, "v1");
    SetModified(file, std::time(nullptr) - 100, 123456789);
    RecordAsUploaded(f, file, false);
    Sql sql(f.StoreFile());
    EXPECT_EQ(sql.Count(), 1);
    // The remainder drops the whole seconds and leaves the 123456789 set above; 2 is the size of
    // "v1" and 0 means not racy.
    EXPECT_EQ(sql.Rows("SELECT mtime_ns % 1000000000, size, racy FROM exact"),
              std::vector<QByteArray>{"123456789|2|0"});
    EXPECT_EQ(SeenBy(f.store.HasChanged(file)), Seen::Unchanged);

    // Both rows go, so if the upload then breaks off, the file still counts as Changed and is
    // taken up again.
    ASSERT_TRUE(f.store.ForgetBeforeUpload(file).Ok());
    EXPECT_EQ(sql.Count(), 0);
    EXPECT_TRUE(sql.Rows("SELECT file FROM exact").empty());
    EXPECT_EQ(SeenBy(f.store.HasChanged(file)), Seen::Changed);

    // A store that cannot write the exact row writes no page row either.
    sql.Exec("CREATE TRIGGER refuse BEFORE INSERT ON exact BEGIN SELECT RAISE(ABORT, 'full'); END");
    const Outcome<OpenedFile> opened = OpenLocalFile(file, false);
    ASSERT_TRUE(opened.Ok());
    // The trigger's text comes back as the reason. Page row, exact row and pending entry belong to
    // one transaction: with the exact row refused, the two checks below find neither of the
    // others.
    EXPECT_EQ(f.store.RecordUpload(file, "x", opened->stamp, false, QString("/a.htm")).Reason(),
              QString("full"));
    EXPECT_EQ(sql.Count(), 0);
    EXPECT_TRUE(sql.Rows("SELECT entry FROM pending_entries").empty());
}

// A store made before the tables beside page opens as it did: read alone it gains nothing and
// decides by page alone; opened for writing it gains them, page unchanged.
TEST(ChangeStore, OlderStoresReadAsBeforeAndGainTheirTablesWhenWritten)
{
    StoreFixture f;
    const QString file = f.Site("a.htm");
    WriteFile(file, "x");
    SetModified(file, LocalTime(2024, 1, 2, 3, 4, 5));
    Sql(f.StoreFile())
        .Exec("CREATE TABLE page (file TEXT(255), date TEXT(50));"
              "CREATE UNIQUE INDEX \"file\" ON page (file)");
    // The same moment as the file's time, and with no exact row to consult it alone makes the file
    // Unchanged, both read alone and after the tables are added.
    Sql(f.StoreFile()).Insert(file, "01/02/24 03:04:05");
    {
        ChangeStore reader(f.app->paths.StorePath());
        ASSERT_TRUE(reader.OpenStoreToRead());
        EXPECT_EQ(SeenBy(reader.HasChanged(file)), Seen::Unchanged);
        const Outcome<ChangeStore::PendingEntries> pending = reader.Pending();
        ASSERT_TRUE(pending.Ok()) << pending.Reason().toStdString();
        EXPECT_TRUE(pending->entries.isEmpty());
        EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT name FROM sqlite_schema WHERE type = 'table'"),
                  std::vector<QByteArray>{"page"});
    }
    ASSERT_TRUE(f.CheckSource());
    EXPECT_EQ(SeenBy(f.store.HasChanged(file)), Seen::Unchanged);
    Sql sql(f.StoreFile());
    // Lists the tables by name, so one added to the store has to be added here in its place.
    // sqlite_sequence is left out as SQLite makes it by itself for AUTOINCREMENT.
    EXPECT_EQ(sql.Rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name != "
                       "'sqlite_sequence' ORDER BY name"),
              (std::vector<QByteArray>{"content", "exact", "feed_entries", "feed_state", "flags",
                                       "page", "pending_entries", "remote_directories", "state",
                                       "temporaries", "temporary_sources", "upload_places"}));
    EXPECT_EQ(sql.Rows("SELECT cid, name, type FROM pragma_table_info('page') ORDER BY cid"),
              (std::vector<QByteArray>{"0|file|TEXT(255)", "1|date|TEXT(50)"}));
    EXPECT_EQ(sql.Rows("SELECT date FROM page"), std::vector<QByteArray>{"01/02/24 03:04:05"});
}

// Entries wait in upload order until a confirmed page holds them; built ones wait for the
// page's confirmation; Disconnect drops a run's own.
TEST(ChangeStore, PendingEntriesLiveUntilAConfirmedPageHoldsThem)
{
    StoreFixture f;
    ASSERT_TRUE(f.CheckSource());
    const auto pending = [&f] {
        const Outcome<ChangeStore::PendingEntries> p = f.store.Pending();
        EXPECT_TRUE(p.Ok()) << p.Reason().toStdString();
        return p ? p->entries : QStringList{"(failed)"};
    };
    const auto unpublished = [&f] {
        const Outcome<bool> u = f.store.PageUnpublished();
        return u && *u;
    };
    // b comes before a so that upload order and alphabetical order differ in the result. The style
    // sheet is recorded without an entry and must not show up.
    for (const char* name : {"b.htm", "a.htm", "c.css"}) {
        WriteFile(f.Site(name), "x");
        RecordAsUploaded(f, f.Site(name), false,
                         QString(name).endsWith(".css")
                             ? std::nullopt
                             : std::optional<QString>("/" + QString(name)));
    }
    EXPECT_EQ(pending(), (QStringList{"/b.htm", "/a.htm"}));
    EXPECT_TRUE(unpublished()); // entries wait for a page

    // Marks how far the page was built: entries up to this number count as built, later ones keep
    // waiting. Built entries leave the pending list but stay in the table.
    const qint64 last = f.store.Pending()->lastSeq;
    ASSERT_TRUE(f.store.EntriesBuilt(last).Ok());
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_TRUE(unpublished()); // the template holds them, the server not yet

    // A later run, cancelled: its own entry goes, the built ones stay for the page.
    const Outcome<qint64> before = f.store.LastEntrySeq();
    ASSERT_TRUE(before.Ok());
    // Built entries still count for the last number, so a run can note where its own entries
    // begin.
    EXPECT_EQ(*before, last);
    WriteFile(f.Site("d.htm"), "x");
    RecordAsUploaded(f, f.Site("d.htm"), false, QString("/d.htm"));
    EXPECT_EQ(pending(), QStringList{"/d.htm"});
    // Only numbers after the noted one are dropped, here that of /d.htm. /b.htm and /a.htm have
    // lower or equal numbers and stay, still needing a page on the server.
    ASSERT_TRUE(f.store.DropEntriesAfter(*before).Ok());
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(Sql(f.StoreFile()).Rows("SELECT entry FROM pending_entries ORDER BY seq"),
              (std::vector<QByteArray>{"/b.htm", "/a.htm"}));

    // Removes the built entries and with them the reason for calling the page unpublished.
    ASSERT_TRUE(f.store.PagePublished().Ok());
    EXPECT_FALSE(unpublished());
    EXPECT_TRUE(Sql(f.StoreFile()).Rows("SELECT entry FROM pending_entries").empty());
}
