// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/AtomFeed.h"

#include "run/WhatsNewPage.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace AtomFeed {

namespace {

// A longer number is never cut: 5 becomes "05", while 12 stays "12".
QString TwoDigits(int n)
{
    return QString::number(n).rightJustified(2, '0');
}

// The same encoding the page's link line uses, so both lead to the same file.
QString EncodedLink(const QString& linkText)
{
    return QString::fromLatin1(WhatsNewPage::PercentEncodePath(QFile::encodeName(linkText)));
}

// The host is lower-cased because EntryId builds it into an id that readers compare as text. An
// address without a scheme has no host for QUrl, and the result is then empty.
QString Host(const QString& siteUrl)
{
    return QUrl(siteUrl).host().toLower();
}

// The few entities a title is written with; an unknown one stays as it stands.
QString DecodeEntities(const QString& text)
{
    static const QRegularExpression entity(
        QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    QString out;
    qsizetype from = 0;
    // Each pass copies the text since the last match, then the replacement. Decoded text is not
    // scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const QString name = m.captured(1);
        // ok stays false for a named entity and for a number too large for toUInt, so both go on
        // to the table below.
        bool ok = false;
        char32_t code = 0;
        if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive))
            code = name.mid(2).toUInt(&ok, 16);
        else if (name.startsWith('#'))
            code = name.mid(1).toUInt(&ok, 10);
        // A number outside this range falls through to the table, is not found there and stays as
        // written. "&#8212;" gives code 8212 and becomes one character.
        if (ok && code > 0 && code <= 0x10FFFF) {
            out += QString::fromUcs4(&code, 1);
            continue;
        }
        static const QHash<QString, QString> named{{"amp", "&"},   {"lt", "<"},   {"gt", ">"},
                                                   {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
        out += named.value(name, m.captured(0));
    }
    out += text.mid(from);
    return out;
}

// Only the text is escaped. The name goes out as it is, so it must be a valid element name.
QByteArray Element(const char* name, const QString& text)
{
    return QByteArray("<") + name + ">" + EscapeXml(text) + "</" + name + ">";
}

QByteArray Link(const char* rel, const QString& href, const char* type)
{
    QByteArray line = QByteArray("<link rel=\"") + rel + "\" href=\"" + EscapeXml(href) + "\"";
    if (type)
        line += QByteArray(" type=\"") + type + "\"";
    return line + "/>";
}

} // namespace

QByteArray EscapeXml(const QString& text)
{
    // XML 1.0 has no way to write the other C0 characters, not even as a reference.
    QByteArray kept;
    // Without the cast, the bytes of a multi-byte UTF-8 character would be negative where char is
    // signed, and would be dropped as control characters.
    for (const char c : text.toUtf8())
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            kept += c;
    // The page's escapes, and the apostrophe, which XML names too.
    return WhatsNewPage::EscapeHtml(kept).replace('\'', "&apos;");
}

QString Rfc3339(const QDateTime& time)
{
    // The sign is taken from the seconds, not from the hours, so that -1800 gives "-00:30". An
    // offset of -12600 makes 210 minutes and "-03:30".
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? '-' : '+') +
           TwoDigits(minutes / 60) + ':' + TwoDigits(minutes % 60);
}

QString SiteLink(const QString& siteUrl, const QString& linkText)
{
    QString base = siteUrl;
    while (base.endsWith('/'))
        base.chop(1);
    QString rest = EncodedLink(linkText);
    while (rest.startsWith('/'))
        rest.remove(0, 1);
    return base + '/' + rest;
}

QString EntryId(const QString& siteUrl, const Entry& entry)
{
    // Everything in the id is taken in UTC: "/news/a.html" uploaded to example.org at 2026-12-26
    // 00:30 +01:00 gives "tag:example.org,2026-12-25:/news/a.html?20261225T233000000Z".
    const QDateTime utc = entry.uploaded.toUTC();
    QString path = EncodedLink(entry.linkText);
    if (!path.startsWith('/'))
        path.prepend('/');
    return "tag:" + Host(siteUrl) + ',' + utc.toString(QStringLiteral("yyyy-MM-dd")) + ':' + path +
           '?' + utc.toString(QStringLiteral("yyyyMMddTHHmmsszzz")) + 'Z';
}

QString PageTitle(const QByteArray& pageText)
{
    // The lazy group stops at the first closing tag, and the dot matches line ends because a title
    // may span lines.
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title\\s*>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = title.match(QString::fromUtf8(pageText));
    if (!m.hasMatch())
        return {};
    // Entities are decoded first, so a line break written as "&#10;" is folded like any other
    // blank.
    return DecodeEntities(m.captured(1)).simplified();
}

QByteArray Build(const Feed& feed)
{
    const qsizetype count = qMin<qsizetype>(feed.entries.size(), kMaxEntries);
    // The first entry counts as the newest without a check, so the caller must keep the list in
    // that order.
    const QDateTime updated = count > 0 ? feed.entries.first().uploaded : feed.now;
    const QString title = feed.title.isEmpty() ? Host(feed.siteUrl) : feed.title;
    // This address is both the feed's id and its self link; a changed site address or feed link
    // therefore gives the feed a new identity.
    const QString self = SiteLink(feed.siteUrl, feed.feedLink);

    QByteArray doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
    doc += "  " + Element("id", self) + "\n";
    doc += "  " + Element("title", title) + "\n";
    doc += "  " + Element("updated", Rfc3339(updated)) + "\n";
    // RFC 4287 (4.1.1) wants an author for a feed whose entries name none.
    doc += "  <author>" + Element("name", title) + "</author>\n";
    doc += "  " + Link("self", self, "application/atom+xml") + "\n";
    doc += "  " + Link("alternate", SiteLink(feed.siteUrl, feed.pageLink), "text/html") + "\n";
    for (qsizetype i = 0; i < count; ++i) {
        const Entry& entry = feed.entries[i];
        doc += "  <entry>\n";
        doc += "    " + Element("id", EntryId(feed.siteUrl, entry)) + "\n";
        doc += "    " + Element("title", entry.linkText) + "\n";
        doc += "    " + Element("updated", Rfc3339(entry.uploaded)) + "\n";
        doc += "    " + Link("alternate", SiteLink(feed.siteUrl, entry.linkText), nullptr) + "\n";
        doc += "  </entry>\n";
    }
    doc += "</feed>\n";
    return doc;
}

} // namespace AtomFeed
