// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/AtomFeed.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

// Checks the feed builder from two sides. Its small text rules are compared with fixed strings,
// and whole documents from Build are read back through Parse, so they are judged by what a feed
// reader would take in. The document tests start from Sample, some altering it before building.
// Parse reports trouble through the feed's error field, which has to be checked before the parts
// are used, since reading stops at the first fault. Times are given as clock time plus offset, so
// that 10:00 with 3600 reads 10:00+01:00.
QDateTime At(const char* iso, int offsetSeconds)
{
    QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    t.setOffsetFromUtc(offsetSeconds);
    return t;
}

struct ReadEntry {
    QString id, title, updated, href;
};
struct ReadFeed {
    QString id, title, updated, self, alternate;
    QVector<ReadEntry> entries;
    QString error;
};

// The document as a feed reader takes it in: namespaces honoured, entities decoded.
ReadFeed Parse(const QByteArray& xml)
{
    const QString atom = "http://www.w3.org/2005/Atom";
    ReadFeed feed;
    QXmlStreamReader reader(xml);
    // Null outside an entry, else the one being read; it decides whether an id, title, updated or
    // link belongs to the feed or to an entry. It points into the vector, so it is set anew after
    // each push_back, which may move the entries.
    ReadEntry* entry = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("entry"))
            entry = nullptr;
        if (!reader.isStartElement())
            continue;
        if (reader.namespaceUri() != atom) {
            feed.error = "element outside the Atom namespace: " + reader.name().toString();
            break;
        }
        const QString name = reader.name().toString();
        if (name == "entry") {
            feed.entries.push_back({});
            entry = &feed.entries.back();
        } else if (name == "link") {
            const QString rel = reader.attributes().value("rel").toString();
            const QString href = reader.attributes().value("href").toString();
            // Inside an entry the rel is not looked at, so a second link there would overwrite the
            // first. At feed level it tells the feed's own address from that of the page.
            if (entry)
                entry->href = href;
            else if (rel == "self")
                feed.self = href;
            else if (rel == "alternate")
                feed.alternate = href;
        } else if (name == "id" || name == "title" || name == "updated") {
            // Also consumes the end tag and decodes entities. Markup inside the element, as an
            // unescaped title would give, is an error to the reader and ends up in feed.error.
            const QString text = reader.readElementText();
            QString& field = name == "id"      ? (entry ? entry->id : feed.id)
                             : name == "title" ? (entry ? entry->title : feed.title)
                                               : (entry ? entry->updated : feed.updated);
            field = text;
        }
    }
    if (reader.hasError())
        feed.error = reader.errorString();
    return feed;
}

AtomFeed::Feed Sample()
{
    AtomFeed::Feed f;
    f.siteUrl = "https://site.test/~ann/";
    f.pageLink = "/news/whatsnew.html";
    f.feedLink = "/news/whatsnew.xml";
    f.title = "Ann's news";
    // The first is 09:00 UTC and the second 04:30 UTC, both on 26 December, though the second is
    // dated the 25th where it was uploaded: a date taken without the offset would be a day off.
    f.entries = {{"/b.html", At("2026-12-26T10:00:00", 3600)},
                 {"/news/a.html", At("2026-12-25T23:30:00", -5 * 3600)}};
    return f;
}

} // namespace

TEST(AtomFeed, TextRules)
{
    const struct {
        const char* name;
        QString got, want;
    } cases[] = {
        {"rfc3339-positive-offset", AtomFeed::Rfc3339(At("2026-12-26T10:00:00", 3600)),
         "2026-12-26T10:00:00+01:00"},
        {"rfc3339-negative-half-hour",
         AtomFeed::Rfc3339(At("2026-01-02T03:04:05", -(3 * 3600 + 1800))),
         "2026-01-02T03:04:05-03:30"},
        {"rfc3339-utc-written-as-offset", AtomFeed::Rfc3339(At("2026-06-01T00:00:00", 0)),
         "2026-06-01T00:00:00+00:00"},
        {"link-joins-one-slash", AtomFeed::SiteLink("https://h.test/~ann/", "/news/a.html"),
         "https://h.test/~ann/news/a.html"},
        {"link-without-slashes", AtomFeed::SiteLink("https://h.test", "a.html"),
         "https://h.test/a.html"},
        {"link-percent-encoded-as-the-page", AtomFeed::SiteLink("http://h.test/", "/a b#?.html"),
         "http://h.test/a%20b%23%3F.html"},
        {"link-keeps-ampersand-encodes-less-than",
         AtomFeed::SiteLink("http://h.test/", "/a&b<c.html"), "http://h.test/a&b%3Cc.html"},
        {"title-entities-decoded",
         AtomFeed::PageTitle("<html><head><TITLE>Ann &amp; Bob&#39;s\n news</title>"),
         "Ann & Bob's news"},
        {"title-missing", AtomFeed::PageTitle("<html><body>no title</body></html>"), ""},
        {"escape-xml", QString::fromUtf8(AtomFeed::EscapeXml("a&b<c>\"d'\x01")),
         "a&amp;b&lt;c&gt;&quot;d&apos;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(AtomFeed, EntryIdsAreTagUrisThatOnlyTheFileAndItsUploadDecide)
{
    // 23:30 five hours behind UTC is 04:30 on the next day, hence the 26th in the id. The host
    // comes out in lower case and the site's path ~ann has no part in it, so the call below with a
    // plain host can expect the same id.
    const AtomFeed::Entry a{"/news/a.html", At("2026-12-25T23:30:00", -5 * 3600)};
    const QString id = AtomFeed::EntryId("https://Site.Test/~ann/", a);
    // RFC 4151: tag:authority,date:specific; the date is the upload's day in UTC.
    EXPECT_EQ(id, "tag:site.test,2026-12-26:/news/a.html?20261226T043000000Z");
    // The same moment in another offset is the same entry; a later upload is another.
    EXPECT_EQ(AtomFeed::EntryId("https://site.test/", {a.linkText, a.uploaded.toUTC()}), id);
    EXPECT_NE(AtomFeed::EntryId("https://site.test/", {a.linkText, a.uploaded.addSecs(1)}), id);
    EXPECT_NE(AtomFeed::EntryId("https://site.test/", {"/news/b.html", a.uploaded}), id);
}

TEST(AtomFeed, DocumentParsesAsAtomWithEveryPart)
{
    const ReadFeed feed = Parse(AtomFeed::Build(Sample()));
    ASSERT_TRUE(feed.error.isEmpty()) << feed.error.toStdString();
    EXPECT_EQ(feed.title, "Ann's news");
    EXPECT_EQ(feed.id, "https://site.test/~ann/news/whatsnew.xml");
    EXPECT_EQ(feed.self, "https://site.test/~ann/news/whatsnew.xml");
    EXPECT_EQ(feed.alternate, "https://site.test/~ann/news/whatsnew.html");
    // The feed is as new as its newest entry, so an unchanged feed reads the same each time.
    EXPECT_EQ(feed.updated, "2026-12-26T10:00:00+01:00");
    ASSERT_EQ(feed.entries.size(), 2);
    EXPECT_EQ(feed.entries[0].title, "/b.html");
    EXPECT_EQ(feed.entries[0].href, "https://site.test/~ann/b.html");
    EXPECT_EQ(feed.entries[0].updated, "2026-12-26T10:00:00+01:00");
    EXPECT_EQ(feed.entries[1].title, "/news/a.html");
    EXPECT_EQ(feed.entries[1].updated, "2026-12-25T23:30:00-05:00");
    EXPECT_TRUE(feed.entries[1].id.startsWith("tag:site.test,"));
    EXPECT_EQ(AtomFeed::Build(Sample()), AtomFeed::Build(Sample()));
}

TEST(AtomFeed, NamesAndTitlesCannotBreakTheDocument)
{
    AtomFeed::Feed f = Sample();
    f.title = "News </title><script>";
    // Written raw, the title would close its element early and the link would hold a stray tag.
    // Read back, the entry's title is the link as given, while in the href <, > and the double
    // quote become %3C, %3E and %22 and the ampersand and apostrophe stay.
    f.entries = {{"/a&b<c>\"q'.html", At("2026-12-26T10:00:00", 0)}};
    const QByteArray xml = AtomFeed::Build(f);
    EXPECT_FALSE(xml.contains("<script>"));
    EXPECT_FALSE(xml.contains("a&b<"));
    const ReadFeed feed = Parse(xml);
    ASSERT_TRUE(feed.error.isEmpty()) << feed.error.toStdString() << xml.toStdString();
    EXPECT_EQ(feed.title, "News </title><script>");
    ASSERT_EQ(feed.entries.size(), 1);
    EXPECT_EQ(feed.entries[0].title, "/a&b<c>\"q'.html");
    EXPECT_EQ(feed.entries[0].href, "https://site.test/~ann/a&b%3Cc%3E%22q'.html");
}

TEST(AtomFeed, AtMostFiftyNewestAndTheHostWithoutATitle)
{
    AtomFeed::Feed f = Sample();
    f.title.clear();
    f.entries.clear();
    const QDateTime start = At("2026-12-01T00:00:00", 0);
    // Sixty entries, newest first, one second apart. Of these the newest fifty remain, f60 down to
    // f11; with no title set, the feed is named after the host.
    for (int i = 60; i > 0; --i)
        f.entries.push_back({QString("/f%1.html").arg(i), start.addSecs(i)});
    const ReadFeed feed = Parse(AtomFeed::Build(f));
    ASSERT_TRUE(feed.error.isEmpty());
    EXPECT_EQ(feed.title, "site.test");
    ASSERT_EQ(feed.entries.size(), AtomFeed::kMaxEntries);
    EXPECT_EQ(feed.entries.front().title, "/f60.html");
    EXPECT_EQ(feed.entries.back().title, "/f11.html");

    f.entries.clear();
    // With no entry to take a date from, updated falls back on now, written with its own offset:
    // 7200 seconds give +02:00.
    f.now = At("2026-12-31T12:00:00", 7200);
    const ReadFeed empty = Parse(AtomFeed::Build(f));
    EXPECT_TRUE(empty.error.isEmpty());
    EXPECT_EQ(empty.updated, "2026-12-31T12:00:00+02:00");
    EXPECT_TRUE(empty.entries.isEmpty());
}
