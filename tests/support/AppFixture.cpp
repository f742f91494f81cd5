// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <stdexcept>

AppFixture::AppFixture(QStringList arguments, const QString& baseName)
{
    for (const QString& dir : {ProgramDir(), SettingsDir(), TempDir()})
        QDir().mkpath(dir);
    ProgramPaths paths;
    paths.baseName = baseName;
    paths.programDir = ProgramDir();
    paths.settingsDir = SettingsDir();
    paths.tempDir = TempDir();
    app = std::make_unique<AppContext>(paths, arguments);
}

AppLog& AppFixture::Log()
{
    // Built at the first call, because app is set only in the body of the constructor.
    if (!log_)
        log_ = std::make_unique<AppLog>(*app);
    return *log_;
}

void AppFixture::WriteSettings(const QByteArray& text) const
{
    WriteFile(app->SettingsFilePath(), text);
}

QByteArray AppFixture::ReadSettings() const
{
    return ReadFile(app->SettingsFilePath());
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    // Opening a QFile for writing does not create missing parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(bytes);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that is missing or cannot be opened gives the same result as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // One draw for each byte, from 0 to 255, so with the same seed a shorter result is the start
    // of a longer one.
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}
