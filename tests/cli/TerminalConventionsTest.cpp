// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendFixture.h"

#include <QDir>
#include <gtest/gtest.h>

// How --send behaves as a terminal program: the trace on request, --quiet, each failure shown
// once on a terminal, and nothing left behind in TEMP.
namespace {

// A site with one file that cannot go to the server (its name holds a backslash, which would
// become a separator there), so every run has exactly one failure to report.
struct FailingSite : SendFixture {
    FailingSite()
    {
        EXPECT_TRUE(server->IsRunning()) << server->StartError().toStdString();
        Settings(server->Host(), server->Password());
        WriteFile(Site() + "/odd\\name.html", "<html>odd</html>\n");
    }
};

int CountOf(const QString& text, const QString& part)
{
    return int(text.count(part));
}

} // namespace

TEST(TerminalConventions, TheFtpTraceReachesStandardErrorWhenItsCategoryIsOn)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = f.Environment();
    env.insert("QT_LOGGING_RULES", "tolvane.ftp.debug=true");
    p->setProcessEnvironment(env);
    p->start(f.Bin(), {"--send"});
    ASSERT_TRUE(p->waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("> USER " + f.server->User())) << err.toStdString();
    EXPECT_TRUE(err.contains("> PASS ****")) << err.toStdString();
    EXPECT_FALSE(err.contains(f.server->Password())) << err.toStdString();
    EXPECT_TRUE(err.contains("> STOR ")) << err.toStdString();

    // Without the rule there is no trace, and Qt's own chatter stays off too.
    const ProcessResult plain = f.Run({"--send"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, QString());
}

TEST(TerminalConventions, QuietKeepsTheFailuresAndTheSummaryOnly)
{
    FailingSite f;
    const ProcessResult quiet = f.Run({"--send", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, QString("Summary: 3 uploaded, 1 failed, 0 unchanged\n"))
        << quiet.out.toStdString();
    EXPECT_EQ(CountOf(quiet.err, "Tolvane: not uploaded: "), 1) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.err.contains("odd\\\\name.html")) << quiet.err.toStdString();
}

TEST(TerminalConventions, OnOneTerminalAFailureIsShownOnceWithTheStreamsApartOnBoth)
{
    FailingSite f;
    // On a terminal the activity line says it; the stderr line would only repeat it.
    const ProcessResult onTerminal = f.RunOnTerminal({"--send"});
    EXPECT_EQ(onTerminal.exitCode, 1);
    EXPECT_EQ(CountOf(onTerminal.out, "odd\\\\name.html"), 1) << onTerminal.out.toStdString();
    EXPECT_EQ(CountOf(onTerminal.out, "Tolvane: not uploaded"), 0) << onTerminal.out.toStdString();
    EXPECT_TRUE(onTerminal.out.contains("Summary: 3 uploaded, 1 failed, 0 unchanged"))
        << onTerminal.out.toStdString();

    // Apart (cron mails standard error), standard error keeps every failure by name.
    WriteFile(f.Site() + "/index.html", "<html>home, again</html>\n");
    const ProcessResult apart = f.Run({"--send", "--all"});
    EXPECT_EQ(apart.exitCode, 1);
    EXPECT_EQ(CountOf(apart.out, "odd\\\\name.html"), 1) << apart.out.toStdString();
    EXPECT_EQ(CountOf(apart.err, "Tolvane: not uploaded: "), 1) << apart.err.toStdString();
}

TEST(TerminalConventions, ARunWithoutARuntimeDirectoryLeavesNothingInTemp)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    f.Settings(f.server->Host(), f.server->Password());
    // Qt makes TMPDIR/runtime-USER when it needs a runtime directory and has none.
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = f.Environment();
    env.insert("TMPDIR", f.root.filePath("tmp"));
    ASSERT_FALSE(env.contains("XDG_RUNTIME_DIR"));
    p->setProcessEnvironment(env);
    for (const QStringList& arguments :
         {QStringList{"--send"}, QStringList{"--send", "--dry-run"}, QStringList{"--help"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        p->start(f.Bin(), arguments);
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        EXPECT_EQ(QDir(f.root.filePath("tmp"))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }
}
