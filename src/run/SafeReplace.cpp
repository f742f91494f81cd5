// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/SafeReplace.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// NAME_MAX of Linux file systems, and what most servers elsewhere allow too.
constexpr int kLongestNameBytes = 255;

} // namespace

QString TemporaryNameFor(const QString& remotePath, const QString& tag)
{
    // Without a slash lastIndexOf gives -1, so the directory comes out empty and the name is the
    // whole path: "a.html" gets its temporary beside it, with no slash added.
    const qsizetype slash = remotePath.lastIndexOf('/');
    const QString dir = remotePath.left(slash + 1);
    const QString name = '.' + remotePath.mid(slash + 1) + ".tolvane-" + tag;
    // The limit counts bytes, not characters: a name of 130 two-byte letters is 260 bytes in UTF-8
    // and takes the short form.
    if (name.toUtf8().size() > kLongestNameBytes)
        return dir + ".tolvane-" + tag;
    return dir + name;
}

bool IsTemporaryName(const QString& name)
{
    // ".<name>.tolvane-<tag>" or ".tolvane-<tag>", the tag four letters or digits.
    static const QRegularExpression form(QStringLiteral("\\A\\.(.+\\.)?tolvane-[A-Za-z0-9]{4}\\z"));
    return form.match(name).hasMatch();
}

QString RandomTemporaryTag()
{
    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    // sizeof counts the literal's closing zero too, hence the minus one; bounded leaves out its
    // upper limit, so the index runs from 0 to 61.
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
