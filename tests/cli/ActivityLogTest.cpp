// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "RecordingView.h"
#include "base/ActivityLog.h"
#include "base/DateTimeText.h"
#include "cli/SendCommand.h"

#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Standard output, caught in a file while the object lives.
class CapturedStdout {
public:
    explicit CapturedStdout(const QString& path)
    {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~CapturedStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

private:
    int saved_ = -1;
};

// The text of each log-file line, its date-time text and TAB checked and taken off.
QStringList FileTexts(const QByteArray& file)
{
    QStringList texts;
    for (const QByteArray& line : file.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
        const qsizetype tab = line.indexOf('\t');
        EXPECT_GT(tab, 0) << line.toStdString();
        EXPECT_TRUE(DateTimeText::Parse(QString::fromLocal8Bit(line.left(tab))).has_value())
            << line.toStdString();
        texts << QString::fromUtf8(line.mid(tab + 1).chopped(1));
    }
    return texts;
}

} // namespace

// Every line reaches the view, standard output and the log file escaped alike, once: names
// and a server's words are handed in as they are.
TEST(ActivityLog, EscapesEveryLineOnceInTheViewOnStdoutAndInTheFile)
{
    const struct {
        const char* name;
        QString in;
        QByteArray shown; // UTF-8
    } cases[] = {
        {"forged-line", "Copy file: /a.htm\r\nDELE index.html",
         "Copy file: /a.htm\\r\\nDELE index.html"},
        {"lone-lf", "a\nb", "a\\nb"},
        {"cursor-moves", "x\x1b[2Jy", "x\\x1B[2Jy"},
        {"nul", QString::fromUtf16(u"a\0b", 3), "a\\x00b"},
        {"tab", "a\tb", "a\\tb"},
        {"del",
         "a\x7f"
         "b",
         "a\\x7Fb"},
        {"backslash-doubled", "C:\\dir\\n", "C:\\\\dir\\\\n"},
        {"non-ascii-kept",
         QString::fromUtf8("Pr\xc3\xbc"
                           "fung \xe2\x82\xac \xe6\x97\xa5"),
         "Pr\xc3\xbc"
         "fung \xe2\x82\xac \xe6\x97\xa5"},
        {"one-line-end-taken-off", "done\r\n", "done"},
        {"only-one-taken-off", "done\n\n", "done\\n"},
        {"empty", "", ""},
    };
    QTemporaryDir dir;
    const QString logPath = dir.path() + "/tolvane.LOG";
    const QString outPath = dir.path() + "/stdout";
    ActivityLog log([&] { return logPath; });
    StdoutView terminal;
    RecordingView view;
    view.next = &terminal;
    log.SetView(&view);
    QStringList returned;
    {
        CapturedStdout captured(outPath);
        for (const auto& c : cases)
            returned << log.Line(c.in);
    }
    log.CloseFile();
    const QStringList out = QString::fromUtf8(ReadFile(outPath)).split('\n');
    const QStringList file = FileTexts(ReadFile(logPath));
    ASSERT_EQ(view.lines.size(), std::size(cases));
    ASSERT_EQ(out.size(), std::size(cases) + 1); // the rest after the last line end is empty
    ASSERT_EQ(file.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_EQ(view.lines[qsizetype(i)], shown) << c.name;
        EXPECT_EQ(out[qsizetype(i)], shown) << c.name;
        EXPECT_EQ(file[qsizetype(i)], shown) << c.name;
        EXPECT_EQ(returned[qsizetype(i)], shown) << c.name;
    }
}

// A line whose name has no text form comes in shown already and is not escaped again; a line
// for the file alone keeps its whole text, a line end at its end escaped too; a failure is a
// failure line in the view.
TEST(ActivityLog, ShownLinesFileOnlyLinesAndFailures)
{
    struct FailureView : RecordingView {
        QStringList failures;
        void AddFailureLine(const QString& line) override { failures << line; }
    } view;
    QTemporaryDir dir;
    const QString logPath = dir.path() + "/tolvane.LOG";
    ActivityLog log([&] { return logPath; });
    log.SetView(&view);
    log.Failure(ShownLine{"Not listed, the name is not valid UTF-8: /site/\\xFF"});
    log.Failure("Upload failed: /a\tb 553 No.\r\n");
    log.FileOnly("SendData Error: broken\r\n");
    log.CloseFile();
    EXPECT_TRUE(view.lines.isEmpty());
    EXPECT_EQ(view.failures, (QStringList{"Not listed, the name is not valid UTF-8: /site/\\xFF",
                                          "Upload failed: /a\\tb 553 No."}));
    EXPECT_EQ(FileTexts(ReadFile(logPath)),
              (QStringList{"Not listed, the name is not valid UTF-8: /site/\\xFF",
                           "Upload failed: /a\\tb 553 No.", "SendData Error: broken\\r\\n"}));
}

// No file while none is wanted, and no second attempt once the file is closed.
TEST(ActivityLog, WritesTheFileOnlyWhileItIsWanted)
{
    QTemporaryDir dir;
    const QString logPath = dir.path() + "/tolvane.LOG";
    bool wanted = false;
    ActivityLog log([&] { return wanted ? logPath : QString(); });
    log.Line("not wanted yet");
    EXPECT_FALSE(QFile::exists(logPath));
    wanted = true;
    log.Line("wanted");
    log.CloseFile();
    log.Line("after the end");
    EXPECT_EQ(FileTexts(ReadFile(logPath)), QStringList{"wanted"});
}
