// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/RunProgress.h"

QString ByteCountText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + " B";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + ' ' + kUnits[unit];
}

namespace {

// A name may hold control characters; on a terminal they would move the cursor or worse.
QString Printable(QString text)
{
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = '?';
    return text;
}

} // namespace

QString ProgressLine(const RunProgress& progress, int width)
{
    const QString file = Printable(progress.currentFile);
    // The rate waits for a tenth of a second of sending, so the first file shows no wild figure.
    const QString rate = progress.elapsedMs >= 100
                             ? ByteCountText(qint64(double(progress.bytesDone) * 1000 /
                                                    double(progress.elapsedMs))) +
                                   "/s"
                             : QStringLiteral("-");
    QString line =
        QStringLiteral("%1/%2 files  %3/%4  %5")
            .arg(progress.filesDone)
            .arg(progress.filesToSend)
            .arg(ByteCountText(progress.bytesDone), ByteCountText(progress.bytesToSend), rate);
    if (file.isEmpty())
        return width > 0 ? line.left(width) : line;
    line += "  ";
    if (width <= 0)
        return line + file;
    const int room = width - int(line.size());
    if (room <= 0)
        return line.left(width).trimmed();
    if (file.size() <= room)
        return line + file;
    if (room <= 3)
        return line + file.right(room);
    return line + "..." + file.right(room - 3);
}
