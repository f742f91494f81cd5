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

#include "base/Dialogs.h"
#include "settings/AppContext.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"
#include "run/RunPlan.h"
#include "run/TreeScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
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
        best = std::min(best, clock.nsecsElapsed() / 1e9);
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
                PeakKiB() / 1024.0);
    std::fflush(stdout);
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
    std::printf("making %d files in %d directories under %s\n", files, directories,
                qPrintable(work.path()));
    if (!work.isValid() || !MakeSite(site, files, directories)) {
        std::fprintf(stderr, "cannot make the site\n");
        return 1;
    }

    StderrDialogs dialogs;
    ProgramPaths paths;
    paths.baseName = "bench";
    paths.programDir = work.path() + "/bin";
    paths.settingsDir = work.path() + "/config";
    paths.tempDir = work.path() + "/tmp";
    QDir().mkpath(paths.programDir);
    AppContext app(paths, {}, dialogs);
    ChangeStore store(app);
    if (!store.CreateAndOpen())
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
        TreeScan scan(app);
        scan.ScanTree(site);
        expect("scan", scan.files.size());
    });
    Report("scan", scanSeconds, files);

    auto checkPass = [&](ChangeCheck::Result wanted, const char* what) {
        TreeScan scan(app);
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
        TreeScan scan(app);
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
                QFileInfo(store.StorePath()).size() / 1048576.0,
                QFileInfo(store.StorePath() + "-wal").size() / 1048576.0);

    const double unchangedSeconds =
        BestSeconds(kRuns, [&] { checkPass(ChangeCheck::Unchanged, "unchanged"); });
    Report("unchanged", unchangedSeconds, files);

    // Compare=content: every file recorded with its content, as confirmed uploads leave it, then
    // every file touched, as a fresh checkout or a site generator leaves it.
    {
        TreeScan scan(app);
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
        touchedPlan = ScanAndPlan(app, &store, false);
        expect("touched", touchedPlan.SameContentCount());
    });
    Report("touched", touchedSeconds, files);

    QProcess sha;
    sha.setStandardOutputFile(QProcess::nullDevice());
    const QString shaCommand =
        "find '" + site + "' -type f -print0 | xargs -0 sha256sum";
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

    const double peakMiB = PeakKiB() / 1024.0;
    std::printf("unchanged / find = %.2f (aim: at most 3), peak memory %.1f MiB (aim: under 100)\n",
                unchangedSeconds / findSeconds, peakMiB);
    return countsRight ? 0 : 1;
}
