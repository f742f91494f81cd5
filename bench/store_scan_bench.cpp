// SPDX-License-Identifier: GPL-3.0-or-later
// Times the tree scan plus the store's change check for every file of a generated site, next to
// find(1) listing the same tree with modification times.
//
// Build and run (from the source directory, with an existing build directory "build"):
//   cmake --build build --target benchmarks && build/bench/store_scan_bench [files] [directories]
//
// The site (100,000 files in 1,000 directories unless given) is made in a temporary directory
// under $TMPDIR (else /tmp) and removed at the end. Passes:
//   find       find DIR -type f -printf '%T@ %p\n' > /dev/null
//   scan       ScanTree alone
//   empty      ScanTree + HasChanged for every file, store empty (every file is new)
//   record     RecordChange for every file, one committed row each, as the update run writes them
//   unchanged  ScanTree + HasChanged for every file, every file recorded and unchanged
//   touched    after a new modification time for every file (same bytes), the plan of a run
//              with [run] Compare=content: ScanTree, HasChanged, the content lookup and the
//              hash of every file, each found SameContent
//   sha256sum  find DIR -type f -print0 | xargs -0 sha256sum > /dev/null, the same bytes
//   same-rows  RecordSameContent: the new times of all files, written in one transaction
// Repeatable passes run three times and report the fastest. Peak memory is ru_maxrss.
//
//   store_scan_bench --unchanged [files] [directories]   (default 1,000,000 in 10,000)
// makes the site, records every file in one transaction, and times find next to the plan of
// a run with nothing changed (ScanAndPlan), each plan in a process of its own so that its
// peak memory is its own. With TOLVANE_BENCH_BEFORE=path/to/another/store_scan_bench, that
// build plans the same site and store too, in turn with this one.

#include "base/Dialogs.h"
#include "settings/AppContext.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"
#include "run/RunPlan.h"
#include "run/RunSite.h"
#include "run/TreeScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRuns = 3;

double BestSeconds(int runs, const std::function<void()>& pass)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        pass();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
    }
    return best;
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ten top directories, each with its share of subdirectories, and the files spread evenly.
bool MakeSite(const QString& root, int files, int directories)
{
    QStringList dirs;
    const int top = std::max(1, std::min(10, directories));
    for (int t = 0; t < top; ++t)
        dirs << QString("%1/d%2").arg(root).arg(t, 2, 10, QChar('0'));
    for (int i = 0; dirs.size() < directories; ++i)
        dirs << QString("%1/s%2").arg(dirs[i % top]).arg(i / top, 3, 10, QChar('0'));
    const QByteArray content(300, 'x');
    for (int i = 0; i < dirs.size(); ++i) {
        if (!QDir().mkpath(dirs[i]))
            return false;
        const int here = files / directories + (i < files % directories ? 1 : 0);
        for (int n = 0; n < here; ++n) {
            const QByteArray path = QFile::encodeName(dirs[i]) + "/page" +
                                    QByteArray::number(n).rightJustified(4, '0') + ".htm";
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, content.constData(), content.size()) != content.size())
                return false;
            ::close(fd);
        }
    }
    return true;
}

void Report(const char* pass, double seconds, int files)
{
    std::printf("%-10s %8.3f s  %10.0f files/s  peak %6.1f MiB\n", pass, seconds, files / seconds,
                double(PeakKiB()) / 1024.0);
    std::fflush(stdout);
}

ProgramPaths BenchPaths(const QString& work)
{
    ProgramPaths paths;
    paths.baseName = "bench";
    paths.programDir = work + "/bin";
    paths.settingsDir = work + "/config";
    paths.tempDir = work + "/tmp";
    return paths;
}

// One plan of the recorded site, in this process: its time, the files found unchanged and
// the process's peak memory, on one line for the parent to read.
int PlanChild(const QString& work, const QString& site)
{
    StderrDialogs dialogs;
    AppContext app(BenchPaths(work), {});
    ChangeStore store(app.paths.StorePath());
    if (!store.OpenStore())
        return 1;
    app.StartDir = site;
    app.settings.DataPad = site + "/";
    QElapsedTimer clock;
    clock.start();
    const RunPlan plan =
        ScanAndPlan(RunSite{app.settings, app.extensions.run, app.StartDir, app.paths.tempDir},
                    app.activityLog, &store, false);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // The high-water mark of this process's own memory: ru_maxrss would count the parent's
    // size at the fork as well.
    long peak = PeakKiB();
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toLong();
    std::printf("plan %.6f %d %zu %ld\n", seconds, plan.unchanged, std::size_t(plan.files.size()),
                peak);
    return 0;
}

struct PlanFigures {
    double seconds = 1e300;
    long peakKiB = 0;
    bool right = true;
};

void PlanIn(const QString& program, const QString& work, const QString& site, int files,
            PlanFigures& figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {"--plan-child", work, site});
    child.waitForFinished(-1);
    double seconds = 0;
    int unchanged = 0;
    std::size_t entries = 0;
    long peak = 0;
    const QByteArray line = child.readAllStandardOutput();
    if (std::sscanf(line.constData(), "plan %lf %d %zu %ld", &seconds, &unchanged, &entries,
                    &peak) != 4 ||
        unchanged != files || entries != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), line.constData());
        figures.right = false;
        return;
    }
    figures.seconds = std::min(figures.seconds, seconds);
    figures.peakKiB = std::max(figures.peakKiB, peak);
}

// The site of a row, said as it is made.
bool MakeBenchSite(const QTemporaryDir& work, const QString& site, int files, int directories)
{
    std::printf("making %d files in %d directories under %s\n", files, directories,
                qPrintable(work.path()));
    if (work.isValid() && MakeSite(site, files, directories))
        return true;
    std::fprintf(stderr, "cannot make the site\n");
    return false;
}

int UnchangedRow(int files, int directories)
{
    QTemporaryDir work(QDir::tempPath() + "/tolvane-bench-XXXXXX");
    const QString site = work.path() + "/site";
    if (!MakeBenchSite(work, site, files, directories))
        return 1;
    {
        StderrDialogs dialogs;
        const ProgramPaths paths = BenchPaths(work.path());
        QDir().mkpath(paths.programDir);
        AppContext app(paths, {});
        ChangeStore store(app.paths.StorePath());
        if (!store.CreateAndOpen(dialogs))
            return 1;
        TreeScan scan(app.settings, app.extensions.run, app.activityLog);
        scan.ScanTree(site);
        const Outcome<> recorded = store.WriteTogether([&]() -> Outcome<> {
            for (const QString& file : scan.files) {
                const Outcome<ChangeCheck> check = store.HasChanged(file);
                if (!check)
                    return Failure{check.Reason()};
                if (const Outcome<> row = store.RecordChange(file, check->timeText); !row)
                    return row;
            }
            return {};
        });
        if (!recorded || !store.Checkpoint()) {
            std::fprintf(stderr, "cannot record the site: %s\n", qPrintable(recorded.Reason()));
            return 1;
        }
    }
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    const QStringList findArguments{site, "-type", "f", "-printf", "%T@ %p\n"};
    const QString self = QCoreApplication::applicationFilePath();
    const QString before = QProcessEnvironment::systemEnvironment().value("TOLVANE_BENCH_BEFORE");
    double findSeconds = 1e300;
    PlanFigures now, then;
    for (int round = 0; round < kRuns; ++round) {
        QElapsedTimer clock;
        clock.start();
        find.start("find", findArguments);
        find.waitForFinished(-1);
        findSeconds = std::min(findSeconds, double(clock.nsecsElapsed()) / 1e9);
        PlanIn(self, work.path(), site, files, now);
        if (!before.isEmpty())
            PlanIn(before, work.path(), site, files, then);
    }
    std::printf("%-10s %8.3f s\n", "find", findSeconds);
    std::printf("%-10s %8.3f s  peak %6.1f MiB  %5.0f bytes per file  %.2f x find\n", "plan",
                now.seconds, double(now.peakKiB) / 1024.0,
                double(now.peakKiB) * 1024.0 / double(files), now.seconds / findSeconds);
    if (!before.isEmpty())
        std::printf("%-10s %8.3f s  peak %6.1f MiB  %5.0f bytes per file  %.2f x find\n"
                    "plan / before: time %.2f, peak memory %.2f\n",
                    "before", then.seconds, double(then.peakKiB) / 1024.0,
                    double(then.peakKiB) * 1024.0 / double(files), then.seconds / findSeconds,
                    now.seconds / then.seconds, double(now.peakKiB) / double(then.peakKiB));
    std::printf("unchanged plan / find = %.2f (aim: at most 2.5), peak %.1f MiB (aim: at most "
                "128 at 1,000,000 files)\n",
                now.seconds / findSeconds, double(now.peakKiB) / 1024.0);
    return now.right && then.right ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--plan-child") == 0)
        return PlanChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "--unchanged") == 0)
        return UnchangedRow(argc > 2 ? std::atoi(argv[2]) : 1000000,
                            argc > 3 ? std::atoi(argv[3]) : 10000);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int directories = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (files <= 0 || directories <= 0) {
        std::fprintf(stderr, "usage: %s [files] [directories]\n", argv[0]);
        return 2;
    }

    QTemporaryDir work(QDir::tempPath() + "/tolvane-bench-XXXXXX");
    const QString site = work.path() + "/site";
    if (!MakeBenchSite(work, site, files, directories))
        return 1;

    StderrDialogs dialogs;
    ProgramPaths paths;
    paths.baseName = "bench";
    paths.programDir = work.path() + "/bin";
    paths.settingsDir = work.path() + "/config";
    paths.tempDir = work.path() + "/tmp";
    QDir().mkpath(paths.programDir);
    AppContext app(paths, {});
    ChangeStore store(app.paths.StorePath());
    if (!store.CreateAndOpen(dialogs))
        return 1;

    bool countsRight = true;
    auto expect = [&](const char* what, int got) {
        if (got != files) {
            std::fprintf(stderr, "%s: %d of %d files\n", what, got, files);
            countsRight = false;
        }
    };

    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    const QStringList findArguments{site, "-type", "f", "-printf", "%T@ %p\n"};
    auto runFind = [&] {
        find.start("find", findArguments);
        find.waitForFinished(-1);
    };
    runFind(); // the tree was just written: its pages are in the cache for every pass alike
    const double findSeconds = BestSeconds(kRuns, runFind);
    Report("find", findSeconds, files);

    const double scanSeconds = BestSeconds(kRuns, [&] {
        TreeScan scan(app.settings, app.extensions.run, app.activityLog);
        scan.ScanTree(site);
        expect("scan", int(scan.files.size()));
    });
    Report("scan", scanSeconds, files);

    auto checkPass = [&](ChangeCheck::Result wanted, const char* what) {
        TreeScan scan(app.settings, app.extensions.run, app.activityLog);
        scan.ScanTree(site);
        int matching = 0;
        for (const QString& file : scan.files) {
            const Outcome<ChangeCheck> check = store.HasChanged(file);
            matching += check && check->result == wanted;
        }
        expect(what, matching);
    };
    const double emptySeconds =
        BestSeconds(kRuns, [&] { checkPass(ChangeCheck::Changed, "empty"); });
    Report("empty", emptySeconds, files);

    const double recordSeconds = BestSeconds(1, [&] {
        TreeScan scan(app.settings, app.extensions.run, app.activityLog);
        scan.ScanTree(site);
        int written = 0;
        for (const QString& file : scan.files) {
            const Outcome<ChangeCheck> check = store.HasChanged(file);
            written += check && store.RecordChange(file, check->timeText).Ok();
        }
        expect("record", written);
    });
    Report("record", recordSeconds, files);
    std::printf("store %.1f MiB, write-ahead log %.1f MiB\n",
                double(QFileInfo(store.StorePath()).size()) / 1048576.0,
                double(QFileInfo(store.StorePath() + "-wal").size()) / 1048576.0);

    const double unchangedSeconds =
        BestSeconds(kRuns, [&] { checkPass(ChangeCheck::Unchanged, "unchanged"); });
    Report("unchanged", unchangedSeconds, files);

    // Compare=content: every file recorded with its content, as confirmed uploads leave it, then
    // every file touched, as a fresh checkout or a site generator leaves it.
    {
        TreeScan scan(app.settings, app.extensions.run, app.activityLog);
        scan.ScanTree(site);
        ContentHashes hashes(store.Database());
        const Outcome<> kept = store.WriteTogether([&]() -> Outcome<> {
            for (const QString& file : scan.files) {
                const Outcome<ChangeCheck> check = ChangeStore::AsChanged(file);
                const Outcome<FileContent> content = HashFile(file);
                if (!check || !content)
                    return Failure{"cannot read " + file};
                if (const Outcome<> row = store.RecordChange(file, check->timeText); !row)
                    return row;
                if (const Outcome<> row = hashes.Record(file, check->timeText, *content); !row)
                    return row;
            }
            return {};
        });
        if (!kept) {
            std::fprintf(stderr, "cannot record the contents: %s\n", qPrintable(kept.Reason()));
            return 1;
        }
        const timespec later[2] = {{::time(nullptr) + 100, 0}, {::time(nullptr) + 100, 0}};
        for (const QString& file : scan.files)
            ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), later, 0);
    }
    app.StartDir = site;
    app.settings.DataPad = site + "/";
    app.extensions.run.compareContent = true;
    RunPlan touchedPlan;
    const double touchedSeconds = BestSeconds(kRuns, [&] {
        touchedPlan = RunPlan(); // one plan at a time, as in a run
        touchedPlan =
            ScanAndPlan(RunSite{app.settings, app.extensions.run, app.StartDir, app.paths.tempDir},
                        app.activityLog, &store, false);
        expect("touched", touchedPlan.SameContentCount());
    });
    Report("touched", touchedSeconds, files);

    QProcess sha;
    sha.setStandardOutputFile(QProcess::nullDevice());
    const QString shaCommand = "find '" + site + "' -type f -print0 | xargs -0 sha256sum";
    const double shaSeconds = BestSeconds(kRuns, [&] {
        sha.start("sh", {"-c", shaCommand});
        sha.waitForFinished(-1);
    });
    Report("sha256sum", shaSeconds, files);

    const double sameRowsSeconds = BestSeconds(1, [&] {
        const Outcome<> same = RecordSameContent(touchedPlan, store);
        if (!same)
            std::fprintf(stderr, "same-rows: %s\n", qPrintable(same.Reason()));
    });
    Report("same-rows", sameRowsSeconds, files);
    std::printf("touched / sha256sum = %.2f (aim: at most 1.5); hashing and content lookups "
                "alone (touched - unchanged) / sha256sum = %.2f\n",
                touchedSeconds / shaSeconds, (touchedSeconds - unchangedSeconds) / shaSeconds);

    const double peakMiB = double(PeakKiB()) / 1024.0;
    std::printf("unchanged / find = %.2f (aim: at most 3), peak memory %.1f MiB (aim: under 100)\n",
                unchangedSeconds / findSeconds, peakMiB);
    return countsRight ? 0 : 1;
}
