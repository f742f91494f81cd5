// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// The text rules of the what's-new feed: an Atom 1.0 document (RFC 4287) of the page's
// newest entries. No file is touched here.
namespace AtomFeed {

// A feed reader shows the newest entries; older ones stay on the page.
inline constexpr int kMaxEntries = 50;

// One confirmed upload the page announces: its link text (as the page's link line holds it)
// and when the server confirmed it, in the offset from UTC the machine had then.
struct Entry {
    QString linkText;
    QDateTime uploaded;
};

struct Feed {
    QString siteUrl;        // the site's public address, http(s)://host/...
    QString pageLink;       // the page's link from the site's root, "/news/whatsnew.html"
    QString feedLink;       // the feed's own link from the site's root
    QString title;          // the page's title; the site's host when empty
    QVector<Entry> entries; // newest first; only the first kMaxEntries are written
    QDateTime now;          // the feed's updated time when it has no entry
};

// &, <, >, " and ' as entities; control characters XML 1.0 cannot hold are dropped.
QByteArray EscapeXml(const QString& text);

// RFC 3339 with the time's own offset: "2026-12-26T09:05:00+01:00" (never "Z").
QString Rfc3339(const QDateTime& time);

// The address of a link from the site's root: siteUrl and the percent-encoded link joined by
// one "/", however many either side brings.
QString SiteLink(const QString& siteUrl, const QString& linkText);

// A tag URI (RFC 4151) that stays the same each time the feed is made: the site's host, the
// day of the upload, the link and the upload's moment in UTC. A file sent again is a new entry.
QString EntryId(const QString& siteUrl, const Entry& entry);

// The text of the template's <title> element with entities decoded, blanks folded; empty when
// it has none.
QString PageTitle(const QByteArray& pageText);

// The feed document, UTF-8, LF line ends. Its updated time is the newest entry's.
QByteArray Build(const Feed& feed);

} // namespace AtomFeed
