// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "RecordingView.h"
#include "Unprivileged.h"
#include "settings/ExtensionSettings.h"
#include "settings/AppContext.h"
#include "run/TreeScan.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Runs TreeScan over real directory trees built below a fixture's "site" directory and compares
// the lists, log lines and failures it leaves behind. A test makes its entries and links first,
// then sets options or the ignore callback, calls ScanTree and reads the results from the same
// scan object. The scan is constructed before those options are set, yet follows them, so it reads
// the application's settings when it runs. Expected paths are written relative to the site, and
// the fixture converts the scan's absolute paths to match. Log lines reach the tests through the
// view the fixture attaches to the application.
struct ScanFixture : AppFixture {
    RecordingView view;
    // A reference to the view's own list, so it must be declared after view, and clearing it in a
    // test clears what the view recorded.
    QStringList& log = view.lines;
    TreeScan scan{app->settings, app->extensions.run, app->activityLog};

    // The root folder gets mode 0755 so that a scan run under Unprivileged can still pass through
    // it to the site.
    ScanFixture()
    {
        app->SetView(&view);
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        QDir().mkpath(Site());
    }

    QString Site() const { return Path("site"); }
    QString In(const QString& relative) const { return Site() + "/" + relative; }

    // Creates each entry below the site; a trailing "/" makes a directory.
    void Make(const QStringList& entries) const
    {
        // A file entry needs no entry for its directory first: "a/a1/w.htm" alone also brings "a"
        // and "a/a1" into being.
        for (const QString& entry : entries) {
            if (entry.endsWith('/'))
                QDir().mkpath(In(entry));
            else
                WriteFile(In(entry), "x");
        }
    }
    // Takes bytes because a QString cannot carry a name that is not valid UTF-8 through unchanged.
    // Only the last component is created, so a parent must be made by an earlier call. A failed
    // assertion here returns from this helper only; the calling test goes on.
    void MakeRaw(const QByteArray& relative, bool directory) const
    {
        const QByteArray path = QFile::encodeName(Site()) + "/" + relative;
        if (directory)
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        else
            ASSERT_EQ(::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    }
    // The target is stored as given and need not exist. A relative one is resolved from the
    // directory holding the link: "../outside/secret.txt" at site/leak.txt leads to the folder
    // beside the site.
    void Link(const QString& target, const QString& relative) const
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(In(relative)).constData()),
                  0);
    }

    // Strips the site's path and the one slash after it, so "<site>/a/y.htm" becomes "a/y.htm". A
    // path that is not below the site keeps its full text behind a "!", so it cannot match an
    // expected relative name by accident.
    QStringList Relative(const QStringList& full) const
    {
        QStringList out;
        for (const QString& path : full)
            out << (path.startsWith(Site() + "/") ? path.mid(Site().size() + 1) : "!" + path);
        return out;
    }
    QStringList Dirs() const { return Relative(scan.directories); }
    QStringList Files() const { return Relative(scan.files); }
};

} // namespace

TEST(ScanTree, BreadthFirstOrderSortedWithoutRegardToCase)
{
    ScanFixture f;
    f.Make({"b.htm", "A.htm", "readme", ".htaccess", "B/z.htm", "B/b1/x.htm", "a/y.htm",
            "a/a1/w.htm", "a/a1/deeper/v.htm", ".hidden/h.htm"});

    f.scan.ScanTree(f.Site());
    // All directories of one level come before the next level, so "B/b1" precedes "a/a1/deeper".
    // Byte order would put "B" before "a"; here case is ignored.
    const QStringList dirs{".hidden", "a", "B", "a/a1", "B/b1", "a/a1/deeper"};
    // A directory's own files stand together, in the order the directories are walked: the site's
    // four first, then those of ".hidden", "a", "B" and the deeper ones.
    const QStringList files{
        ".htaccess", "A.htm",   "b.htm",      "readme",     ".hidden/h.htm",
        "a/y.htm",   "B/z.htm", "a/a1/w.htm", "B/b1/x.htm", "a/a1/deeper/v.htm"};
    EXPECT_EQ(f.Dirs(), dirs);
    EXPECT_EQ(f.Files(), files);
    // Checked before the second scan, which writes to the same log.
    EXPECT_EQ(f.log, QStringList{"reading files..."});

    // A second scan starts from empty lists.
    f.scan.ScanTree(f.Site());
    EXPECT_EQ(f.Dirs(), dirs);
    EXPECT_EQ(f.Files(), files);
}

TEST(ScanTree, SmallTrees)
{
    // Names that differ only in case still need a fixed order: "A.htm" comes before "a.htm"
    // although it is created second. The version control row shows that whole names are matched,
    // at any depth: "x/.git" is left out, while ".gitignore" and ".github" are listed.
    const struct {
        const char* name;
        QStringList entries, dirs, files;
    } cases[] = {
        {"empty-tree", {}, {}, {}},
        {"files-only", {"b", "a.htm", "C.txt"}, {}, {"a.htm", "b", "C.txt"}},
        {"names-equal-but-for-case",
         {"a.htm", "A.htm", "b/", "B/"},
         {"B", "b"},
         {"A.htm", "a.htm"}},
        {"empty-directories", {"x/y/", "w/"}, {"w", "x", "x/y"}, {}},
        {"dot-names-listed",
         {".htaccess", ".well-known/acme", ".a/"},
         {".a", ".well-known"},
         {".htaccess", ".well-known/acme"}},
        {"version-control-not-walked",
         {".git/HEAD", ".svn/entries", ".hg/store/x", ".gitignore", ".github/ci.yml", "x/.git/c"},
         {".github", "x"},
         {".gitignore", ".github/ci.yml"}},
        {"blanks-quotes-non-ascii",
         {"my page.htm", "it's \"x\".htm", "ü/日本.htm"},
         {"ü"},
         {"it's \"x\".htm", "my page.htm", "ü/日本.htm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row gives it an empty site and an empty log, which the exact
        // comparison of the log relies on.
        ScanFixture f;
        f.Make(c.entries);
        f.scan.ScanTree(f.Site());
        EXPECT_EQ(f.Dirs(), c.dirs) << c.name;
        EXPECT_EQ(f.Files(), c.files) << c.name;
        EXPECT_EQ(f.log, QStringList{"reading files..."}) << c.name;
        EXPECT_TRUE(f.scan.Failures.isEmpty()) << c.name;
    }
}

TEST(ScanTree, StartDirectoryWithTrailingSlashGivesOneSlash)
{
    ScanFixture f;
    f.Make({"a.htm", "d/b.htm"});
    f.scan.ScanTree(f.Site() + "/");
    // Whole paths are compared here, so that a doubled slash after the start directory would show.
    EXPECT_EQ(f.scan.directories, QStringList{f.Site() + "/d"});
    EXPECT_EQ(f.scan.files, (QStringList{f.Site() + "/a.htm", f.Site() + "/d/b.htm"}));
    // The root directory is itself just a slash, so joining must not add another and give "//etc".
    EXPECT_EQ(TreeScan::JoinPath("/", "etc"), "/etc");
}

TEST(ScanTree, OnlyRegularFilesAndDirectoriesAreListed)
{
    ScanFixture f;
    f.Make({"plain.htm", "sub/in.htm"});
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.In("fifo")).constData(), 0644), 0);

    const QByteArray socketPath = QFile::encodeName(f.In("socket"));
    sockaddr_un address{};
    // The socket address has a short fixed array for the path. The length must stay strictly below
    // its size, so that the zeroed structure still supplies the terminating null after the copy.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    // Binding creates the socket's entry in the directory, and closing the descriptor does not
    // remove it. The result is kept and checked after the close, so that a failed bind does not
    // leave the descriptor open.
    const int bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(sock);
    ASSERT_EQ(bound, 0);

    f.Link(f.In("nowhere"), "broken");
    f.Link(f.In("plain.htm"), "link-to-file.htm");
    // This directory lies beside the site, so its file can be listed only through the link, and
    // then under the link's name: "link-to-dir/o.htm".
    const QString outside = f.Path("outside");
    WriteFile(outside + "/o.htm", "o");
    f.Link(outside, "link-to-dir");

    // Links are followed wherever they lead only when asked to (see LinksOutOfTheSite...).
    f.app->extensions.run.followLinks = RunSettings::FollowLinks::All;
    f.scan.ScanTree(f.Site());
    EXPECT_EQ(f.Dirs(), (QStringList{"link-to-dir", "sub"}));
    EXPECT_EQ(f.Files(),
              (QStringList{"link-to-file.htm", "plain.htm", "link-to-dir/o.htm", "sub/in.htm"}));
    // The pipe, the socket and the broken link are passed over without a line in the log.
    EXPECT_EQ(f.log, QStringList{"reading files..."});
}

// A link is followed only where it leads into the site (DataPad); [run] FollowLinks=all follows
// every one. The site itself may be reached through a link: what counts is where things lie.
TEST(ScanTree, LinksOutOfTheSiteAreSkippedWithALine)
{
    const struct {
        const char* name;
        bool followAll;
        bool siteThroughLink; // DataPad names a link to the site directory
        QStringList dirs, files;
        QStringList skipped; // link -> target, relative to the fixture's folder
    } cases[] = {
        {"inside-only",
         false,
         false,
         {"alias-dir", "sub"},
         {"alias.htm", "index.htm", "alias-dir/in.htm", "sub/in.htm"},
         {"site/keys -> outside/keys", "site/leak.txt -> outside/secret.txt"}},
        {"site-reached-through-a-link",
         false,
         true,
         {"alias-dir", "sub"},
         {"alias.htm", "index.htm", "alias-dir/in.htm", "sub/in.htm"},
         {"site/keys -> outside/keys", "site/leak.txt -> outside/secret.txt"}},
        {"follow-all",
         true,
         false,
         {"alias-dir", "keys", "sub"},
         {"alias.htm", "index.htm", "leak.txt", "alias-dir/in.htm", "keys/id_ed25519",
          "sub/in.htm"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        f.Make({"index.htm", "sub/in.htm"});
        WriteFile(f.Path("outside/keys/id_ed25519"), "private");
        WriteFile(f.Path("outside/secret.txt"), "secret");
        // The four links pair an absolute and a relative target both for leaving the site and for
        // staying inside it, so neither way of writing a target decides the outcome.
        f.Link(f.Path("outside/keys"), "keys");
        f.Link("../outside/secret.txt", "leak.txt");
        f.Link("index.htm", "alias.htm");
        f.Link(f.In("sub"), "alias-dir");
        QString dataPad = f.Site() + "/";
        // DataPad then names "via/" while the walk starts at the real site path. Comparing path
        // texts would put every target outside "via/"; the row expects the same lists as
        // "inside-only", so real locations must count.
        if (c.siteThroughLink) {
            ASSERT_EQ(::symlink(QFile::encodeName(f.Site()).constData(),
                                QFile::encodeName(f.Path("via")).constData()),
                      0);
            dataPad = f.Path("via") + "/";
        }
        f.app->settings.DataPad = dataPad;
        if (c.followAll)
            f.app->extensions.run.followLinks = RunSettings::FollowLinks::All;
        f.scan.ScanTree(f.Site());
        EXPECT_EQ(f.Dirs(), c.dirs);
        EXPECT_EQ(f.Files(), c.files);
        QStringList skipped;
        // Each row's short text is expanded to the full line. The target is expected as a resolved
        // absolute path, even for "leak.txt", whose link holds a relative one.
        for (const QString& line : c.skipped) {
            const QStringList parts = line.split(" -> ");
            skipped << "Skipped, the link leads out of the site: " + f.Path(parts[0]) + " -> " +
                           f.Path(parts[1]);
        }
        // This comparison also fixes the order, "keys" before "leak.txt", whereas the log is only
        // searched for each line.
        EXPECT_EQ(f.scan.SkippedLinks, skipped);
        for (const QString& line : skipped)
            EXPECT_TRUE(f.log.contains(line)) << line.toStdString();
        // Skipped, not failed; and only the followed file links are opened through a link.
        EXPECT_TRUE(f.scan.Failures.isEmpty());
        EXPECT_TRUE(f.scan.LinkedFiles.contains(f.In("alias.htm")));
        EXPECT_FALSE(f.scan.LinkedFiles.contains(f.In("index.htm")));
    }
}

// One looping link per row, so that a walk that followed it would soon end on an over-long
// path instead of branching without end.
TEST(ScanTree, LinkLoopsAreCut)
{
    using Links = std::function<void(const ScanFixture&)>;
    const struct {
        const char* name;
        // Called after the common tree "a/sub/f.htm" exists and before the scan, so a row adds
        // just its own links.
        Links make;
        QString reported;
        QStringList dirs, files;
        bool followAll = false; // [run] FollowLinks=all: links out of the site are followed
    } cases[] = {
        {"link-to-start",
         [](const ScanFixture& f) { f.Link("..", "a/loop"); },
         "a/loop",
         {"a", "a/sub"},
         {"a/sub/f.htm"}},
        {"link-to-itself",
         [](const ScanFixture& f) { f.Link(".", "a/sub/self"); },
         "a/sub/self",
         {"a", "a/sub"},
         {"a/sub/f.htm"}},
        {"link-two-levels-up",
         [](const ScanFixture& f) { f.Link("../..", "a/sub/up"); },
         "a/sub/up",
         {"a", "a/sub"},
         {"a/sub/f.htm"}},
        {"absolute-link-to-parent",
         [](const ScanFixture& f) { f.Link(f.In("a"), "a/sub/back"); },
         "a/sub/back",
         {"a", "a/sub"},
         {"a/sub/f.htm"}},
        {"second-link-to-one-directory",
         [](const ScanFixture& f) {
             WriteFile(f.Path("outside/o.htm"), "o");
             f.Link(f.Path("outside"), "z-second");
             // Created last but sorted first, so this link is the one walked into and "z-second"
             // is reported: the order of the walk decides, not the order of creation.
             f.Link(f.Path("outside"), "a-first");
         },
         "z-second",
         {"a", "a-first", "a/sub"},
         {"a-first/o.htm", "a/sub/f.htm"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        f.Make({"a/sub/f.htm"});
        c.make(f);
        if (c.followAll)
            f.app->extensions.run.followLinks = RunSettings::FollowLinks::All;
        f.scan.ScanTree(f.Site());
        EXPECT_EQ(f.Dirs(), c.dirs) << c.name;
        EXPECT_EQ(f.Files(), c.files) << c.name;
        // The whole log is compared, so a loop must be reported exactly once, under the link's
        // path and not its target's.
        EXPECT_EQ(f.log, (QStringList{"reading files...", "Not following link " + f.In(c.reported) +
                                                              ": its directory is listed already"}))
            << c.name;
        // The directory is listed once all the same: nothing is missing.
        EXPECT_TRUE(f.scan.Failures.isEmpty()) << c.name;
    }
}

TEST(ScanTree, UnreadableDirectoryIsLoggedAndTheWalkGoesOn)
{
    ScanFixture f;
    f.Make({"a/locked/secret.htm", "a/locked/inner/", "a/open.htm", "b/x.htm"});
    const QByteArray locked = QFile::encodeName(f.In("a/locked"));
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    {
        // Mode 0 does not keep out a process with root's rights, so the scan runs without them.
        // The object's scope covers only the scan; the mode is put back afterwards.
        Unprivileged user;
        ASSERT_TRUE(user.Effective());
        f.scan.ScanTree(f.Site());
    }
    ::chmod(locked.constData(), 0755);
    // The locked directory is itself listed, since its name comes from reading "a"; only its
    // contents, "inner" and "secret.htm", are absent.
    EXPECT_EQ(f.Dirs(), (QStringList{"a", "b", "a/locked"}));
    EXPECT_EQ(f.Files(), (QStringList{"a/open.htm", "b/x.htm"}));
    const QString line = "Cannot read directory " + f.In("a/locked") + ": Permission denied";
    EXPECT_EQ(f.log, (QStringList{"reading files...", line}));
    EXPECT_EQ(f.scan.Failures, QStringList{line});
}

TEST(ScanTree, StartDirectoryThatNamesNoDirectory)
{
    ScanFixture f;
    WriteFile(f.In("file.htm"), "x");
    const struct {
        const char* name;
        QString start, line;
    } cases[] = {
        {"empty", "", "Cannot read files: no start directory (DataPad) is set"},
        // Options has set DataPad since start-up; the walk still starts where start-up said.
        {"set-after-start-up", "",
         "The data path was set after start-up; start Tolvane again to use it."},
        {"missing", f.In("gone"),
         "Cannot read directory " + f.In("gone") + ": No such file or directory"},
        {"a-file", f.In("file.htm"),
         "Cannot read directory " + f.In("file.htm") + ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all rows, so the lines of the row before must go.
        f.log.clear();
        // Two rows pass the same empty start; only whether DataPad holds a value tells their
        // messages apart.
        f.app->settings.DataPad = QString(c.name) == "set-after-start-up"
                                      ? std::optional<QString>(f.Site() + "/")
                                      : std::nullopt;
        // Planted leftovers show that the lists are emptied even when the walk cannot start.
        f.scan.files = QStringList{"left from before"};
        f.scan.Failures = QStringList{"left from before"};
        f.scan.ScanTree(c.start);
        EXPECT_TRUE(f.scan.directories.isEmpty()) << c.name;
        EXPECT_TRUE(f.scan.files.isEmpty()) << c.name;
        EXPECT_EQ(f.log, (QStringList{"reading files...", c.line})) << c.name;
        EXPECT_EQ(f.scan.Failures, QStringList{c.line}) << c.name;
    }
}

TEST(ScanTree, NamesThatAreNotUtf8AreReportedNotMerged)
{
    ScanFixture f;
    // Both decode to the same text; listing either would give two files one path.
    f.MakeRaw("a\xff.htm", false);
    // A hex escape takes in every hex digit that follows, so the character after it must not be
    // one; here the dot ends it.
    f.MakeRaw("a\xfe.htm", false);
    // The directory is reported once and not entered: no report is expected for "inner.htm" inside
    // it.
    f.MakeRaw("d\xff", true);
    f.MakeRaw("d\xff/inner.htm", false);
    // The bytes EF BF BD are the valid encoding of the replacement character, the very text the
    // two bad names decode to. This file is therefore listed, while those two are only reported.
    f.Make({"ok.htm", QString::fromUtf8("a\xef\xbf\xbd.htm"), "ü.htm"});
    // Control characters in the directory part are escaped too.
    f.MakeRaw("x\ny", true);
    // The parent's name is valid UTF-8 despite its line break, so it is listed unescaped; escaping
    // applies only to the report about this file.
    f.MakeRaw("x\ny/\x1b[2J\xff", false);

    f.scan.ScanTree(f.Site());
    EXPECT_EQ(f.Dirs(), QStringList{"x\ny"});
    EXPECT_EQ(f.Files(), (QStringList{QString::fromUtf8("a\xef\xbf\xbd.htm"), "ok.htm", "ü.htm"}));
    // Drops the opening "reading files..." line; sorting then makes the comparison independent of
    // the order of the reports.
    QStringList reports = f.log.mid(1);
    reports.sort();
    const QString prefix = "Not listed, the name is not valid UTF-8: " + f.Site() + "/";
    const QStringList expected{prefix + "a\\xFE.htm", prefix + "a\\xFF.htm", prefix + "d\\xFF",
                               prefix + "x\\ny/\\x1B[2J\\xFF"};
    EXPECT_EQ(reports, expected);
    // Each is a failure of the walk.
    QStringList failures = f.scan.Failures;
    failures.sort();
    EXPECT_EQ(failures, expected);
}

TEST(ScanTree, NoLimitOnTheNumberOfEntries)
{
    ScanFixture f;
    const QByteArray dir = QFile::encodeName(f.In("many"));
    ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
    constexpr int kCount = 33000; // beyond what a 16-bit list could hold
    // Files are created from the highest number down, so the expected order cannot come from the
    // order of creation.
    for (int i = kCount - 1; i >= 0; --i) {
        // Padding to five digits makes text order equal number order: 7 becomes "f00007", and
        // "f32999" is last.
        const QByteArray path = dir + "/f" + QByteArray::number(i).rightJustified(5, '0');
        ASSERT_EQ(::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    }
    f.scan.ScanTree(f.Site());
    ASSERT_EQ(f.scan.files.size(), kCount);
    EXPECT_EQ(f.scan.files.first(), f.In("many/f00000"));
    EXPECT_EQ(f.scan.files.last(), f.In("many/f32999"));
}

TEST(ScanTree, AnIgnoredEntryIsNeitherListedNorWalkedInto)
{
    ScanFixture f;
    f.Make({"index.htm", "a.swp", "drafts/wip.htm", "drafts/inner/deep.htm", "sub/b.swp",
            "sub/c.htm"});
    QStringList asked;
    // The callback refers to local variables and stays in the scan until it is replaced below, so
    // they must outlive every scan that uses it.
    f.scan.ignore = [&](const QString& path, bool isDirectory) {
        // The added slash marks what the scan said was a directory, so a wrong flag would show in
        // the comparison.
        asked << f.Relative({path})[0] + (isDirectory ? "/" : "");
        return path.endsWith(".swp") || (isDirectory && path.endsWith("/drafts"));
    };
    f.scan.ScanTree(f.Site());
    EXPECT_EQ(f.Dirs(), QStringList{"sub"});
    EXPECT_EQ(f.Files(), (QStringList{"index.htm", "sub/c.htm"}));
    // Ignored directories are expected with a trailing slash, and entries in the order of the
    // walk: those of the site before "sub/b.swp".
    EXPECT_EQ(f.Relative(f.scan.Ignored), (QStringList{"a.swp", "drafts/", "sub/b.swp"}));
    // Asked once per entry, and nothing inside the ignored directory was even looked at.
    asked.sort();
    // "drafts/" appears but "drafts/wip.htm" does not, which shows that the walk stopped at the
    // directory.
    EXPECT_EQ(asked,
              (QStringList{"a.swp", "drafts/", "index.htm", "sub/", "sub/b.swp", "sub/c.htm"}));
    EXPECT_TRUE(f.scan.Failures.isEmpty());

    // A directory the walk could not read is no failure when it is ignored.
    f.Make({"locked/secret.htm"});
    const QByteArray locked = QFile::encodeName(f.In("locked"));
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    // This replaces the first rule, so "drafts" and the ".swp" files are no longer ignored in the
    // second scan; only its failures are looked at.
    f.scan.ignore = [](const QString& path, bool) { return path.endsWith("/locked"); };
    {
        Unprivileged user;
        ASSERT_TRUE(user.Effective());
        f.scan.ScanTree(f.Site());
    }
    ::chmod(locked.constData(), 0755);
    EXPECT_TRUE(f.scan.Failures.isEmpty()) << f.scan.Failures.join('\n').toStdString();
    EXPECT_TRUE(f.scan.unreadableDirectories.isEmpty());
}
