#include "QtPrinters.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Install, PutsProgramDesktopEntryIconsAndManPageUnderThePrefix)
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
    EXPECT_TRUE(desktop.contains("Icon=tolvane"));
    for (int size : {16, 32}) {
        const QImage icon(prefix.filePath(QString("share/icons/hicolor/%1x%1/apps/tolvane.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }
    QFile man(prefix.filePath("share/man/man1/tolvane.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QByteArray page = man.readAll();
    for (const char* word : {"\\-\\-send", "FTPHost", "localwhatsnew", "extentie", "EXIT STATUS",
                             "tolvane.mdb", "tolvane.LOG"})
        EXPECT_TRUE(page.contains(word)) << word;

    // The installed program runs from there.
    QProcess version;
    version.start(bin, {"--version"});
    ASSERT_TRUE(version.waitForFinished(30000));
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_TRUE(version.readAllStandardOutput().contains(TOLVANE_VERSION));
}
