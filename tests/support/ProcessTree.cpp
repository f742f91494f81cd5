// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessTree.h"

#include <QDir>
#include <QFile>
#include <QMultiHash>

// Reads /proc once to map each parent to its children, then walks down from root level by level.
// The result leaves root itself out, names a parent before its own children, and is empty when
// root has none.
QList<pid_t> Descendants(pid_t root)
{
    QMultiHash<pid_t, pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        // Counting starts after the last ')': "7 (a) b) S 3 ..." gives rest[0] "S" and rest[1]
        // "3", the parent.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children.insert(pid_t(rest[1].toInt()), pid);
    }
    QList<pid_t> out;
    QList<pid_t> pending{root};
    while (!pending.isEmpty()) {
        const QList<pid_t> below = children.values(pending.takeFirst());
        out += below;
        pending += below;
    }
    return out;
}
