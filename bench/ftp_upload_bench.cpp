// SPDX-License-Identifier: GPL-3.0-or-later
// Uploads one large file to a real server on 127.0.0.1 with the program's FTP client and, to the
// same server, with curl, in each of four combinations: active and passive mode, clear text and
// explicit TLS. It prints the throughputs, TLS against clear text for each mode, and the
// client's peak memory. The server is vsftpd where it can run (as root), else pyftpdlib (with
// its TLS handler for TLS). Usage: ftp_upload_bench [MiB] [rounds]   (defaults: 1024 MiB, 3)
#include "BenchFigures.h"
#include "app/FtpSessionOptionsOf.h"
#include "ftp/FtpClient.h"
#include "base/EventWait.h"
#include "settings/AppContext.h"

// The server launcher of the tests, built into this program too.
#include "PyFtpServer.h"
#include "VsftpdServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {} // namespace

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
    ProgramPaths paths;
    paths.baseName = "tolvane";
    paths.programDir = paths.settingsDir = paths.tempDir = work.path();

    const struct {
        const char* name;
        ConnectionSettings::Mode mode;
        bool tls;
    } combinations[] = {
        {"active clear", ConnectionSettings::Mode::Active, false},
        {"passive clear", ConnectionSettings::Mode::Passive, false},
        {"active TLS", ConnectionSettings::Mode::Active, true},
        {"passive TLS", ConnectionSettings::Mode::Passive, true},
    };
    double medians[4] = {};
    double curlMedians[4] = {};
    int index = 0;
    for (const auto& c : combinations) {
        // Any one server for all four, so that TLS is compared with clear text like for like.
        VsftpdServer::Options vsftpdOptions;
        vsftpdOptions.tls = c.tls;
        auto vsftpd = std::make_unique<VsftpdServer>(vsftpdOptions);
        std::unique_ptr<PyFtpServer> pyftpd;
        QString host, user, password, fingerprint, certificate, serverName;
        quint16 port = 0;
        std::function<QString(const QString&)> pathOf;
        if (vsftpd->IsRunning()) {
            serverName = "vsftpd";
            host = vsftpd->Host();
            port = vsftpd->Port();
            user = vsftpd->User();
            password = vsftpd->Password();
            fingerprint = vsftpd->Fingerprint();
            certificate = vsftpd->CertificatePath();
            pathOf = [&](const QString& name) { return vsftpd->Path(name); };
        } else {
            PyFtpServer::Options options;
            options.tls = c.tls;
            pyftpd = std::make_unique<PyFtpServer>(options);
            if (!pyftpd->IsRunning()) {
                std::fprintf(stderr, "no server: %s; %s\n", qPrintable(vsftpd->StartError()),
                             qPrintable(pyftpd->StartError()));
                return 1;
            }
            serverName = "pyftpdlib";
            host = pyftpd->Host();
            port = pyftpd->Port();
            user = pyftpd->User();
            password = pyftpd->Password();
            fingerprint = pyftpd->Fingerprint();
            certificate = pyftpd->CertificatePath();
            pathOf = [&](const QString& name) { return pyftpd->Path(name); };
        }

        AppContext app(paths, {});
        app.extensions.connection.mode = c.mode;
        if (c.tls) {
            app.extensions.connection.security = ConnectionSettings::Security::Tls;
            app.extensions.connection.trustedCertificate = NormalizeFingerprint(fingerprint);
        }
        FtpClient ftp(FtpSessionOptionsOf(app.extensions, app.dataRate,
                                          [&app](const QString& text) { app.LogToFile(text); }));
        if (!ftp.FtpLogin(host, user, password, 15)) {
            std::fprintf(stderr, "%s: login failed: %s\n", c.name, qPrintable(ftp.LoginFailure()));
            return 1;
        }
        std::vector<double> ours, curls;
        for (int round = 1; round <= rounds; ++round) {
            const QString remote = QStringLiteral("tolvane-%1.bin").arg(round);
            QElapsedTimer clock;
            clock.start();
            (void)ftp.FtpCommand("STOR " + remote, true, source);
            WaitUntil([&] { return ftp.Transfer().Settled(); }, -1);
            const qint64 ms = clock.elapsed();
            const bool stored = ftp.Transfer().state == TransferRecord::State::Stored &&
                                QFileInfo(pathOf(remote)).size() == bytes;
            if (!stored) {
                std::fprintf(stderr, "%s: upload failed: %s\n", c.name,
                             qPrintable(ftp.Transfer().detail));
                return 1;
            }
            QFile::remove(pathOf(remote));
            ours.push_back(MiBPerSecond(bytes, ms));

            // Debian 12's curl cannot do active mode over TLS (its EPRT/PORT set-up fails
            // with "sa_addr inet_ntop() failed"): that comparison is left out.
            if (c.tls && c.mode == ConnectionSettings::Mode::Active) {
                std::printf("%s (%s), round %d: tolvane %.0f MiB/s (%lld ms), curl n/a\n", c.name,
                            qPrintable(serverName), round, ours.back(), ms);
                continue;
            }
            const QString curlRemote = QStringLiteral("curl-%1.bin").arg(round);
            QStringList arguments = {"-s", "-S", "--noproxy", "*", "-T", source};
            if (c.mode == ConnectionSettings::Mode::Active)
                arguments << "-P"
                          << "127.0.0.1";
            QString url = QStringLiteral("ftp://127.0.0.1:%1/%2").arg(port).arg(curlRemote);
            if (c.tls) {
                // The certificate names localhost; curl is sent there on 127.0.0.1. TLS 1.2 at
                // most: Debian 12's curl ends TLS 1.3 data connections so that vsftpd may lose
                // an upload's tail.
                arguments << "--ssl-reqd"
                          << "--cacert" << certificate << "--tls-max"
                          << "1.2"
                          << "--resolve" << QStringLiteral("localhost:%1:127.0.0.1").arg(port);
                url = QStringLiteral("ftp://localhost:%1/%2").arg(port).arg(curlRemote);
            }
            arguments << "--user" << user + ":" + password << url;
            QProcess curl;
            clock.restart();
            curl.start("curl", arguments);
            curl.waitForFinished(-1);
            const qint64 curlMs = clock.elapsed();
            if (curl.exitCode() != 0 || QFileInfo(pathOf(curlRemote)).size() != bytes) {
                std::fprintf(stderr, "%s: curl failed: %s\n", c.name,
                             curl.readAllStandardError().constData());
                return 1;
            }
            QFile::remove(pathOf(curlRemote));
            curls.push_back(MiBPerSecond(bytes, curlMs));
            std::printf(
                "%s (%s), round %d: tolvane %.0f MiB/s (%lld ms), curl %.0f MiB/s (%lld ms)\n",
                c.name, qPrintable(serverName), round, ours.back(), ms, curls.back(), curlMs);
        }
        ftp.Quit();
        DispatchEvents(100);
        medians[index] = Median(ours);
        curlMedians[index] = Median(curls);
        ++index;
    }

    std::printf("\nmedians (MiB/s)      tolvane    curl   tolvane/curl\n");
    for (int i = 0; i < 4; ++i) {
        if (curlMedians[i] > 0)
            std::printf("%-18s %9.0f %7.0f %8.0f%%\n", combinations[i].name, medians[i],
                        curlMedians[i], 100.0 * medians[i] / curlMedians[i]);
        else
            std::printf("%-18s %9.0f     n/a\n", combinations[i].name, medians[i]);
    }
    for (int i = 0; i < 2; ++i)
        std::printf("%s: TLS keeps %.0f%% of clear-text throughput (aim: at least 70%%)\n",
                    i == 0 ? "active" : "passive",
                    medians[i] > 0 ? 100.0 * medians[i + 2] / medians[i] : 0.0);
    std::printf("memory: peak %lld KiB (VmHWM)\n", StatusKiB("VmHWM:"));
    return 0;
}
