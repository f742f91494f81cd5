// SPDX-License-Identifier: GPL-3.0-or-later
// The Atom feed of [run] Feed=, published by `tolvane --send` against a real FTP server.
#include "SendFixture.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString kSiteUrl = "https://site.test/~ann/";

struct FeedEntry {
    QString id, title, href, updated;
};

// The feed's entries as a reader sees them; fails the test when it is no Atom document.
QVector<FeedEntry> FeedEntries(const QByteArray& xml, QString* alternate = nullptr)
{
    QVector<FeedEntry> entries;
    QXmlStreamReader reader(xml);
    bool inEntry = false;
    bool sawFeed = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("entry"))
            inEntry = false;
        if (!reader.isStartElement())
            continue;
        EXPECT_EQ(reader.namespaceUri(), QLatin1String("http://www.w3.org/2005/Atom"));
        const QString name = reader.name().toString();
        if (name == "feed")
            sawFeed = true;
        if (name == "entry") {
            entries.push_back({});
            inEntry = true;
        } else if (inEntry && name == "link") {
            entries.back().href = reader.attributes().value("href").toString();
        } else if (!inEntry && name == "link" && alternate &&
                   reader.attributes().value("rel") == QLatin1String("alternate")) {
            *alternate = reader.attributes().value("href").toString();
        } else if (inEntry && (name == "id" || name == "title" || name == "updated")) {
            const QString text = reader.readElementText();
            (name == "id"      ? entries.back().id
             : name == "title" ? entries.back().title
                               : entries.back().updated) = text;
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << xml.toStdString();
    EXPECT_TRUE(sawFeed);
    return entries;
}

// The link texts of the page's link lines, entities decoded, newest first as the page has them.
QStringList PageEntries(const QByteArray& page)
{
    QStringList texts;
    static const QRegularExpression link("<a href=\"[^\"]*\">([^<]*)</a><br>");
    for (auto it = link.globalMatch(QString::fromUtf8(page)); it.hasNext();) {
        QString text = it.next().captured(1);
        text.replace("&lt;", "<")
            .replace("&gt;", ">")
            .replace("&quot;", "\"")
            .replace("&amp;", "&");
        texts << text;
    }
    return texts;
}

QStringList Titles(const QVector<FeedEntry>& entries)
{
    QStringList titles;
    for (const FeedEntry& e : entries)
        titles << e.title;
    return titles;
}

struct FeedSite : SendFixture {
    QByteArray FeedSettings(const QString& host) const
    {
        return SettingsText(host, server->Password()) +
               "[run]\nRemoteRoot=/www\nPacing=confirmed\nFeed=whatsnew.xml\nSiteUrl=" +
               kSiteUrl.toUtf8() + "\n";
    }
    QByteArray Feed() const { return ReadFile(server->Path("www/news/whatsnew.xml")); }
};

} // namespace

TEST(Feed, FollowsThePageWithTheSameEntriesLinkingUnderSiteUrl)
{
    FeedSite f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.Template(), "<html><head><title>Ann &amp; news</title></head><body>\n"
                            "<!--changes-->\n</body></html>\n");
    WriteFile(f.Site() + "/a&b<c.html", "odd name\n");
    WriteFile(f.SettingsFile(), f.FeedSettings(f.server->Host()));

    const ProcessResult first = f.Run({"--send"});
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    // Three files, the page and the feed.
    EXPECT_TRUE(first.out.contains("Summary: 5 uploaded, 0 failed")) << first.out.toStdString();
    const QByteArray xml = f.Feed();
    // The name is escaped in the document, never raw.
    EXPECT_TRUE(xml.contains("a&amp;b&lt;c.html")) << xml.toStdString();
    EXPECT_FALSE(xml.contains("a&b<c"));
    EXPECT_TRUE(xml.contains("<title>Ann &amp; news</title>"));
    QString alternate;
    const QVector<FeedEntry> entries = FeedEntries(xml, &alternate);
    EXPECT_EQ(alternate, kSiteUrl + "news/whatsnew.html");
    ASSERT_EQ(entries.size(), 3);
    const QStringList pageEntries = PageEntries(ReadFile(f.server->Path("www/news/whatsnew.html")));
    QStringList sortedFeed = Titles(entries), sortedPage = pageEntries;
    sortedFeed.sort();
    sortedPage.sort();
    EXPECT_EQ(sortedFeed, sortedPage);
    static const QRegularExpression rfc3339(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$");
    for (const FeedEntry& e : entries) {
        SCOPED_TRACE(e.title.toStdString());
        // Each link leads under SiteUrl to the very file that went up.
        ASSERT_TRUE(e.href.startsWith(kSiteUrl));
        const QString onServer = QUrl::fromPercentEncoding(e.href.mid(kSiteUrl.size()).toUtf8());
        EXPECT_TRUE(QFileInfo(f.server->Path("www/" + onServer)).isFile()) << e.href.toStdString();
        EXPECT_TRUE(e.id.startsWith("tag:site.test,")) << e.id.toStdString();
        EXPECT_TRUE(rfc3339.match(e.updated).hasMatch()) << e.updated.toStdString();
    }

    // A changed file is a new entry on top; the older ones keep their ids.
    ASSERT_TRUE(f.server->WaitForSessionsClosed(1));
    WriteFile(f.Site() + "/index.html", "<html>home, again</html>\n");
    const ProcessResult second = f.Run({"--send"});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    const QVector<FeedEntry> later = FeedEntries(f.Feed());
    ASSERT_EQ(later.size(), 4);
    EXPECT_EQ(later[0].title, "/index.html");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(later[i + 1].id, entries[i].id);
    EXPECT_EQ(Titles(later).mid(0, 1) + Titles(entries),
              Titles(later)); // newest first, the rest in their order
    QStringList pageNow = PageEntries(ReadFile(f.server->Path("www/news/whatsnew.html")));
    pageNow.sort();
    QStringList feedNow = Titles(later);
    feedNow.sort();
    EXPECT_EQ(feedNow, pageNow);
}

TEST(Feed, NoEntryIsLostWhenThePageCannotGoUp)
{
    PyFtpServer::Options readOnlyNews;
    readOnlyNews.readOnlyDir = "www/news";
    FeedSite f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    // A second server on the same files refuses every STOR into the page's directory.
    readOnlyNews.root = f.server->Root();
    PyFtpServer refusing(readOnlyNews);
    ASSERT_TRUE(refusing.IsRunning()) << refusing.StartError().toStdString();
    WriteFile(f.SettingsFile(), f.FeedSettings(refusing.Host()));

    const ProcessResult first = f.Run({"--send"});
    EXPECT_EQ(first.exitCode, 1) << first.out.toStdString();
    EXPECT_TRUE(first.err.contains("the what's-new page was not published"))
        << first.err.toStdString();
    // The feed never runs ahead of its page.
    EXPECT_FALSE(QFileInfo::exists(f.server->Path("www/news/whatsnew.xml")));
    EXPECT_TRUE(QFileInfo(f.server->Path("www/sub/page.html")).isFile());

    // With the server taking the page again, the next run has nothing new to send, and still
    // the page and the feed go up, holding the files of the failed run.
    WriteFile(f.SettingsFile(), f.FeedSettings(f.server->Host()));
    const ProcessResult second = f.Run({"--send"});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    EXPECT_TRUE(second.out.contains("Summary: 2 uploaded, 0 failed")) << second.out.toStdString();
    QStringList titles = Titles(FeedEntries(f.Feed()));
    titles.sort();
    EXPECT_EQ(titles, QStringList({"/index.html", "/sub/page.html"}));
}

TEST(Feed, WithoutFeedNothingChanges)
{
    SendFixture f;
    ASSERT_TRUE(f.server->IsRunning()) << f.server->StartError().toStdString();
    WriteFile(f.SettingsFile(),
              f.SettingsText(f.server->Host(), f.server->Password()) +
                  "[run]\nRemoteRoot=/www\nPacing=confirmed\nSiteUrl=" + kSiteUrl.toUtf8() + "\n");
    const ProcessResult run = f.Run({"--send"});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Summary: 3 uploaded, 0 failed")) << run.out.toStdString();
    EXPECT_EQ(QDir(f.server->Path("www/news")).entryList(QDir::Files),
              QStringList({"whatsnew.html"}));
}
