// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"
#include "window/FailuresDialog.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// A site of many pages under b/ and one page under a/, which the server refuses to take: the
// refused upload comes first, and more than 150 lines follow it.
struct ManyFilesRun : WindowFixture {
    PyFtpServer server;
    static constexpr int kPages = 170;

    ManyFilesRun()
        : WindowFixture("tolvane"), server([] {
              PyFtpServer::Options options;
              options.readOnlyDir = "pub/a";
              return options;
          }())
    {
        clock.scale = 0.01;
        WriteFile(Path("site/a/refused.html"), "<html>refused</html>\n");
        for (int i = 0; i < kPages; ++i)
            WriteFile(Path(QString("site/b/page%1.html").arg(i, 3, 10, QChar('0'))),
                      QByteArray(2000 + i, 'x'));
        WriteFile(Path("template.html"), "<html><body>\n<!--changes-->\n</body></html>\n");
        QDir(server.Root()).mkpath("www/news");
        WriteSettings(SettingsText()
                          .Server(server.Host(), server.User(), server.Password())
                          .Site(Path("site"))
                          .Template(Path("template.html"))
                          .Run("RemoteRoot", "/pub")
                          .Run("Pacing", "confirmed"));
    }
    bool Connect()
    {
        Show();
        form->Press(0);
        form->Press(1);
        return controller->IsConnected();
    }
    QStringList Lines() const
    {
        QStringList lines;
        for (int i = 0; i < form->activityList->count(); ++i)
            lines << form->activityList->item(i)->text();
        return lines;
    }
};

} // namespace

// The refused upload's line stays in the list to the end of the run, however many lines came
// after it; the status bar sums the run up, and its failures open the list of every problem.
TEST(RunInSight, AFailureOfTheRunStaysInTheListAndBehindTheSummary)
{
    ManyFilesRun r;
    ASSERT_TRUE(r.server.IsRunning()) << r.server.StartError().toStdString();
    ASSERT_TRUE(r.Connect()) << r.Lines().join("\n").toStdString();

    int progressShown = 0;
    QObject::connect(r.form->progressBar, &QProgressBar::valueChanged, r.form.get(),
                     [&] { progressShown += r.form->progressBar->isVisible() ? 1 : 0; });
    r.form->Press(2);

    const QStringList lines = r.Lines();
    ASSERT_GT(lines.size(), 50);
    const QStringList failed = lines.filter("Upload failed: /pub/a/refused.html");
    EXPECT_EQ(failed.size(), 1) << lines.join("\n").toStdString();
    // Everything else was trimmed as usual.
    EXPECT_LT(lines.size(), 150);
    EXPECT_GT(lines.indexOf(failed.value(0)), -1);
    EXPECT_TRUE(lines.last().startsWith("Time slipped away..."));

    const UpdateRunResult& run = r.controller->lastRun;
    ASSERT_EQ(run.Uploaded().size(), qsizetype(ManyFilesRun::kPages));
    EXPECT_GE(progressShown, ManyFilesRun::kPages);
    EXPECT_TRUE(r.form->progressBar->format().startsWith(
        QString("%1/%1 files  ").arg(ManyFilesRun::kPages + 1)))
        << r.form->progressBar->format().toStdString();
    // The failure was in sight while the run went on, too.
    EXPECT_TRUE(r.form->progressBar->format().endsWith("  1 failed"))
        << r.form->progressBar->format().toStdString();
    EXPECT_FALSE(r.form->progressBar->isVisible());
    const QString summary = r.form->summaryLabel->text();
    EXPECT_TRUE(summary.startsWith(QString("Uploaded %1, ").arg(ManyFilesRun::kPages + 1)))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(">failed 1</a>, skipped 0, unchanged 0")) << summary.toStdString();

    emit r.form->summaryLabel->linkActivated("failures");
    ASSERT_NE(r.form->failuresDialog, nullptr);
    EXPECT_TRUE(r.form->failuresDialog->isVisible());
    QTreeWidget* table = r.form->failuresDialog->table;
    ASSERT_EQ(table->topLevelItemCount(), 1);
    EXPECT_EQ(table->topLevelItem(0)->text(0), QString("Not uploaded"));
    EXPECT_EQ(table->topLevelItem(0)->text(1), QString("/pub/a/refused.html"));
    EXPECT_EQ(table->topLevelItem(0)->text(2), run.files[0].outcome.Reason());
    EXPECT_FALSE(table->topLevelItem(0)->text(2).isEmpty());
}

// A second run lets the first one's failure line go with the next trim: only the run under
// way keeps its failures in the list.
TEST(RunInSight, TheFailuresOfAnEarlierRunMayScrollAway)
{
    WindowFixture w;
    w.Show();
    w.app->LogFailure("Upload failed: /old.html 553 Could not create file.");
    for (int i = 0; i < 160; ++i)
        w.app->LogLine(QString("line %1").arg(i));
    ASSERT_EQ(w.form->activityList->item(0)->text(),
              QString("Upload failed: /old.html 553 Could not create file."));
    w.form->Press(2); // SendFiles, closed to the controller here: the window still starts anew
    for (int i = 0; i < 150; ++i)
        w.app->LogLine(QString("next %1").arg(i));
    for (int i = 0; i < w.form->activityList->count(); ++i)
        EXPECT_FALSE(w.form->activityList->item(i)->text().startsWith("Upload failed"));
}

// A long path does not push the reason out of sight: the reason takes the room left and
// wraps, and both show their whole text on hovering.
TEST(RunInSight, TheFailuresListShowsTheWholeReason)
{
    WindowFixture w;
    w.Show();
    FailuresDialog dialog(w.form.get());
    const QString path = "/pub/" + QString("deep/").repeated(30) + "page.html";
    const QString reason = "550 " + QString("word ").repeated(40) + "the part that matters";
    dialog.ShowProblems({RunProblem{RunProblem::Kind::Failed, path, reason}});
    dialog.show();
    QTreeWidget* table = dialog.table;
    // The row grows to the lines its reason wraps into.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return table->visualItemRect(table->topLevelItem(0)).height() >
                   2 * table->fontMetrics().lineSpacing();
        },
        2000));
    QTreeWidgetItem* row = table->topLevelItem(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(2), reason);
    EXPECT_EQ(row->toolTip(2), reason);
    EXPECT_EQ(row->toolTip(1), path);
    EXPECT_GE(table->columnWidth(2), table->viewport()->width() / 2);
    // Wrapped: the row is several lines high, so the end of the reason is on screen.
    EXPECT_GT(table->visualItemRect(row).height(), 2 * table->fontMetrics().lineSpacing());
}

// Names are shown with control characters escaped once: a file's path raw from the run, a scan
// line as the activity log already showed it.
TEST(RunInSight, TheFailuresListEscapesEachNameOnce)
{
    WindowFixture w;
    FailuresDialog dialog(w.form.get());
    const QString shownScanLine = "Cannot read the directory /site/a\\nb: Permission denied";
    dialog.ShowProblems({RunProblem{RunProblem::Kind::Failed, "/pub/a\nb.html", "550 no\tway"},
                         RunProblem{RunProblem::Kind::NotListed, shownScanLine, {}}});
    QTreeWidget* table = dialog.table;
    ASSERT_EQ(table->topLevelItemCount(), 2);
    EXPECT_EQ(table->topLevelItem(0)->text(1), QString("/pub/a\\nb.html"));
    EXPECT_EQ(table->topLevelItem(0)->text(2), QString("550 no\\tway"));
    EXPECT_EQ(table->topLevelItem(1)->text(1), shownScanLine);
}
