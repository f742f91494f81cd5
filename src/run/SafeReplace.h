// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The text rules of Replace=safe.

// The temporary name an upload to remotePath goes to first: in the same directory, a dot, the
// file's name, ".tolvane-" and the four characters of tag, so that the rename never crosses a
// directory and a listing shows it as a hidden file. "www/a.html" with "k3Zq" gives
// "www/.a.html.tolvane-k3Zq". When that name would pass the 255 bytes most file systems
// allow for a name, the temporary is the short ".tolvane-" and tag alone, in the same
// directory.
QString TemporaryNameFor(const QString& remotePath, const QString& tag);

// Whether a file name (without its directory) is of either form TemporaryNameFor gives.
bool IsTemporaryName(const QString& name);

// Four letters and digits, drawn afresh for every upload.
QString RandomTemporaryTag();

// Pages that may link other files of the site: under Replace=safe they go up after the files
// they may link. Decided by the name's ending, without regard to case.
bool IsHtmlPage(const QString& path);
