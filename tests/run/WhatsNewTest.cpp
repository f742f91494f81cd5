// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "Unprivileged.h"
#include "settings/ExclusionRules.h"
#include "run/WhatsNew.h"
#include "run/WhatsNewPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <climits>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks how a what's-new page is made from an HTML template, first in memory with
// WhatsNewPage::Build and then on disk with BuildWhatsNew. The expected text is put together from
// the constants and Link helpers at the top, so it does not come from the code under test, apart
// from the credit line. PageFolders gives a test its own site and TEMP folders. After a successful
// build the page in TEMP and the template must hold the same bytes, while a failed one must leave
// the template alone. The last tests cover AddChangedFile, which gathers entries of the kind the
// page links to.
const QByteArray kCredit = QByteArray(WhatsNewPage::CreditLine) + "\r\n";
const QByteArray kClose = "</body></html>\r\n";
// kDateLine spells this date out again, so the two must be changed together.
const QString kDate = "12/24/23 10:11:12";
const QByteArray kDateLine = "<hr>12/24/23 10:11:12<br>\r\n";

// Neither argument is encoded or escaped here: a caller passes the target and the text as they
// must appear in the HTML, for example "/a&amp;b.html" for the file /a&b.html.
QByteArray Link(const QByteArray& target, const QByteArray& text)
{
    return "<a href=\"" + target + "\">" + text + "</a><br>\r\n";
}
// Fits only entries whose encoded target and escaped text are the same; the others need the form
// with two arguments.
QByteArray Link(const QByteArray& entry)
{
    return Link(entry, entry);
}

// Both paths consist of characters that need no encoding, so kBlock can use the short form of
// Link.
const QStringList kEntries = {"/news/a.html", "/b.htm"};
const QByteArray kBlock = kDateLine + Link("/news/a.html") + Link("/b.htm");

// A site folder holding the template and a TEMP folder, both fresh for each test.
struct PageFolders {
    // Must stay the first member: members are initialised in order of declaration, and the paths
    // below are derived from root.path(). The folder is removed when the struct is destroyed, so
    // paths taken from it must not be used after that.
    QTemporaryDir root;
    QString siteDir = root.path() + "/site";
    QString tempDir = root.path() + "/tmp";
    // Only the path is set here. No template exists until a test writes one, and a test may point
    // this at another place before it calls Build.
    QString templatePath = siteDir + "/whatsnew.html";

    PageFolders()
    {
        QDir().mkpath(siteDir);
        QDir().mkpath(tempDir);
    }

    Outcome<QString> Build(const QStringList& entries = kEntries, const QString& date = kDate) const
    {
        return BuildWhatsNew(entries, templatePath, tempDir, date);
    }

    // Permissions bind only an ordinary user: the folders are opened to everyone, so that the
    // build can run under another identity when the tests run as root.
    Outcome<QString> BuildUnprivileged() const
    {
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        // This runs before the change of identity, while the process still has the rights to alter
        // the modes.
        for (const QString& dir : {siteDir, tempDir}) {
            struct stat st {};
            // A folder without the owner's write bit was closed on purpose by the test and stays
            // closed. With 0555 the test of 0200 gives zero and the folder is skipped; with 0755
            // it is opened to 0777. Without this check the read-only folder tests would lose the
            // very condition they set up.
            if (::stat(QFile::encodeName(dir).constData(), &st) == 0 && (st.st_mode & 0200))
                ::chmod(QFile::encodeName(dir).constData(), 0777);
        }
        // The object lives until the function returns, so the whole build runs within its
        // lifetime.
        Unprivileged user;
        // An EXPECT is needed here, since the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(user.Effective());
        return Build();
    }
};

// Hidden and System are included so that a leftover helper file with a leading dot, or a dangling
// link, shows up too. A folder with nothing in it gives an empty list because the dot entries are
// left out.
QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// Every failure leaves the template as it was and names no page for upload.
void ExpectFailedAndUntouched(const Outcome<QString>& result, const QString& templatePath,
                              const QByteArray& before, const QString& naming,
                              const QString& reason)
{
    EXPECT_FALSE(result.Ok());
    EXPECT_TRUE(result.Reason().contains(naming)) << result.Reason().toStdString();
    EXPECT_TRUE(result.Reason().contains(reason)) << result.Reason().toStdString();
    // The reason has to fit on one line.
    EXPECT_FALSE(result.Reason().contains('\n'));
    // A test without any template passes empty bytes as before, and checks separately that no file
    // has appeared.
    EXPECT_EQ(ReadFile(templatePath), before);
}

} // namespace

// A build names the project's home page or none (TOLVANE_HOMEPAGE empty): the credit line links
// to the page it names, and without one has no link at all rather than an empty one.
TEST(CreditLine, OneLineNamingTolvaneAndLinkingItsHomePageWhenTheBuildNamesOne)
{
    const QByteArray homePage = TOLVANE_HOMEPAGE;
    const QByteArray credit = WhatsNewPage::CreditLine;
    EXPECT_TRUE(credit.startsWith("<hr>"));
    EXPECT_TRUE(credit.endsWith("<br>"));
    // The line carries no line end of its own, which is why kCredit appends one.
    EXPECT_FALSE(credit.contains('\r') || credit.contains('\n'));
    EXPECT_TRUE(credit.contains("the Tolvane project"));
    EXPECT_FALSE(credit.contains("href=\"\""));
    // The macro is set at compile time, so one build runs just one of these branches. Both have to
    // be kept in step with the two constants they compare with.
    if (homePage.isEmpty()) {
        EXPECT_EQ(credit, WhatsNewPage::PlainCreditLine);
        EXPECT_FALSE(credit.contains("<a "));
    } else {
        EXPECT_EQ(credit, WhatsNewPage::LinkedCreditLine);
        EXPECT_TRUE(credit.contains("<a href=\"" + homePage + "\">the Tolvane project</a>"));
    }
}

// The template the package installs is one a first run can use as it is: it gets the block under
// its marker and the credit line before its closing line.
TEST(CreditLine, ShippedSampleTemplateGetsTheBlockAndTheCredit)
{
    QFile sample(TOLVANE_SOURCE_DIR "/data/whatsnew-template.html");
    // Stops here on failure, as the checks below would otherwise judge an empty template.
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray tmpl = sample.readAll();
    const WhatsNewPage::Page page = WhatsNewPage::Build(tmpl, kEntries, kDate);
    EXPECT_EQ(page.blocks, 1);
    EXPECT_TRUE(page.text.contains(QByteArray(WhatsNewPage::MarkerLine) + "\r\n" + kBlock));
    EXPECT_TRUE(page.text.endsWith(kCredit + kClose));
}

// The rows fix these rules: a marker or closing line counts only when it matches exactly, so a
// blank, capitals or tags split over two lines make it ordinary text. Output ends at the closing
// line, and the credit line goes in above it unless already there. CR, LF and CRLF all become
// CRLF, and a last line without an end gets one. Bytes are not decoded: a lone \xe9 and the pair
// \xc3\xa9 both pass through.
TEST(BuildWhatsNew, WritesThePageLineByLine)
{
    // In blank-lines-kept, the marker is followed by one empty line ended by CRLF and one ended by
    // LF, so the wanted text has two CRLF pairs after the block. In
    // credit-below-closing-line-does-not-count, the old credit line lies past the point where
    // output ends, so a new one is written above the closing line.
    const struct {
        const char* name;
        QByteArray tmpl;
        QByteArray want;
        int blocks; // marker lines that got the block
    } cases[] = {
        {"marker-once",
         "<html><body>\r\n<h1>New</h1>\r\n<!--changes-->\r\n<p>older</p>\r\n</body></html>\r\n",
         "<html><body>\r\n<h1>New</h1>\r\n<!--changes-->\r\n" + kBlock + "<p>older</p>\r\n" +
             kCredit + kClose,
         1},
        {"marker-twice", "<!--changes-->\r\n<p>x</p>\r\n<!--changes-->\r\n</body></html>\r\n",
         "<!--changes-->\r\n" + kBlock + "<p>x</p>\r\n<!--changes-->\r\n" + kBlock + kCredit +
             kClose,
         2},
        {"no-marker-still-gets-credit", "<body>\r\n<p>x</p>\r\n</body></html>\r\n",
         "<body>\r\n<p>x</p>\r\n" + kCredit + kClose, 0},
        {"marker-after-closing-line-never-reached",
         "<body>\r\n</body></html>\r\n<!--changes-->\r\n", "<body>\r\n" + kCredit + kClose, 0},
        {"text-after-closing-line-dropped",
         "<!--changes-->\r\n</body></html>\r\n<p>trailer</p>\r\nmore",
         "<!--changes-->\r\n" + kBlock + kCredit + kClose, 1},
        {"closing-tags-split", "<body>\r\n<!--changes-->\r\n</body>\r\n</html>\r\n",
         "<body>\r\n<!--changes-->\r\n" + kBlock + "</body>\r\n</html>\r\n", 1},
        {"closing-tags-capitalised", "<!--changes-->\r\n</BODY></HTML>\r\n",
         "<!--changes-->\r\n" + kBlock + "</BODY></HTML>\r\n", 1},
        {"closing-line-with-blank", "</body></html> \r\n<p>kept</p>\r\n",
         "</body></html> \r\n<p>kept</p>\r\n", 0},
        {"marker-with-blank-is-no-marker",
         " <!--changes-->\r\n<!--CHANGES-->\r\n</body></html>\r\n",
         " <!--changes-->\r\n<!--CHANGES-->\r\n" + kCredit + kClose, 0},
        {"lf-only-template", "<body>\n<!--changes-->\n<p>x</p>\n</body></html>\n",
         "<body>\r\n<!--changes-->\r\n" + kBlock + "<p>x</p>\r\n" + kCredit + kClose, 1},
        {"cr-only-template", "<body>\r<!--changes-->\r</body></html>\r",
         "<body>\r\n<!--changes-->\r\n" + kBlock + kCredit + kClose, 1},
        {"closing-line-without-line-end", "<!--changes-->\r\n</body></html>",
         "<!--changes-->\r\n" + kBlock + kCredit + kClose, 1},
        {"no-closing-line-ends-with-last-line", "<p>x</p>\r\n<!--changes-->",
         "<p>x</p>\r\n<!--changes-->\r\n" + kBlock, 1},
        {"empty-template", "", "", 0},
        {"blank-lines-kept", "\r\n<!--changes-->\r\n\r\n\n</body></html>\r\n",
         "\r\n<!--changes-->\r\n" + kBlock + "\r\n\r\n" + kCredit + kClose, 1},
        {"credit-already-present", "<!--changes-->\r\n" + kCredit + kClose,
         "<!--changes-->\r\n" + kBlock + kCredit + kClose, 1},
        {"credit-below-closing-line-does-not-count", kClose + kCredit, kCredit + kClose, 0},
        {"bytes-passed-through", "<p>caf\xe9 \xc3\xa9</p>\r\n", "<p>caf\xe9 \xc3\xa9</p>\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WhatsNewPage::Page built = WhatsNewPage::Build(c.tmpl, kEntries, kDate);
        // The in-memory build returns the full text even when no marker was found; refusing such a
        // page is left to BuildWhatsNew, as the branch below shows.
        EXPECT_EQ(built.text, c.want) << c.name;
        EXPECT_EQ(built.blocks, c.blocks) << c.name;

        // Fresh folders for each row, so that the listings below show what this one build left
        // behind.
        PageFolders f;
        WriteFile(f.templatePath, c.tmpl);
        const Outcome<QString> result = f.Build();
        if (c.blocks == 0) {
            // Such a page would announce nothing: the run is told, the template stays as it is.
            EXPECT_EQ(result.Reason(),
                      "What's new page has no <!--changes--> line: " + f.templatePath)
                << c.name;
            EXPECT_EQ(ReadFile(f.templatePath), c.tmpl) << c.name;
            EXPECT_TRUE(Entries(f.tempDir).isEmpty()) << c.name;
            EXPECT_EQ(Entries(f.siteDir), QStringList({"whatsnew.html"})) << c.name;
            continue;
        }
        ASSERT_TRUE(result.Ok()) << c.name << ": " << result.Reason().toStdString();
        EXPECT_EQ(result.Value(), f.tempDir + "/whatsnew.html") << c.name;
        EXPECT_EQ(ReadFile(result.Value()), c.want) << c.name;
        EXPECT_EQ(ReadFile(f.templatePath), c.want) << c.name;
        // No helper files are left beside either copy.
        EXPECT_EQ(Entries(f.siteDir), QStringList({"whatsnew.html"})) << c.name;
        EXPECT_EQ(Entries(f.tempDir), QStringList({"whatsnew.html"})) << c.name;
    }
}

// The target is percent-encoded first and HTML-escaped after that, while the text is only escaped.
// A quote thus becomes %22 in the target and &quot; in the text. Escaping first would hand the
// encoder &quot;, which it would keep, since & and ; are among the characters it leaves alone. A
// percent sign is encoded even where it looks like part of a code, so %20 in a file name turns
// into %2520.
TEST(WhatsNewPage, LinkTargetIsPercentEncodedAndTextIsEscaped)
{
    const struct {
        const char* name;
        QString entry;
        // Both are written as they stand in the HTML, so an ampersand shows as &amp; in the target
        // as well.
        QByteArray target, text;
    } cases[] = {
        {"plain-path-as-it-stands", "/news/a-b_c.d~e.html", "/news/a-b_c.d~e.html",
         "/news/a-b_c.d~e.html"},
        {"percent-sign", "/100%.html", "/100%25.html", "/100%.html"},
        {"percent-that-looks-encoded", "/a%20b.html", "/a%2520b.html", "/a%20b.html"},
        {"hash-is-no-fragment", "/c#/notes.html", "/c%23/notes.html", "/c#/notes.html"},
        {"question-mark-is-no-query", "/why?.html", "/why%3F.html", "/why?.html"},
        {"blank", "/two words.htm", "/two%20words.htm", "/two words.htm"},
        {"ampersand-kept-then-escaped", "/a&b.html", "/a&amp;b.html", "/a&amp;b.html"},
        {"sub-delims-colon-at-kept", "/!$'()*+,;=:@.htm", "/!$'()*+,;=:@.htm", "/!$'()*+,;=:@.htm"},
        {"quote-and-angles", "/say\"<hi>\".htm", "/say%22%3Chi%3E%22.htm",
         "/say&quot;&lt;hi&gt;&quot;.htm"},
        {"backslash-and-brackets", "/a\\b[1]{2}|^`.htm", "/a%5Cb%5B1%5D%7B2%7D%7C%5E%60.htm",
         "/a\\b[1]{2}|^`.htm"},
        {"utf8-bytes", QString::fromUtf8("/caf\xc3\xa9.htm"), "/caf%C3%A9.htm", "/caf\xc3\xa9.htm"},
        {"slashes-kept", "//a//b/", "//a//b/", "//a//b/"},
        {"empty-entry", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // LinkLine returns the line without its CRLF, so the Link helper, which adds one, cannot
        // be used for the comparison.
        EXPECT_EQ(WhatsNewPage::LinkLine(c.entry),
                  "<a href=\"" + c.target + "\">" + c.text + "</a><br>")
            << c.name;
    }
}

TEST(BuildWhatsNew, LinksInThePageLeadToTheFiles)
{
    PageFolders f;
    WriteFile(f.templatePath, "<!--changes-->\r\n");
    // The blank, percent sign, hash and question mark in the second name must come out as %20,
    // %25, %23 and %3F. The template has no closing line, so no credit line is expected either.
    ASSERT_TRUE(f.Build({"/a&b.html", "/50% off #1?.htm"}).Ok());
    EXPECT_EQ(ReadFile(f.templatePath), "<!--changes-->\r\n" + kDateLine + Link("/a&amp;b.html") +
                                            Link("/50%25%20off%20%231%3F.htm", "/50% off #1?.htm"));
}

// The first build rewrites the template, and the second starts from that result. The marker line
// survives and new blocks go directly below it, which puts the newest on top. The credit line left
// by the first run is recognised and not written again.
TEST(BuildWhatsNew, SecondRunGoesAboveTheFirstWithOneCreditLine)
{
    PageFolders f;
    WriteFile(f.templatePath, "<html><body>\r\n<!--changes-->\r\n</body></html>\r\n");
    ASSERT_TRUE(f.Build({"/first.htm"}, "12/23/23 09:00:00").Ok());
    // A date without a time shows that the given text goes into the page as it is.
    ASSERT_TRUE(f.Build({"/second.htm", "/third.htm"}, "12/24/23").Ok());

    const QByteArray want = "<html><body>\r\n<!--changes-->\r\n"
                            "<hr>12/24/23<br>\r\n" +
                            Link("/second.htm") + Link("/third.htm") +
                            "<hr>12/23/23 09:00:00<br>\r\n" + Link("/first.htm") + kCredit + kClose;
    EXPECT_EQ(ReadFile(f.templatePath), want);
    EXPECT_EQ(ReadFile(f.tempDir + "/whatsnew.html"), want);
}

// Leaves out the date argument, so that BuildWhatsNew has to supply the time itself. The clock is
// read before and after the call to bracket the moment written to the page.
TEST(BuildWhatsNew, DateLineIsThePresentTime)
{
    PageFolders f;
    WriteFile(f.templatePath, "<!--changes-->\r\n");
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(BuildWhatsNew({"/a.htm"}, f.templatePath, f.tempDir).Ok());
    const std::time_t after = std::time(nullptr);

    const QList<QByteArray> lines = ReadFile(f.templatePath).split('\n');
    ASSERT_GE(lines.size(), 3);
    const QByteArray dateLine = lines[1].trimmed();
    ASSERT_TRUE(dateLine.startsWith("<hr>") && dateLine.endsWith("<br>")) << dateLine.toStdString();
    // Cuts off <hr> and <br>, four characters each: from the 25 characters of "<hr>12/24/23
    // 10:11:12<br>", mid(4, 17) leaves the date alone.
    const auto moment =
        DateTimeText::Parse(QString::fromLocal8Bit(dateLine.mid(4, dateLine.size() - 8)));
    ASSERT_TRUE(moment.has_value()) << dateLine.toStdString();
    // A locale's time may leave out the seconds.
    EXPECT_GE(*moment, before - 60);
    EXPECT_LE(*moment, after);
    // Formatting the parsed moment again must give the same text, so the page uses the format of
    // DateTimeText::General.
    EXPECT_EQ(DateTimeText::General(*moment),
              QString::fromLocal8Bit(dateLine.mid(4, dateLine.size() - 8)));
}

// Tries both shapes of a large file: one line of 3 MiB, and 20000 lines of 101 bytes each, about 2
// MB more. The letter changes from line to line, so lost or swapped neighbours would be noticed.
TEST(BuildWhatsNew, HandlesTemplatesOfSeveralMegabytes)
{
    PageFolders f;
    const QByteArray longLine(3 * 1024 * 1024, 'a');
    QByteArray manyLines;
    for (int i = 0; i < 20000; ++i)
        manyLines += QByteArray(100, char('a' + i % 26)) + "\n";
    WriteFile(f.templatePath, "<html><body>\r\n" + longLine + "\r\n<!--changes-->\r\n" + manyLines +
                                  "</body></html>\r\n");

    ASSERT_TRUE(f.Build().Ok());
    QByteArray manyLinesCrLf = manyLines;
    // manyLines holds bare LF ends, so this replacement cannot double a CR.
    manyLinesCrLf.replace("\n", "\r\n");
    const QByteArray want = "<html><body>\r\n" + longLine + "\r\n<!--changes-->\r\n" + kBlock +
                            manyLinesCrLf + kCredit + kClose;
    const QByteArray page = ReadFile(f.templatePath);
    // The sizes are compared separately because the check below can only say that the texts
    // differ, not by how much.
    EXPECT_EQ(page.size(), want.size());
    EXPECT_TRUE(page == want);
}

TEST(BuildWhatsNew, NeverFollowsALinkPlantedInTemp)
{
    // The link at the page's name points either to an existing file, which must keep its content,
    // or to nothing, where writing through the link would create the missing file.
    for (const bool dangling : {false, true}) {
        PageFolders f;
        WriteFile(f.templatePath, "<!--changes-->\r\n");
        const QString victim = f.root.path() + "/victim.txt";
        if (!dangling)
            WriteFile(victim, "precious");
        ASSERT_TRUE(QFile::link(victim, f.tempDir + "/whatsnew.html"));

        const Outcome<QString> result = f.Build();
        ASSERT_TRUE(result.Ok()) << result.Reason().toStdString();
        EXPECT_FALSE(QFileInfo(result.Value()).isSymLink()) << dangling;
        EXPECT_EQ(ReadFile(result.Value()), "<!--changes-->\r\n" + kBlock) << dangling;
        // In the dangling case this proves that no file was created at the far end of the link.
        EXPECT_EQ(QFileInfo::exists(victim), !dangling);
        if (!dangling) {
            EXPECT_EQ(ReadFile(victim), "precious");
        }
    }
}

// With a symbolic link as template, the new text must end up in the file it points to and the link
// itself must remain. Renaming a new file over the link's own name would break that.
TEST(BuildWhatsNew, ReplacesALinkedTemplateWhereItLivesAndKeepsItsMode)
{
    PageFolders f;
    const QString real = f.root.path() + "/real/news.html";
    WriteFile(real, "<!--changes-->\r\n");
    // Set explicitly, so that a replacement file made with some other default mode would be
    // noticed below.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(real, f.templatePath));

    ASSERT_TRUE(f.Build().Ok());
    EXPECT_TRUE(QFileInfo(f.templatePath).isSymLink());
    EXPECT_EQ(ReadFile(real), "<!--changes-->\r\n" + kBlock);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(f.root.path() + "/real"), QStringList({"news.html"}));
}

// Page and template share one path here, so both writes land on the same file. The wanted text has
// a single block: what was written first must not be read again as a template.
TEST(BuildWhatsNew, TemplateThatIsThePageFileItself)
{
    PageFolders f;
    f.templatePath = f.tempDir + "/whatsnew.html";
    WriteFile(f.templatePath, "<!--changes-->\r\n</body></html>\r\n");

    const Outcome<QString> result = f.Build();
    ASSERT_TRUE(result.Ok()) << result.Reason().toStdString();
    EXPECT_EQ(result.Value(), f.templatePath);
    EXPECT_EQ(ReadFile(f.templatePath), "<!--changes-->\r\n" + kBlock + kCredit + kClose);
}

TEST(BuildWhatsNewFailure, TemplateThatCannotBeRead)
{
    {
        PageFolders f;
        const Outcome<QString> result = f.Build();
        ExpectFailedAndUntouched(result, f.templatePath, {}, f.templatePath, "No such file");
        EXPECT_FALSE(QFileInfo::exists(f.templatePath));
        EXPECT_TRUE(Entries(f.tempDir).isEmpty());
    }
    {
        PageFolders f;
        // Puts a directory where the template should be. The shared failure check is not used, as
        // there are no template bytes to compare.
        QDir().mkpath(f.templatePath);
        const Outcome<QString> result = f.Build();
        EXPECT_FALSE(result.Ok());
        EXPECT_TRUE(result.Reason().contains(f.templatePath)) << result.Reason().toStdString();
        EXPECT_TRUE(result.Reason().contains("not a regular file"))
            << result.Reason().toStdString();
        EXPECT_TRUE(QFileInfo(f.templatePath).isDir());
        EXPECT_TRUE(Entries(f.tempDir).isEmpty());
    }
    {
        PageFolders f;
        // With an empty path there is no file to name, so the reason has to mention localwhatsnew
        // instead.
        f.templatePath.clear();
        const Outcome<QString> result = f.Build();
        EXPECT_FALSE(result.Ok());
        EXPECT_TRUE(result.Reason().contains("localwhatsnew")) << result.Reason().toStdString();
        EXPECT_TRUE(Entries(f.tempDir).isEmpty());
    }
}

TEST(BuildWhatsNewFailure, TemplateWithoutReadPermission)
{
    PageFolders f;
    const QByteArray before = "<!--changes-->\r\n</body></html>\r\n";
    WriteFile(f.templatePath, before);
    // Mode 0 takes away even the owner's right to read. It is set back right after the build,
    // because the failure check has to read the template itself.
    ASSERT_EQ(::chmod(QFile::encodeName(f.templatePath).constData(), 0), 0);

    const Outcome<QString> result = f.BuildUnprivileged();
    ::chmod(QFile::encodeName(f.templatePath).constData(), 0644);
    // The first letter is left out so that the match does not depend on whether it is a capital.
    ExpectFailedAndUntouched(result, f.templatePath, before, f.templatePath, "ermission");
    EXPECT_TRUE(Entries(f.tempDir).isEmpty());
}

TEST(BuildWhatsNewFailure, TempDirectoryThatCannotTakeThePage)
{
    // A successful build would drop the trailer and add the block and credit line, so a rewritten
    // template cannot pass for the untouched one.
    const QByteArray before = "<html>\r\n<!--changes-->\r\n</body></html>\r\ntrailer\r\n";
    const struct {
        const char* name;
        // Sets tempDir to the folder the build is to use and creates whatever should stand in the
        // way there. A plain function pointer is enough because the lambdas capture nothing.
        void (*prepare)(const PageFolders&, QString& tempDir);
        const char* reason;
    } cases[] = {
        {"temp-missing", [](const PageFolders& f, QString& t) { t = f.root.path() + "/gone"; },
         "No such file"},
        {"temp-is-a-file",
         [](const PageFolders& f, QString& t) {
             t = f.root.path() + "/plain";
             WriteFile(t, "x");
         },
         "Not a directory"},
        {"page-name-is-a-directory",
         [](const PageFolders& f, QString& t) {
             t = f.tempDir;
             QDir().mkpath(f.tempDir + "/whatsnew.html");
         },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageFolders f;
        WriteFile(f.templatePath, before);
        QString tempDir;
        c.prepare(f, tempDir);
        // Calls BuildWhatsNew directly, since PageFolders::Build would pass the fixture's own TEMP
        // folder instead of the one chosen by the row.
        const Outcome<QString> result = BuildWhatsNew(kEntries, f.templatePath, tempDir, kDate);
        ExpectFailedAndUntouched(result, f.templatePath, before, tempDir + "/whatsnew.html",
                                 c.reason);
        EXPECT_EQ(Entries(f.siteDir), QStringList({"whatsnew.html"})) << c.name;
        // Nothing was added to the TEMP folder of the fixture (the last row planted its entry).
        const QStringList planted =
            tempDir == f.tempDir ? QStringList{"whatsnew.html"} : QStringList{};
        EXPECT_EQ(Entries(f.tempDir), planted) << c.name;
    }
}

TEST(BuildWhatsNewFailure, TempDirectoryWithoutWritePermission)
{
    PageFolders f;
    const QByteArray before = "<!--changes-->\r\n";
    WriteFile(f.templatePath, before);
    // BuildUnprivileged leaves this folder closed because its owner write bit is off. The template
    // must stay unchanged although its own folder is writable, so a page that cannot be stored in
    // TEMP has to stop the build before the template is replaced.
    ASSERT_EQ(::chmod(QFile::encodeName(f.tempDir).constData(), 0555), 0);
    const Outcome<QString> result = f.BuildUnprivileged();
    ::chmod(QFile::encodeName(f.tempDir).constData(), 0755);
    ExpectFailedAndUntouched(result, f.templatePath, before, f.tempDir + "/whatsnew.html",
                             "ermission");
}

TEST(BuildWhatsNewFailure, TemplateThatCannotBeReplaced)
{
    // No file can be made beside a template whose name is already as long as a name may be,
    // whatever rights the user has.
    PageFolders f;
    // The name is exactly NAME_MAX long: NAME_MAX - 5 letters plus the five characters of ".html".
    // The template itself can be created, but a helper name that adds anything to it cannot.
    f.templatePath = f.siteDir + "/" + QString(NAME_MAX - 5, 'w') + ".html";
    const QByteArray before = "<!--changes-->\r\n</body></html>\r\n";
    WriteFile(f.templatePath, before);

    const Outcome<QString> result = f.Build();
    ExpectFailedAndUntouched(result, f.templatePath, before, f.templatePath, "too long");
    EXPECT_TRUE(result.Reason().contains("replaced")) << result.Reason().toStdString();
    EXPECT_EQ(Entries(f.siteDir).size(), 1);
}

TEST(BuildWhatsNewFailure, TemplateInReadOnlyDirectory)
{
    PageFolders f;
    const QByteArray before = "<!--changes-->\r\n</body></html>\r\n";
    WriteFile(f.templatePath, before);
    // The template file stays writable; only its folder is closed. The build must still fail,
    // because putting a new file in place of the old one needs write access to the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(f.siteDir).constData(), 0555), 0);
    const Outcome<QString> result = f.BuildUnprivileged();
    ::chmod(QFile::encodeName(f.siteDir).constData(), 0755);
    ExpectFailedAndUntouched(result, f.templatePath, before, f.templatePath, "ermission");
    EXPECT_EQ(Entries(f.siteDir), QStringList({"whatsnew.html"}));
}

// Both exclusion rules look at the full path, and only then are as many characters cut from the
// front as WWWDir has. With "www", "www/news/a.html" becomes "/news/a.html", and "xyz" gives the
// same because the cut does not compare the text. A forget rule "/a.htm" therefore does not
// exclude "www/a.htm".
TEST(AddChangedFile, TestsTheFullPathAndCutsTheEntry)
{
    const struct {
        const char* name;
        QStringList extensions, forgotten;
        const char* WWWDir;
        const char* linkText;
        // A list holding one empty string differs from an empty list: a path no longer than WWWDir
        // is still added, as an empty entry, while an excluded file adds nothing.
        QStringList want;
    } cases[] = {
        {"cut-by-length-of-wwwdir", {}, {}, "www", "www/news/a.html", {"/news/a.html"}},
        {"cut-compares-nothing", {}, {}, "xyz", "www/news/a.html", {"/news/a.html"}},
        {"empty-wwwdir-keeps-full-path",
         {},
         {},
         "",
         "home/ann/site/a.html",
         {"home/ann/site/a.html"}},
        {"remote-shorter-than-wwwdir-gives-empty-entry", {}, {}, "home/ann/site", "a.htm", {""}},
        {"remote-as-long-as-wwwdir-gives-empty-entry", {}, {}, "abc", "abc", {""}},
        {"extension-rule-excludes", {"gif"}, {}, "www", "www/logo.gif", {}},
        {"extension-rule-sees-dot-in-wwwdir", {"old"}, {}, "site.old", "site.old/index", {}},
        {"forget-rule-excludes-full-path", {}, {"www/a.htm"}, "www", "www/a.htm", {}},
        {"forget-rule-ignores-cut-form", {}, {"/a.htm"}, "www", "www/a.htm", {"/a.htm"}},
        {"kept-by-both-rules", {"gif"}, {"www/b.htm"}, "www", "www/a.htm", {"/a.htm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList changed;
        AddChangedFile(changed, c.extensions, c.forgotten, c.WWWDir, c.linkText);
        EXPECT_EQ(changed, c.want) << c.name;
    }
}

TEST(AddChangedFile, ListsAnUploadInOrderWithTheRulesOfTheSettingsFile)
{
    QTemporaryDir dir;
    const QString ini = dir.path() + "/tolvane.ini";
    // One forget line stands above the first section and one under [files], and both must take
    // effect. WWWDir is not read back from this file; the calls below pass the same folder by
    // hand.
    WriteFile(ini, "forget=home/ann/site/index.html\r\n"
                   "[options]\r\nWWWDir=home/ann/site\r\n"
                   "[files]\r\nextentie=gif,jpg\r\n"
                   "forget=home/ann/site/news/draft.htm\r\n");
    const QStringList extensions = LoadExtensions(ini);
    const QStringList forgotten = LoadForgetList(ini);

    QStringList changed;
    for (const char* linkText :
         {"home/ann/site/news/today.htm", "home/ann/site/index.html", "home/ann/site/img/logo.gif",
          "home/ann/site/news/draft.htm", "home/ann/site/photo.JPG", "home/ann/site/about.html"})
        AddChangedFile(changed, extensions, forgotten, "home/ann/site", linkText);
    // Of six uploads two remain, in upload order and without the 13 characters of "home/ann/site".
    // The forget lines drop index.html and draft.htm, and the extensions drop logo.gif and
    // photo.JPG, the latter showing that case does not matter.
    EXPECT_EQ(changed, QStringList({"/news/today.htm", "/about.html"}));
}
