// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/SafeReplace.h"

#include <QRandomGenerator>

QString TemporaryNameFor(const QString& remotePath, const QString& tag)
{
    const qsizetype slash = remotePath.lastIndexOf('/');
    const QString dir = remotePath.left(slash + 1);
    return dir + '.' + remotePath.mid(slash + 1) + ".tolvane-" + tag;
}

QString RandomTemporaryTag()
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 4; ++i)
        tag += QChar(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
    return tag;
}

bool IsHtmlPage(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    for (const char* ending : {".html", ".htm", ".xhtml", ".shtml"})
        if (name.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    return false;
}
