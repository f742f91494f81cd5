// SPDX-License-Identifier: GPL-3.0-or-later
// Uploads one large file to OpenSSH's sshd on 127.0.0.1 (the tests' own fixture, so it runs as
// root) with the program's SFTP client, with OpenSSH's `sftp -b` (put) and with `scp`, in turns,
// and prints each round, the medians, Tolvane against sftp (aim: at least 90 %) and the peak
// memory. Every upload logs in with the same key; the cipher is each client's default choice.
// Beside the wall-clock figures it gives each client's CPU seconds (user and system) per GiB,
// which a busy machine disturbs far less: Tolvane's own process, and sftp or scp together with
// the ssh process each of them runs.
// Usage: sftp_upload_bench [MiB] [rounds]   (defaults: 1024 MiB, 3)
#include "BenchFigures.h"
#include "sftp/SftpClient.h"

#include "RunTool.h"
#include "SshdServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

// CPU seconds, user and system, of this process or of its ended children.
double CpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    const qint64 bytes = mib * 1024 * 1024;

    SshdServer server;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "no sshd: %s\n", qPrintable(server.StartError()));
        return 1;
    }
    QTemporaryDir work;
    const QString source = work.filePath("upload.bin");
    std::printf("writing a %lld MiB test file...\n", mib);
    if (!MakeFile(source, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    const QString knownHosts = work.filePath("known_hosts");
    {
        QFile f(knownHosts);
        if (!f.open(QIODevice::WriteOnly) || f.write(server.KnownHostsLine().toUtf8()) < 0)
            return 1;
    }
    const QStringList sshOptions = {
        "-i", server.ClientKeyPath(),      "-o", "UserKnownHostsFile=" + knownHosts,
        "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
        "-o", "IdentitiesOnly=yes",        "-P", QString::number(server.Port())};
    const QString target = server.User() + "@" + server.Address();

    SftpClient::Login login;
    login.host = server.Address();
    login.port = server.Port();
    login.user = server.User();
    login.keyFile = server.ClientKeyPath();
    login.useAgent = false;
    login.knownHostsFile = knownHosts;

    std::vector<double> ours, sftps, scps;
    std::vector<double> ourCpu, sftpCpu, scpCpu; // seconds per GiB
    const double gib = double(bytes) / (1024.0 * 1024 * 1024);
    const auto arrived = [&](const QString& name) {
        return QFileInfo(server.Path(name)).size() == bytes;
    };
    for (int round = 1; round <= rounds; ++round) {
        QElapsedTimer clock;
        const double selfBefore = CpuSeconds(RUSAGE_SELF);
        clock.start();
        SftpClient client;
        const Outcome<> connected = client.Connect(login);
        const QString ourName = QStringLiteral("tolvane-%1.bin").arg(round);
        const Outcome<> sent = connected ? client.UploadFile(source, ourName) : connected;
        client.Disconnect();
        const qint64 ourMs = clock.elapsed();
        ourCpu.push_back((CpuSeconds(RUSAGE_SELF) - selfBefore) / gib);
        if (!sent || !arrived(ourName)) {
            std::fprintf(stderr, "tolvane: %s\n", qPrintable(sent.Reason()));
            return 1;
        }
        QFile::remove(server.Path(ourName));
        ours.push_back(MiBPerSecond(bytes, ourMs));

        const QString sftpName = QStringLiteral("sftp-%1.bin").arg(round);
        const QString batch = work.filePath("batch");
        {
            QFile f(batch);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 1;
            f.write(QStringLiteral("put %1 %2\n").arg(source, sftpName).toUtf8());
        }
        double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
        clock.restart();
        const ToolRun sftp =
            RunTool("/usr/bin/sftp",
                    QStringList{"-q", "-b", batch} + sshOptions + QStringList{target}, {}, 600000);
        const qint64 sftpMs = clock.elapsed();
        sftpCpu.push_back((CpuSeconds(RUSAGE_CHILDREN) - childrenBefore) / gib);
        if (!sftp.ok || !arrived(sftpName)) {
            std::fprintf(stderr, "%s\n", qPrintable(sftp.Describe("sftp")));
            return 1;
        }
        QFile::remove(server.Path(sftpName));
        sftps.push_back(MiBPerSecond(bytes, sftpMs));

        // OpenSSH 9's scp speaks SFTP to the server (the server allows nothing else).
        const QString scpName = QStringLiteral("scp-%1.bin").arg(round);
        childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
        clock.restart();
        const ToolRun scp =
            RunTool("/usr/bin/scp",
                    QStringList{"-q"} + sshOptions + QStringList{source, target + ":" + scpName},
                    {}, 600000);
        const qint64 scpMs = clock.elapsed();
        scpCpu.push_back((CpuSeconds(RUSAGE_CHILDREN) - childrenBefore) / gib);
        if (!scp.ok || !arrived(scpName)) {
            std::fprintf(stderr, "%s\n", qPrintable(scp.Describe("scp")));
            return 1;
        }
        QFile::remove(server.Path(scpName));
        scps.push_back(MiBPerSecond(bytes, scpMs));
        std::printf("round %d: tolvane %.0f MiB/s (%lld ms), sftp -b %.0f MiB/s (%lld ms), scp "
                    "%.0f MiB/s (%lld ms)\n",
                    round, ours.back(), ourMs, sftps.back(), sftpMs, scps.back(), scpMs);
        std::fflush(stdout);
    }
    const double our = Median(ours), sftp = Median(sftps), scp = Median(scps);
    std::printf("\nmedians (MiB/s): tolvane %.0f, sftp -b %.0f, scp %.0f\n", our, sftp, scp);
    std::printf("tolvane/sftp %.0f%% (aim: at least 90%%), tolvane/scp %.0f%%\n",
                sftp > 0 ? 100.0 * our / sftp : 0.0, scp > 0 ? 100.0 * our / scp : 0.0);
    std::printf("CPU seconds per GiB (medians): tolvane %.2f, sftp + ssh %.2f, scp + ssh %.2f\n",
                Median(ourCpu), Median(sftpCpu), Median(scpCpu));
    std::printf("memory: peak %lld KiB (VmHWM)\n", StatusKiB("VmHWM:"));
    return 0;
}
