// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The text rules of the what's-new page: which template lines have a meaning and how the page
// is made from the template. No file is touched here.
namespace WhatsNewPage {

// The line under which every run puts its block of links.
inline constexpr char MarkerLine[] = "<!--changes-->";
// The last line of the page; nothing after it is kept.
inline constexpr char ClosingLine[] = "</body></html>";
// Added once before the closing line; the same text recognises it on later runs. The
// project's name links to the home page the build names; a build without one names the
// project as plain text, so that no page carries a link that leads nowhere.
extern const char* const CreditLine;
// The two forms it takes.
extern const char LinkedCreditLine[];
extern const char PlainCreditLine[];

// &, <, >, " written as entities, so an entry can neither end the attribute nor open a tag;
// a browser decodes them back, so the link still names the same file.
QByteArray EscapeHtml(const QByteArray& text);

// A path's bytes as a link target: every byte that RFC 3986 (3.3) does not allow as it stands
// in a path segment is written as %XX, so that a name holding "%", "#", "?", a blank or any
// byte beyond ASCII still leads to that very file; "/" is kept as the separator it is.
QByteArray PercentEncodePath(const QByteArray& path);

// "<a href="target">entry</a><br>": the target percent-encoded and then escaped, the text escaped.
QByteArray LinkLine(const QString& entry);

// The page made from a template, and how many marker lines got this run's block: none means
// the page holds nothing of this run.
struct Page {
    QByteArray text;
    int blocks = 0;
};

// The page made from the template: its lines up to the closing line, this run's block (date
// line and one link line per entry) under every marker line, the credit line when the template
// lacks it, the closing line. Without a closing line the page ends with the template's last
// line. Template lines end at CR LF, CR or LF; every page line ends with CR LF.
Page Build(const QByteArray& templateText, const QStringList& ChangedFiles,
           const QString& dateTimeText);

} // namespace WhatsNewPage
