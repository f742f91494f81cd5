// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/TemporaryUploads.h"

#include "run/StoreDatabase.h"

#include "run/SafeReplace.h"

#include <algorithm>

namespace {

// Splitting at each "/" turns a doubled or trailing slash into an empty segment: "a//b" and "a/b/"
// both give true, while "/a/b" gives false because its empty segment stands at index 0.
bool HasDotSegment(const QString& path)
{
    const QStringList segments = path.split('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        // One leading "/" (an absolute path) is the only empty segment there may be.
        if (segment == "." || segment == ".." || (segment.isEmpty() && i > 0))
            return true;
    }
    return false;
}

// Compares text alone, so it relies on HasDotSegment having been asked first: "/www/../etc" would
// pass as lying below "/www".
bool Below(const QString& path, const QString& root)
{
    // An empty root stands for the directory that relative paths start from, so only a path with a
    // leading "/" lies outside it.
    if (root.isEmpty())
        return !path.startsWith('/');
    // The added "/" lets root "/www" match "/www/a" but not "/www2/a".
    return path.startsWith(root.endsWith('/') ? root : root + '/');
}

} // namespace

Outcome<> TemporaryUploads::Note(const QString& remotePath, const QString& destination)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    return db_.Prepare("INSERT OR REPLACE INTO temporaries (remote, destination) VALUES (?1, ?2)")
        .Bind(1, remotePath)
        .Bind(2, destination)
        .Run();
}

Outcome<> TemporaryUploads::Forget(const QString& remotePath)
{
    if (const Outcome<> writable = db_.ToWrite(); !writable)
        return writable;
    return db_.Prepare("DELETE FROM temporaries WHERE remote = ?1").Bind(1, remotePath).Run();
}

Outcome<QStringList> TemporaryUploads::Left()
{
    const Outcome<std::vector<LeftTemporary>> left = LeftWithDestinations();
    if (!left)
        return Failure{left.Reason()};
    QStringList names;
    for (const LeftTemporary& name : *left)
        names << name.remotePath;
    return names;
}

Outcome<std::vector<LeftTemporary>> TemporaryUploads::LeftWithDestinations()
{
    if (const Outcome<> reading = db_.ToRead(); !reading)
        return Failure{reading.Reason()};
    SqliteStatement rows =
        db_.Prepare("SELECT remote, destination FROM temporaries ORDER BY remote");
    std::vector<LeftTemporary> names;
    for (;;) {
        const Outcome<bool> row = rows.Next();
        // A failure part way discards the rows already read, so the caller gets the whole list or
        // a reason.
        if (!row)
            return Failure{row.Reason()};
        if (!*row)
            return names;
        names.push_back({rows.Text(0), rows.Text(1)});
    }
}

std::optional<QString> WhyNotALeftTemporary(const LeftTemporary& left, const QString& destination,
                                            const QStringList& siteRoots)
{
    const QString& path = left.remotePath;
    // Without a "/" lastIndexOf gives -1, and mid(0) takes the whole path as the name.
    if (!IsTemporaryName(path.mid(path.lastIndexOf('/') + 1)))
        return QStringLiteral("its name is not of the form of a temporary name");
    if (HasDotSegment(path))
        return QStringLiteral("its path holds an empty, \".\" or \"..\" segment");
    // With no siteRoots none_of is true, so every name is refused.
    if (std::none_of(siteRoots.begin(), siteRoots.end(),
                     [&](const QString& root) { return Below(path, root); }))
        return QStringLiteral("it lies outside the site's directories on the server");
    // Tested before the comparison, so an unrecorded server is refused even when destination is
    // empty too.
    if (left.destination.isEmpty())
        return QStringLiteral("its server was not recorded");
    if (left.destination != destination)
        return "it was noted for another server (" + left.destination + ")";
    return std::nullopt;
}
