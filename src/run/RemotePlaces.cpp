// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RemotePlaces.h"

#include "settings/FtpHost.h"

#include <QRegularExpression>

// Builds the texts by which servers and remote paths are named and compared.
QString UploadDestination(const QString& userName, const QString& ftpHostSetting)
{
    const FtpHost server = SplitFtpHost(ftpHostSetting);
    return QStringLiteral("%1@%2:%3").arg(userName, server.host.toLower()).arg(server.port);
}

QString FoldedPlace(const QString& path)
{
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    // "/www//Page.html" and "/www/page.html" both become "/www/page.html".
    return QString(path).replace(slashes, QStringLiteral("/")).toCaseFolded();
}

bool SamePlaceOnServer(const QString& a, const QString& b)
{
    return FoldedPlace(a) == FoldedPlace(b);
}

QString WhatsNewRemotePath(const QString& wwwDir, const QString& whatsNew)
{
    // wwwDir is joined as it stands, so it must bring its own slash if one is wanted: "/www/" and
    // "news" give "/www/news/whatsnew.html".
    return wwwDir + whatsNew + (whatsNew.endsWith('/') ? "" : "/") + "whatsnew.html";
}
