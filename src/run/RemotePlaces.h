// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The text rules that say where on which server a file went.

// The server a run sends to, as the store keeps it beside each confirmed upload: the user,
// the host (lower case, as host names compare without regard to case) and the port,
// "ann@ftp.example.org:21". Two runs reach the same files only when this is the same.
QString UploadDestination(const QString& userName, const QString& ftpHostSetting);

// Whether two remote paths may name one file on the server. Windows hosts fold the case of
// names, so "/www/Page.html" and "/www/page.html" count as one place; runs of slashes count
// as one.
bool SamePlaceOnServer(const QString& a, const QString& b);
// The form in which two such paths are equal: for sets of many paths.
QString FoldedPlace(const QString& path);

// Where the what's-new page goes: WWWDir, then WhatsNew with a trailing "/", then
// "whatsnew.html".
QString WhatsNewRemotePath(const QString& wwwDir, const QString& whatsNew);
