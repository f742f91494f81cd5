// SPDX-License-Identifier: GPL-3.0-or-later
// What the scan's one look at each file found, and the texts the change check builds from it.
#include "AppFixture.h"
#include "base/DateTimeText.h"
#include "base/LocalZone.h"
#include "run/CompactPaths.h"
#include "run/StampTexts.h"
#include "run/TreeScan.h"

#include <QDir>
#include <QFile>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetModified(const QString& path, std::time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Sets TZ (or unsets it, for nullptr) for the life of the object.
class ZoneVariable {
public:
    explicit ZoneVariable(const char* value)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old, hadOne_ = true;
        if (value)
            ::setenv("TZ", value, 1);
        else
            ::unsetenv("TZ");
    }
    ~ZoneVariable()
    {
        if (hadOne_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static std::string Now()
    {
        const char* value = std::getenv("TZ");
        return value ? value : "(unset)";
    }

private:
    std::string saved_;
    bool hadOne_ = false;
};

} // namespace

// Each listed file carries the time and size of what its name leads to, at its own index:
// a link the scan follows gives its target's.
TEST(ScanStamp, EveryListedFileCarriesItsTimeAndSize)
{
    AppFixture f;
    const QString site = f.Path("site");
    QDir().mkpath(site + "/sub");
    WriteFile(site + "/b.htm", "bbbb");
    WriteFile(site + "/A.htm", "a");
    WriteFile(site + "/sub/c.htm", QByteArray(3000, 'c'));
    ASSERT_EQ(::symlink("A.htm", QFile::encodeName(site + "/link.htm").constData()), 0);
    SetModified(site + "/A.htm", 1700000000, 5);
    SetModified(site + "/b.htm", 1600000000, 999999999);
    SetModified(site + "/sub/c.htm", 100, 0);
    f.app->settings.DataPad = site + "/";

    TreeScan scan(f.app->settings, f.app->extensions.run, f.app->activityLog);
    scan.ScanTree(site);
    ASSERT_EQ(scan.files.size(), 4);
    ASSERT_EQ(scan.stamps.size(), std::size_t(scan.files.size()));
    for (qsizetype i = 0; i < scan.files.size(); ++i) {
        SCOPED_TRACE(scan.files.at(i).toStdString());
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(scan.files.at(i)).constData(), &st), 0);
        const ScanStamp& stamp = scan.stamps.at(std::size_t(i));
        ASSERT_TRUE(stamp.Known());
        EXPECT_EQ(stamp.mtimeNs, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
        EXPECT_EQ(stamp.sizeBytes, st.st_size);
        EXPECT_EQ(stamp.Seconds(), st.st_mtime);
    }
}

TEST(ScanStamp, SecondsRoundDownBeforeTheEpochToo)
{
    const struct {
        const char* name;
        qint64 mtimeNs;
        qint64 seconds;
    } cases[] = {
        {"epoch", 0, 0},
        {"just-after", 1, 0},
        {"whole", 5000000000, 5},
        {"just-before", -1, -1},
        {"whole-before", -2000000000, -2},
        {"between-before", -1500000000, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((ScanStamp{c.mtimeNs, 0}).Seconds(), c.seconds);
    }
}

// The remembered texts are exactly what the change check worked out before, for seconds
// that share a slot of the table as well.
TEST(StampTexts, AreTheGeneralTextAndItsRerendering)
{
    const std::string savedLocale = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
    for (const std::time_t seconds : {std::time_t(0), std::time_t(86400), std::time_t(1700000000),
                                      std::time_t(1700000000 + 4096), std::time_t(1700000000),
                                      std::time_t(-3600), std::time_t(951782400)}) {
        SCOPED_TRACE(seconds);
        const StampTexts& texts = StampTextsOf(seconds);
        EXPECT_EQ(texts.present, DateTimeText::General(seconds));
        EXPECT_EQ(texts.rendered, DateTimeText::Rerender(DateTimeText::General(seconds)));
    }
    std::setlocale(LC_TIME, savedLocale.c_str());
}

// The zone is read once by naming the system's own zone file; a TZ the user set, even an
// empty one (UTC), stays as it is.
TEST(LocalZone, NamesTheSystemZoneOnlyWhenTzIsUnset)
{
    const struct {
        const char* name;
        const char* before; // nullptr: unset
        const char* after;
    } cases[] = {
        {"unset", nullptr, ":/etc/localtime"},
        {"named", "Europe/Oslo", "Europe/Oslo"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoneVariable zone(c.before);
        ReadLocalZoneOnce();
        EXPECT_EQ(ZoneVariable::Now(), c.after);
    }
}

// Listed compactly, the scan names the very same files in the same order, stamps alike.
TEST(CompactPaths, TheScanListsTheSamePathsCompactly)
{
    AppFixture f;
    const QString site = f.Path("site");
    for (const char* dir : {"a", "a/b", "B", "empty", "ünï"})
        QDir().mkpath(site + "/" + dir);
    for (const char* file : {"x.htm", "a/y.htm", "a/b/z.htm", "a/b/Z2.htm", "B/w.css", "ünï/ø.htm"})
        WriteFile(site + "/" + file, "x");
    ASSERT_EQ(::symlink("../x.htm", QFile::encodeName(site + "/a/link.htm").constData()), 0);
    f.app->settings.DataPad = site + "/";

    TreeScan full(f.app->settings, f.app->extensions.run, f.app->activityLog);
    full.ScanTree(site + "/"); // a start directory given with its "/"
    CompactPaths compact;
    TreeScan small(f.app->settings, f.app->extensions.run, f.app->activityLog);
    small.compactFiles = &compact;
    small.ScanTree(site + "/");

    ASSERT_EQ(full.files.size(), 7);
    EXPECT_TRUE(small.files.isEmpty());
    ASSERT_EQ(compact.size(), full.files.size());
    for (qsizetype i = 0; i < compact.size(); ++i) {
        EXPECT_EQ(compact.At(i), full.files.at(i));
        EXPECT_EQ(small.stamps.at(std::size_t(i)).mtimeNs, full.stamps.at(std::size_t(i)).mtimeNs);
    }
    EXPECT_EQ(small.LinkedFiles, full.LinkedFiles);
    EXPECT_EQ(small.directories, full.directories);
}
