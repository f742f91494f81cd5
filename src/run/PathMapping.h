// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The three text rules between a path as the scan lists it, the local path the store and the
// log use, and the path the file gets on the server. Local paths are absolute POSIX paths; the
// root "/" plays the part of a drive designator, so the remote path is the whole local path
// below the root, with slashes and no leading slash, relative to the server's current directory.
namespace PathMapping {

// A listed path that does not begin with dataPad (compared exactly) gets dataPad in place of
// its first dataPad.size() characters; one that does begin with it comes back unchanged.
// dataPad is expected to end in "/". A listed path shorter than dataPad cannot be rebased:
// the result is then the empty text, which names no file.
QString RebaseOnDataPad(const QString& listed, const QString& dataPad);

// Drops one leading "/" (the root standing in for the drive) and then one trailing "/".
QString StripDir(const QString& path);

// Turns every backslash into a slash.
QString BackslashesToSlashes(const QString& path);

// On Linux a backslash is an ordinary character of a name, never a separator, yet
// BackslashesToSlashes would make it one on the server: a file named ..\..\www\index.html
// would land two directories up. A local path holding one has no faithful remote form, so
// it is never sent.
inline bool HoldsBackslash(const QString& localPath)
{
    return localPath.contains(QLatin1Char('\\'));
}

// The server path of a local path: BackslashesToSlashes of StripDir.
QString RemotePath(const QString& localPath);

// The server path of a local path when the user has named the server directory that dataPad
// stands for (remoteRoot, without a trailing "/" unless it is "/" alone): remoteRoot itself for
// dataPad, remoteRoot + "/" + the part below dataPad for anything under it (with the part's
// backslashes turned into slashes and one trailing "/" dropped). dataPad may lack its trailing
// "/". A path that is not dataPad or below it has no such form: the result is then the empty
// text, which names no file.
QString RemoteRootPath(const QString& localPath, const QString& dataPad, const QString& remoteRoot);

} // namespace PathMapping
