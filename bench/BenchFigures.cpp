// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchFigures.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>

// Helpers for the upload benchmarks: one writes the test file, two turn timings into throughputs
// and their median, and one reads a memory figure from the kernel.
qint64 StatusKiB(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The field name must include its colon: "VmHWM:   2048 kB" is cut to "2048 kB", and the part
    // before the space gives 2048.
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
        // The last write is cut to the remainder, so 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - written)) < 0)
            return false;
    }
    return true;
}

double MiBPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? (double(bytes) / 1048576.0) / (double(ms) / 1000.0) : 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // An even count gives the upper middle value: 1, 2, 3, 4 yields 3.
    return values.empty() ? 0 : values[values.size() / 2];
}
