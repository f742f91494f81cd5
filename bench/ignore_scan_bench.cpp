// SPDX-License-Identifier: GPL-3.0-or-later
// Times the tree scan with and without an ignore file of the usual kind, to show what the
// patterns cost per entry.
//
// Build and run (from the source directory, with an existing build directory "build"):
//   cmake --build build --target benchmarks && build/bench/ignore_scan_bench [files] [directories]
//
// The site (100,000 files in 1,000 directories unless given) is made in a temporary directory
// under $TMPDIR (else /tmp) and removed at the end. Passes, each the fastest of three:
//   plain     ScanTree with no ignore file
//   ignoring  ScanTree asking the site's ignore rules (twelve lines that ignore no file of the
//             tree, so every line is tried on every entry: the dearest case)
// It exits with 1 when a pass did not list every file.

#include "settings/AppContext.h"
#include "run/IgnoreFile.h"
#include "run/TreeScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

constexpr char kRules[] = "# editors\n*.swp\n*~\n.#*\n# drafts\ndrafts/*\n!drafts/ready.html\n"
                          "/secret.env\n**/cache/\nnode_modules/\n*.[oa]\nbuild/**\n"
                          "[Tt]humbs.db\n.DS_Store\n";

double BestSeconds(const std::function<void()>& pass)
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        pass();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
    }
    return best;
}

bool MakeSite(const QString& root, int files, int directories)
{
    for (int d = 0; d < directories; ++d) {
        const QString dir = QString("%1/d%2/s%3").arg(root).arg(d % 10).arg(d);
        if (!QDir().mkpath(dir))
            return false;
        const int here = files / directories + (d < files % directories ? 1 : 0);
        for (int n = 0; n < here; ++n) {
            const QByteArray path =
                QFile::encodeName(dir) + "/page" + QByteArray::number(n) + ".htm";
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0)
                return false;
            ::close(fd);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int directories = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (files <= 0 || directories <= 0) {
        std::fprintf(stderr, "usage: %s [files] [directories]\n", argv[0]);
        return 2;
    }
    QTemporaryDir work(QDir::tempPath() + "/tolvane-bench-XXXXXX");
    const QString site = work.path() + "/site";
    if (!work.isValid() || !MakeSite(site, files, directories)) {
        std::fprintf(stderr, "cannot make the site\n");
        return 1;
    }
    QFile rules(site + "/" + kIgnoreFileName);
    if (!rules.open(QIODevice::WriteOnly) || rules.write(kRules) < 0)
        return 1;
    rules.close();

    ProgramPaths paths;
    paths.baseName = "bench";
    paths.programDir = work.path() + "/bin";
    paths.settingsDir = work.path() + "/config";
    paths.tempDir = work.path() + "/tmp";
    AppContext app(paths, {});
    const SiteIgnore ignore = LoadSiteIgnore(site);
    if (!ignore.problems.isEmpty())
        return 1;

    bool countsRight = true;
    // Every file, every directory and the ten top directories are each asked about once.
    const int entries = files + directories + std::min(10, directories);
    auto pass = [&](const char* name, bool withRules) {
        const double seconds = BestSeconds([&] {
            TreeScan scan(app.settings, app.extensions.run, app.activityLog);
            if (withRules)
                scan.ignore = [&](const QString& path, bool isDirectory) {
                    return ignore.Ignores(path, isDirectory);
                };
            scan.ScanTree(site);
            // The ignore file is listed by the plain scan and kept back by the other.
            if (scan.files.size() != files + (withRules ? 0 : 1))
                countsRight = false;
        });
        std::printf("%-9s %8.3f s  %10.0f files/s\n", name, seconds, files / seconds);
        std::fflush(stdout);
        return seconds;
    };
    const double plain = pass("plain", false);
    const double ignoring = pass("ignoring", true);
    std::printf("ignore rules: %zu lines, %.2f us per entry, the scan %.2f times as long\n",
                ignore.rules.rules.size(), (ignoring - plain) * 1e6 / entries, ignoring / plain);
    return countsRight ? 0 : 1;
}
