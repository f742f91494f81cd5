// SPDX-License-Identifier: GPL-3.0-or-later
// [run] MaxRate through `tolvane --send` as a process against pyftpdlib on 127.0.0.1: a run
// takes at least the time its rate allows, whatever the number of sessions. Only that lower
// bound is a behaviour; how fast a run goes is measured in bench/.
#include "SendFixture.h"

#include <QElapsedTimer>

namespace {

QByteArray Bytes(qint64 size, char seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i * 31 + (i >> 9));
    return bytes;
}

} // namespace

TEST(MaxRate, AThreeMegabyteUploadTakesAtLeastTheTimeTheRateAllows)
{
    constexpr qint64 kMiB = 1024 * 1024;
    // 3 MiB at 1 MiB/s with a burst of one second's worth: 2 s at the least. Two sessions on
    // one bucket each would have sent their half in half a second.
    const struct {
        const char* name;
        const char* run;
        std::vector<qint64> sizes;
    } cases[] = {
        {"one-file-one-session", "Pacing=confirmed\nMaxRate=1M\n", {3 * kMiB}},
        {"two-sessions-share-the-rate",
         "Pacing=confirmed\nConnections=2\nMaxRate=1024K\n",
         {3 * kMiB / 2, 3 * kMiB / 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendFixture f;
        ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
        QFile::remove(f.Site() + "/index.html");
        QFile::remove(f.Site() + "/sub/page.html");
        std::vector<QByteArray> contents;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            contents.push_back(Bytes(c.sizes[i], char('a' + i)));
            WriteFile(f.Site() + QString("/big%1.bin").arg(i), contents.back());
        }
        WriteFile(f.SettingsFile(),
                  f.SettingsText(f.server->Host(), f.server->Password()) + "[run]\n" + c.run);
        QElapsedTimer clock;
        clock.start();
        const ProcessResult r = f.Run({"--send"});
        const qint64 elapsedMs = clock.elapsed();
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        for (size_t i = 0; i < contents.size(); ++i)
            EXPECT_EQ(ReadFile(f.ServerPathOf(QString("big%1.bin").arg(i))), contents[i]);
        if (c.sizes.size() > 1) {
            EXPECT_EQ(f.Sessions(), 2);
        }
        // A little under 2 s for the clocks' own slack.
        EXPECT_GE(elapsedMs, 1900) << c.name;
    }
}
