// Uploads one large file to pyftpdlib on 127.0.0.1 with the program's FTP client and, to the
// same server, with curl in active mode, and prints both throughputs and the client's peak
// memory. Usage: ftp_upload_bench [MiB] [rounds]   (defaults: 1024 MiB, 3 rounds)
#include "ftp/modFTP.h"
#include "shell/Dialogs.h"
#include "shell/EventWait.h"
#include "shell/modTolvane.h"

// The server launcher of the tests, built into this program too.
#include "PyFtpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Peak and present resident memory of this process, in KiB.
qint64 StatusKiB(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool MakeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < bytes; written += block.size()) {
        block[0] = char(written >> 20); // no two blocks alike
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - written)) < 0)
            return false;
    }
    return true;
}

double MiBPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? (bytes / 1048576.0) / (ms / 1000.0) : 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    const qint64 bytes = mib * 1024 * 1024;

    QTemporaryDir work;
    const QString source = work.filePath("upload.bin");
    std::printf("writing a %lld MiB test file...\n", mib);
    if (!MakeFile(source, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    PyFtpServer server;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.StartError()));
        return 1;
    }

    StderrDialogs dialogs;
    ProgramPaths paths;
    paths.baseName = "tolvane";
    paths.programDir = paths.settingsDir = paths.tempDir = work.path();
    modTolvane app(paths, {}, dialogs);
    modFTP ftp(app);
    if (!ftp.FtpLogin(server.Host(), server.User(), server.Password(), 15)) {
        std::fprintf(stderr, "login failed: %d %s\n", ftp.LastStatus, qPrintable(ftp.LastErrorText));
        return 1;
    }
    const qint64 rssBefore = StatusKiB("VmRSS:");

    std::vector<double> ours, curls;
    for (int round = 1; round <= rounds; ++round) {
        const QString remote = QStringLiteral("tolvane-%1.bin").arg(round);
        QElapsedTimer clock;
        clock.start();
        (void)ftp.FtpCommand("STOR " + remote, true, source);
        WaitUntil([&] { return ftp.Transfer().Settled(); }, -1);
        const qint64 ms = clock.elapsed();
        const bool stored = ftp.Transfer().state == TransferRecord::State::Stored &&
                            QFileInfo(server.Path(remote)).size() == bytes;
        if (!stored) {
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(ftp.Transfer().detail));
            return 1;
        }
        QFile::remove(server.Path(remote));
        ours.push_back(MiBPerSecond(bytes, ms));

        const QString curlRemote = QStringLiteral("curl-%1.bin").arg(round);
        QProcess curl;
        clock.restart();
        curl.start("curl", {"-s", "-S", "-P", "127.0.0.1", "-T", source,
                            QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4")
                                .arg(server.User(), server.Password())
                                .arg(server.Port())
                                .arg(curlRemote)});
        curl.waitForFinished(-1);
        const qint64 curlMs = clock.elapsed();
        if (curl.exitCode() != 0 || QFileInfo(server.Path(curlRemote)).size() != bytes) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return 1;
        }
        QFile::remove(server.Path(curlRemote));
        curls.push_back(MiBPerSecond(bytes, curlMs));
        std::printf("round %d: tolvane %.0f MiB/s (%lld ms), curl %.0f MiB/s (%lld ms)\n", round,
                    ours.back(), ms, curls.back(), curlMs);
    }
    (void)ftp.FtpCommand("QUIT", ftp.BinaryWanted);
    ftp.SocketClose(ftp.dsSocket1);

    const double oursMedian = Median(ours), curlMedian = Median(curls);
    std::printf("median: tolvane %.0f MiB/s, curl %.0f MiB/s, ratio %.0f%%\n", oursMedian,
                curlMedian, curlMedian > 0 ? 100.0 * oursMedian / curlMedian : 0.0);
    std::printf("memory: resident %lld KiB before the uploads, peak %lld KiB (VmHWM)\n", rssBefore,
                StatusKiB("VmHWM:"));
    return 0;
}
