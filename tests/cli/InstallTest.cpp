// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "QtPrinters.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

TEST(Install, PutsProgramDesktopEntryIconsManPageAndReadmeUnderThePrefix)
{
    QTemporaryDir prefix;
    QProcess install;
    install.start("cmake", {"--install", TOLVANE_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString bin = prefix.filePath("bin/tolvane");
    EXPECT_TRUE(QFileInfo(bin).isExecutable());
    const QByteArray desktop = [&] {
        QFile f(prefix.filePath("share/applications/tolvane.desktop"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(desktop.contains("Exec=tolvane")) << desktop.toStdString();
    // Started from the desktop, the program keeps a log file (in its data directory, as an
    // installed program): a failure can be looked up after the window is closed.
    EXPECT_TRUE(desktop.contains("\nExec=tolvane /L\n")) << desktop.toStdString();
    EXPECT_TRUE(desktop.contains("Icon=tolvane"));
    EXPECT_TRUE(desktop.contains("over FTP, FTPS or SFTP")) << desktop.toStdString();
    for (int size : {16, 32, 48}) {
        const QImage icon(
            prefix.filePath(QString("share/icons/hicolor/%1x%1/apps/tolvane.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }
    {
        // Qt's SVG module is not a dependency, so the drawing is checked as the XML it must be.
        QFile svg(prefix.filePath("share/icons/hicolor/scalable/apps/tolvane.svg"));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        ASSERT_TRUE(xml.readNextStartElement());
        EXPECT_EQ(xml.name(), QStringLiteral("svg"));
        EXPECT_EQ(xml.attributes().value("viewBox"), QStringLiteral("0 0 1 1"));
        int shapes = 0;
        while (xml.readNextStartElement()) {
            shapes +=
                xml.name() == QStringLiteral("circle") || xml.name() == QStringLiteral("polygon");
            xml.skipCurrentElement();
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(shapes, 4) << "disc, face, shaft and head";
    }
    QFile readme(prefix.filePath("share/doc/tolvane/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_TRUE(readme.readAll().contains("## Where things live"));
    // The manual page is installed compressed, as man expects it.
    QProcess gunzip;
    gunzip.start("gzip", {"-dc", prefix.filePath("share/man/man1/tolvane.1.gz")});
    ASSERT_TRUE(gunzip.waitForFinished(30000));
    ASSERT_EQ(gunzip.exitCode(), 0) << gunzip.readAllStandardError().toStdString();
    const QByteArray page = gunzip.readAllStandardOutput();
    for (const char* word : {"\\-\\-send", "FTPHost", "localwhatsnew", "extentie", "EXIT STATUS",
                             "tolvane.mdb", "tolvane.LOG", "XDG_DATA_HOME", "\\-\\-dry\\-run",
                             "\\-\\-all", "\\-\\-site", "Pacing", "confirmed"})
        EXPECT_TRUE(page.contains(word)) << word;

    // The systemd user units, each naming the program by its name alone, which systemd finds
    // wherever the prefix put it.
    for (const char* unit :
         {"tolvane-watch@.service", "tolvane-publish@.service", "tolvane-publish@.timer"}) {
        SCOPED_TRACE(unit);
        const QByteArray text = ReadFile(prefix.filePath(QString("lib/systemd/user/") + unit));
        ASSERT_FALSE(text.isEmpty());
        if (QByteArray(unit).endsWith(".service")) {
            EXPECT_TRUE(text.contains("\nExecStart=tolvane --send ")) << text.toStdString();
        }
    }
    EXPECT_TRUE(ReadFile(prefix.filePath("lib/systemd/user/tolvane-watch@.service"))
                    .contains("--watch --quiet --site %i"));

    // The installed program runs from there.
    QProcess version;
    version.start(bin, {"--version"});
    ASSERT_TRUE(version.waitForFinished(30000));
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_TRUE(version.readAllStandardOutput().contains(TOLVANE_VERSION));
}
