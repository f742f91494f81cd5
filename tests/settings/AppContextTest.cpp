// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"
#include "base/StripLineEnd.h"
#include "base/DateTimeText.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// LogLine with the window as the activity view, as the program runs it.
struct ListFixture : WindowFixture {
    // The reference is bound after the WindowFixture base is built, so form already exists here.
    // The tests then read the live widget that LogLine fills.
    QListWidget& list = *form->activityList;
    explicit ListFixture(QStringList arguments = {}) : WindowFixture("tolvane", arguments) {}
    QStringList Entries() const
    {
        QStringList out;
        for (int i = 0; i < list.count(); ++i)
            out << list.item(i)->text();
        return out;
    }
};

} // namespace

// At most one line end goes, and CR LF counts as one, so "abc\r\n\r\n" keeps its first pair. LF
// followed by CR counts as two ends: "abc\n\r" loses just the CR.
TEST(StripLineEnd, RemovesOneLineEnd)
{
    const struct {
        const char* name;
        QString in, out;
    } cases[] = {
        {"crlf", "abc\r\n", "abc"},
        {"two-crlf", "abc\r\n\r\n", "abc\r\n"},
        {"lf-cr", "abc\n\r", "abc\n"},
        {"lf", "abc\n", "abc"},
        {"cr", "abc\r", "abc"},
        {"inner-kept", "a\r\nb", "a\r\nb"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StripLineEnd(c.in), c.out) << c.name;
    }
}

TEST(LogLine, TrimsAt150ToTheNewest51)
{
    ListFixture f;
    for (int i = 1; i <= 151; ++i)
        f.app->LogLine(QString::number(i));
    const QStringList entries = f.Entries();
    ASSERT_EQ(entries.size(), 51);
    EXPECT_EQ(entries.first(), "101");
    EXPECT_EQ(entries.last(), "151");
    for (int i = 1; i <= 99; ++i)
        f.app->LogLine("more");
    EXPECT_EQ(f.list.count(), 150);
    f.app->LogLine("again");
    EXPECT_EQ(f.list.count(), 51);
}

TEST(LogLine, ScrollsToTheNewestEntry)
{
    ListFixture f;
    f.form->show();
    // Qt may put off layout and scrolling until events run, so they are processed before the row
    // is measured. The whole row must lie inside the viewport; a half-shown one counts as out of
    // view.
    const auto newestInView = [&] {
        QApplication::processEvents();
        const QRect shown = f.list.visualItemRect(f.list.item(f.list.count() - 1));
        return f.list.viewport()->rect().contains(shown);
    };
    for (int i = 1; i <= 60; ++i)
        f.app->LogLine(QString::number(i));
    ASSERT_GT(f.list.verticalScrollBar()->maximum(), 0); // more lines than the list can show
    // As far down as the list can scroll, so the newest entry stands in the last row.
    EXPECT_EQ(f.list.verticalScrollBar()->value(), f.list.verticalScrollBar()->maximum());
    EXPECT_TRUE(newestInView());

    // The user scrolls back to the top; the next line brings the newest entry back into view.
    f.list.scrollToTop();
    QApplication::processEvents();
    EXPECT_FALSE(newestInView());
    f.app->LogLine("61");
    EXPECT_TRUE(newestInView());

    // Also right after a trim.
    for (int i = 62; i <= 151; ++i)
        f.app->LogLine(QString::number(i));
    ASSERT_EQ(f.list.count(), 51);
    EXPECT_EQ(f.list.verticalScrollBar()->value(), f.list.verticalScrollBar()->maximum());
    EXPECT_TRUE(newestInView());
}

TEST(LogLine, StripsOneLineEndAndAddsEmptyEntries)
{
    ListFixture f;
    f.app->LogLine("abc\r\n");
    f.app->LogLine("");
    EXPECT_EQ(f.Entries(), (QStringList{"abc", ""}));
}

// An argument only has to contain "/l" somewhere, in either case. So "a/lb" turns the file log on,
// while "-l" and "L" lack the pair and leave no file behind.
TEST(LogToFile, WritesOnlyWithSlashLInAnyCaseAndPosition)
{
    for (const QStringList& args :
         {QStringList{"/l"}, QStringList{"x", "/L"}, QStringList{"a/lb"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        ListFixture f(args);
        f.app->LogLine("hello\r\n");
        const QByteArray log = ReadFile(f.app->paths.LogFilePath());
        EXPECT_TRUE(log.endsWith("\thello\r\n"))
            << args.join(' ').toStdString() << log.toStdString();
        EXPECT_EQ(log.count('\n'), 1);
        EXPECT_EQ(f.Entries(), QStringList{"hello"});
    }
    ListFixture none({"-l", "L"});
    none.app->LogLine("hello");
    EXPECT_FALSE(QFile::exists(none.app->paths.LogFilePath()));
}

TEST(LogToFile, LineIsDateTimeTabTextCrLfAndAppendsAcrossRuns)
{
    QString logPath;
    // Declared outside the inner block so that it outlives the first fixture and can carry its log
    // over. QFile::copy does not overwrite, so the copy must be in place before the second run
    // logs anything.
    QTemporaryDir keep;
    {
        ListFixture first({"/L"});
        logPath = first.app->paths.LogFilePath();
        first.app->LogLine("one");
        QFile::copy(logPath, keep.path() + "/log");
    }
    ListFixture second({"/L"});
    QFile::copy(keep.path() + "/log", second.app->paths.LogFilePath());
    second.app->LogLine("two");
    const QList<QByteArray> lines = ReadFile(second.app->paths.LogFilePath()).split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest after the last LF
    // The split at LF leaves the CR on each line, hence "one\r". What stands before the first tab
    // must parse as a date and time.
    for (const auto& [line, text] :
         {std::pair{lines[0], QByteArray("one\r")}, {lines[1], "two\r"}}) {
        const qsizetype tab = line.indexOf('\t');
        ASSERT_GT(tab, 0);
        EXPECT_TRUE(DateTimeText::Parse(QString::fromLocal8Bit(line.left(tab))).has_value());
        EXPECT_EQ(line.mid(tab + 1), text);
    }
}

TEST(LogToFile, UnwritableProgramDirectoryIsQuiet)
{
    ListFixture f({"/L"});
    // Changed after the fixture is built, to a directory that does not exist. The failed write
    // must not cost the list its entries, add one of its own or open a dialog.
    f.app->paths.programDir = f.Path("no/such/dir");
    f.app->LogLine("still listed");
    f.app->LogLine("and again");
    EXPECT_EQ(f.Entries(), (QStringList{"still listed", "and again"}));
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}

// Something planted at the log's name is never written through, and says so once; a plain
// file is appended to.
TEST(LogToFile, NeverWritesThroughWhatStandsInItsPlace)
{
    enum class Planted { Nothing, Link, DanglingLink, Fifo };
    const struct {
        const char* name;
        Planted planted;
    } cases[] = {{"plain-file", Planted::Nothing},
                 {"link-to-a-file", Planted::Link},
                 {"dangling-link", Planted::DanglingLink},
                 {"fifo", Planted::Fifo}};
    for (const auto& c : cases) {
        ListFixture f({"/L"});
        const QString log = f.app->paths.LogFilePath();
        const QString victim = f.Path("victim");
        if (c.planted == Planted::Link)
            WriteFile(victim, "untouched");
        if (c.planted == Planted::Link || c.planted == Planted::DanglingLink) {
            ASSERT_TRUE(QFile::link(victim, log)) << c.name;
        }
        if (c.planted == Planted::Fifo) {
            // Opening a FIFO for writing normally blocks until someone reads it, so a plain open
            // would hang this case rather than fail it.
            ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0) << c.name;
        }
        f.app->LogLine("one");
        f.app->LogLine("two");
        const QStringList refused = f.Entries().filter("Cannot write the log file " + log + ": ");
        if (c.planted == Planted::Nothing) {
            EXPECT_TRUE(refused.isEmpty()) << c.name;
            EXPECT_TRUE(ReadFile(log).endsWith("\ttwo\r\n")) << c.name;
            continue;
        }
        EXPECT_EQ(refused.size(), 1) << c.name;
        // The target of the dangling link must still be missing, because writing through the link
        // would have created it. In the FIFO case no victim is made either.
        EXPECT_EQ(QFileInfo::exists(victim), c.planted == Planted::Link) << c.name;
        if (c.planted == Planted::Link) {
            EXPECT_EQ(ReadFile(victim), QByteArray("untouched")) << c.name;
        }
    }
}

// The error reaches the dialog and the log file but not the activity list, whose count stays 0.
// Without "/L" the dialog still appears.
TEST(ReportError, ShowsNumberTextAndRoutineAndLogsToFileOnly)
{
    ListFixture f({"/L"});
    f.app->ReportError(f.dialogs, "StripDir", 6, "Overflow");
    EXPECT_EQ(f.dialogs.messages, QStringList{"6 Overflow in module StripDir"});
    EXPECT_EQ(f.dialogs.lastTitle, "Tolvane");
    EXPECT_EQ(f.list.count(), 0);
    EXPECT_TRUE(
        ReadFile(f.app->paths.LogFilePath()).endsWith("\t6 Overflow in module StripDir\r\n"));

    ListFixture quiet;
    quiet.app->ReportError(quiet.dialogs, "BackslashesToSlashes", 6, "Overflow");
    EXPECT_EQ(quiet.dialogs.messages.size(), 1);
}

TEST(PauseSeconds, DispatchesEventsUntilTheTimeIsUp)
{
    AppFixture f;
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(10);
    QElapsedTimer clock;
    clock.start();
    f.clock.Pause(0.3);
    EXPECT_GE(clock.elapsed(), 300);
    // A 10 ms timer could fire about 30 times in 300 ms. Asking for 5 allows for a busy machine,
    // yet fails if Pause merely sleeps.
    EXPECT_GE(fired, 5);
}

TEST(PauseSeconds, ZeroReturnsWithoutDispatching)
{
    AppFixture f;
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    f.clock.Pause(0);
    EXPECT_FALSE(fired);
    // Delivering the timer now proves that it was pending during Pause(0), so the check before it
    // means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
}

TEST(DateTimeText, GeneralTextRoundTripsAndMidnightIsTheDateAlone)
{
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 22 December 2026. The -1 in tm_isdst
    // lets mktime decide about summer time.
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 22;
    tm.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&tm);
    EXPECT_EQ(DateTimeText::General(midnight).contains(' '), false);
    EXPECT_EQ(DateTimeText::Parse(DateTimeText::General(midnight)), midnight);
    const std::time_t later = midnight + 3600 * 13 + 61;
    EXPECT_EQ(DateTimeText::Parse(DateTimeText::General(later)), later);
    EXPECT_EQ(DateTimeText::Rerender("not a date"), "not a date");
}

TEST(DateTimeText, HhMmSsRendersTimesOfDayAndWrapsAcrossMidnight)
{
    // HhMmSs takes a fraction of a day, so seconds are divided by 86400. 14:05:10 less 14:03:22 is
    // 108 seconds, shown as 00:01:48. The difference of two doubles is seldom exact, so cutting
    // off instead of rounding could show a second too few.
    const auto t = [](int h, int m, int s) { return (h * 3600 + m * 60 + s) / 86400.0; };
    EXPECT_EQ(DateTimeText::HhMmSs(t(14, 5, 10) - t(14, 3, 22)), "00:01:48");
    EXPECT_EQ(DateTimeText::HhMmSs(t(23, 59, 0) - t(0, 1, 0)), "23:58:00");
    EXPECT_EQ(DateTimeText::HhMmSs(t(9, 4, 5)), "09:04:05");
}
