// SPDX-License-Identifier: GPL-3.0-or-later
// The site's .tolvaneignore, through `tolvane --send` as a process against pyftpdlib on
// 127.0.0.1: what it names is not uploaded, not on the page, not deleted, and named only by a
// dry run; a line that cannot be read stops the run before it connects.
#include "SendFixture.h"
#include "SqlFile.h"

namespace {

// One site on its own FTP server, driven through the program as a process. A test writes files and
// patterns first, then calls Send, and reads the outcome from the printed output, the server's
// directory and the store. Files, server and store last as long as the object, so each Send builds
// on what the earlier ones published.
struct IgnoringSite {
    SendFixture f;
    // The keys placed under [run], each ending in a newline. A test may change them between runs,
    // as Send reads them afresh.
    QByteArray run = "Pacing=confirmed\nDeleteRemoved=yes\n";

    QString Local(const QString& rel) const { return f.Site() + "/" + rel; }
    QString OnServer(const QString& rel) const { return f.ServerPathOf(rel); }
    QString StorePath() const { return f.root.filePath("bin/tolvane.mdb"); }
    // The count comes back as text, hence the comparisons with "0" and "1". The pattern is pasted
    // into the SQL as it is, so it must hold no single quote, and % and _ act as wildcards.
    QByteArray Count(const QString& like)
    {
        const QByteArray sql = "SELECT count(*) FROM page WHERE file LIKE '" + like.toUtf8() + "'";
        return Sql(StorePath()).Rows(sql.constData())[0];
    }
    // Replaces the whole ignore file at the site's root; patterns of an earlier call do not stay.
    void Ignore(const QByteArray& lines) const { WriteFile(Local(".tolvaneignore"), lines); }
    ProcessResult Send(QStringList more = {})
    {
        WriteFile(f.SettingsFile(),
                  f.SettingsText(f.server->Host(), f.server->Password()) + "[run]\n" + run);
        return f.Run(QStringList{"--send"} + more);
    }
};

} // namespace

TEST(IgnoreFile, CommonShapesStayOffTheServerAndOffThePage)
{
    IgnoringSite s;
    ASSERT_TRUE(s.f.server->IsRunning()) << s.f.server->StartError().toStdString();
    s.Ignore("# editors\n*.swp\n*~\n\n# drafts, but one is ready\ndrafts/*\n!drafts/keep.html\n"
             "/secret.env\n");
    for (const char* rel :
         {".index.html.swp", "sub/page.html~", "drafts/wip.html", "drafts/keep.html",
          "drafts/deep/x.html", "secret.env", "sub/secret.env"})
        WriteFile(s.Local(rel), "<html>" + QByteArray(rel) + "</html>\n");

    const ProcessResult dry = s.Send({"--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << Shown(dry);
    // The order counts in this comparison. The ignore file is listed though no pattern names it,
    // and drafts/deep/ stands as one entry for its whole tree, without x.html.
    EXPECT_EQ(
        LinesAfter(dry.out, "Ignored: "),
        (QStringList{s.Local(".index.html.swp"), s.Local(".tolvaneignore"), s.Local("drafts/deep/"),
                     s.Local("drafts/wip.html"), s.Local("secret.env"), s.Local("sub/page.html~")}))
        << Shown(dry);
    // Four remain: index.html, sub/page.html, drafts/keep.html and sub/secret.env.
    EXPECT_TRUE(dry.out.contains("Dry run: 4 to upload, 0 unchanged, 0 skipped, 6 ignored; "))
        << Shown(dry);

    const ProcessResult sent = s.Send();
    ASSERT_EQ(sent.exitCode, 0) << Shown(sent);
    for (const char* rel : {"index.html", "sub/page.html", "drafts/keep.html", "sub/secret.env"})
        EXPECT_TRUE(QFileInfo::exists(s.OnServer(rel))) << rel;
    for (const char* rel : {".tolvaneignore", ".index.html.swp", "sub/page.html~",
                            "drafts/wip.html", "drafts/deep", "secret.env"})
        EXPECT_FALSE(QFileInfo::exists(s.OnServer(rel))) << rel;
    // A real run does not speak of them: not in its lines, not in its summary.
    EXPECT_FALSE(sent.out.contains("gnored")) << Shown(sent);
    // The four files of the dry run plus the what's-new page.
    EXPECT_TRUE(sent.out.contains("Summary: 5 uploaded, 0 failed, 0 unchanged\n")) << Shown(sent);
    const QByteArray page = ReadFile(s.f.server->Path("www/news/whatsnew.html"));
    EXPECT_TRUE(page.contains("keep.html")) << page.constData();
    EXPECT_FALSE(page.contains("wip.html")) << page.constData();
    EXPECT_FALSE(page.contains(".swp")) << page.constData();
    EXPECT_EQ(s.Count("%drafts/wip.html"), "0");
}

TEST(IgnoreFile, DeleteRemovedLeavesAnIgnoredFilesServerCopyAlone)
{
    IgnoringSite s;
    ASSERT_TRUE(s.f.server->IsRunning()) << s.f.server->StartError().toStdString();
    WriteFile(s.Local("notes.txt"), "mine\n");
    WriteFile(s.Local("gone.html"), "<html>gone</html>\n");
    WriteFile(s.Local("old/a.html"), "<html>a</html>\n");
    // This run has no ignore file yet, so all three files get a server copy and a row, which the
    // later checks depend on.
    ASSERT_EQ(s.Send().exitCode, 0);
    ASSERT_TRUE(QFileInfo::exists(s.OnServer("notes.txt")));
    ASSERT_TRUE(QFileInfo::exists(s.OnServer("old/a.html")));

    // All three go locally; two of them are ignored from now on.
    s.Ignore("notes.txt\nold/\n");
    for (const char* rel : {"notes.txt", "gone.html"})
        ASSERT_TRUE(QFile::remove(s.Local(rel)));
    ASSERT_TRUE(QDir(s.Local("old")).removeRecursively());

    const ProcessResult dry = s.Send({"--dry-run"});
    // gone.html matches no pattern and shows that deletion is really on. With no RemoteRoot set,
    // the expected remote path is the local one without its leading slash.
    EXPECT_EQ(LinesAfter(dry.out, "Would delete: "), QStringList{s.Local("gone.html").mid(1)})
        << Shown(dry);
    // old/ is gone locally with all it held, yet being ignored it is not planned for removal
    // either.
    EXPECT_TRUE(LinesAfter(dry.out, "Would remove the directory").isEmpty()) << Shown(dry);

    const ProcessResult run = s.Send();
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    EXPECT_TRUE(run.out.contains(", 1 deleted")) << Shown(run);
    EXPECT_FALSE(QFileInfo::exists(s.OnServer("gone.html")));
    EXPECT_TRUE(QFileInfo::exists(s.OnServer("notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(s.OnServer("old/a.html")));
    // Their rows stay, so that lifting the pattern later knows what the server holds.
    EXPECT_EQ(s.Count("%/notes.txt"), "1");
    EXPECT_EQ(s.Count("%/old/a.html"), "1");
    EXPECT_EQ(s.Count("%/gone.html"), "0");
}

TEST(IgnoreFile, AnUnreadableLineStopsTheRunBeforeItConnects)
{
    IgnoringSite s;
    ASSERT_TRUE(s.f.server->IsRunning()) << s.f.server->StartError().toStdString();
    s.run = {}; // fixed pacing logs in before it scans
    s.Ignore("*.swp\n\n[abc\n");
    const QString named =
        "The ignore file " + s.Local(".tolvaneignore") + ", line 3, cannot be read: \"[abc\"";
    for (const QStringList& more :
         {QStringList{}, QStringList{"--dry-run"}, QStringList{"--catch-up"}}) {
        SCOPED_TRACE(more.join(' ').toStdString());
        const ProcessResult r = s.Send(more);
        EXPECT_EQ(r.exitCode, 1) << Shown(r);
        EXPECT_TRUE(r.err.contains(named)) << Shown(r);
        EXPECT_TRUE(r.err.contains("the run does not start")) << Shown(r);
        EXPECT_FALSE(r.out.contains("Copy file: ")) << Shown(r);
    }
    // Checked after the loop, so it covers all three ways of starting.
    EXPECT_EQ(s.f.Sessions(), 0);
    // The store may be absent or empty, but must hold no row; it is queried only if the file
    // exists.
    EXPECT_FALSE(QFileInfo::exists(s.StorePath()) && s.Count("%") != "0");

    // Confirmed pacing decides before it logs in: refused there too.
    s.run = "Pacing=confirmed\n";
    const ProcessResult confirmed = s.Send();
    EXPECT_EQ(confirmed.exitCode, 1) << Shown(confirmed);
    EXPECT_TRUE(confirmed.err.contains(named)) << Shown(confirmed);
    EXPECT_EQ(s.f.Sessions(), 0);
}
