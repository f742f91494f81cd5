// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/ListingLines.h"

#include <QList>

namespace {

// Turns what a server sends as text into values: listing data is cut into lines, a line is read
// into a ListingEntry by the parser for its format, and FEAT and SIZE replies are searched for a
// feature or a number. The functions keep no state between calls, so a result depends on the
// arguments alone. AllDigits stands before each conversion to a number; signs and blanks never
// reach toLongLong(), which can then fail only on overflow.
bool AllDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsMonth(QStringView word)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (const char* month : kMonths)
        if (word.compare(QLatin1String(month), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// "08:55" or a year.
bool IsTimeOrYear(QStringView word)
{
    const qsizetype colon = word.indexOf(u':');
    if (colon < 0)
        return word.size() == 4 && AllDigits(word);
    return AllDigits(word.left(colon)) && AllDigits(word.mid(colon + 1));
}

// The text is a view into the line and must not outlive it. The end index lets the parser go back
// to the line itself, where the blanks inside a name are still intact.
struct Word {
    QStringView text;
    qsizetype end = 0; // the index just after it in the line
};

std::vector<Word> WordsOf(QStringView line)
{
    std::vector<Word> words;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        // Blanks at the end of the line leave an empty run, which is no word.
        if (i > start)
            words.push_back({line.mid(start, i - start), i});
    }
    return words;
}

} // namespace

std::optional<ListingEntry> ParseMlsdLine(QStringView line)
{
    const qsizetype blank = line.indexOf(u' ');
    // The first blank ends the facts, so "type=file; a b" names "a b". A line that starts with a
    // blank or ends at its first one is refused.
    if (blank <= 0 || blank + 1 >= line.size())
        return std::nullopt;
    ListingEntry entry;
    entry.name = line.mid(blank + 1).toString();
    bool typed = false;
    for (QStringView fact : line.left(blank).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = fact.indexOf(u'=');
        if (equals <= 0)
            return std::nullopt;
        const QStringView key = fact.left(equals);
        const QStringView value = fact.mid(equals + 1);
        if (key.compare(QLatin1String("type"), Qt::CaseInsensitive) == 0) {
            // Set for any value: an unknown type still makes an entry and keeps the default Other,
            // while a line without a type fact gives nothing.
            typed = true;
            if (value.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
                entry.kind = ListingEntry::Kind::File;
            else if (value.compare(QLatin1String("dir"), Qt::CaseInsensitive) == 0)
                entry.kind = ListingEntry::Kind::Directory;
        } else if (key.compare(QLatin1String("size"), Qt::CaseInsensitive) == 0 &&
                   AllDigits(value)) {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            // A size too large for qint64 leaves -1 and the entry stands, unlike in
            // ParseUnixListLine, where it rejects the line.
            if (ok)
                entry.sizeBytes = size;
        }
    }
    if (!typed)
        return std::nullopt;
    return entry;
}

std::optional<ListingEntry> ParseUnixListLine(QStringView line)
{
    // These lines give an entry with an empty name, which tells them from a real one; nullopt is
    // left for lines that cannot be read.
    if (line.trimmed().isEmpty() || line.startsWith(QLatin1String("total ")))
        return ListingEntry{};
    const std::vector<Word> words = WordsOf(line);
    if (words.size() < 6)
        return std::nullopt;
    const QStringView mode = words[0].text;
    if (mode.size() < 10 || !QStringLiteral("-dlcbps").contains(mode[0]))
        return std::nullopt;
    // The owner or the group may be missing: the size is the number before the month.
    for (size_t m = 2; m + 3 < words.size(); ++m) {
        // In the header's example "Dec" is word 5, with 1234 before it and 26 and 08:55 after it.
        // Checking the neighbours keeps an owner called "may" from passing as the month, since the
        // group after it is not a number. The first match wins, so a date inside the file name is
        // never reached.
        if (!IsMonth(words[m].text) || !AllDigits(words[m - 1].text) ||
            !AllDigits(words[m + 1].text) || words[m + 1].text.size() > 2 ||
            !IsTimeOrYear(words[m + 2].text))
            continue;
        // Skips exactly one blank, so a name that itself begins with blanks keeps them.
        const qsizetype nameStart = words[m + 2].end + 1;
        if (nameStart >= line.size())
            return std::nullopt;
        ListingEntry entry;
        entry.name = line.mid(nameStart).toString();
        bool ok = false;
        entry.sizeBytes = words[m - 1].text.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        entry.kind = mode[0] == '-'   ? ListingEntry::Kind::File
                     : mode[0] == 'd' ? ListingEntry::Kind::Directory
                                      : ListingEntry::Kind::Other;
        return entry;
    }
    return std::nullopt;
}

QStringList ListingLinesOf(const QByteArray& data)
{
    QStringList lines;
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // Tested after the CR is gone, so a bare CR LF is dropped too, as is the empty piece after
        // the last LF.
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    }
    return lines;
}

bool FeatureOffered(const QStringList& featLines, const QString& feature)
{
    for (const QString& line : featLines) {
        // The inner lines begin with a blank; the first and the last carry the code.
        if (!line.startsWith(' '))
            continue;
        // Only the first word counts: " REST STREAM" offers "REST", and parameters after the name
        // are ignored.
        const QString name = line.trimmed().section(' ', 0, 0);
        if (name.compare(feature, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<qint64> SizeFromReply(const QString& replyLine)
{
    if (!replyLine.startsWith(QLatin1String("213 ")))
        return std::nullopt;
    const QString number = replyLine.mid(4).trimmed();
    if (!AllDigits(number))
        return std::nullopt;
    bool ok = false;
    const qint64 size = number.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return size;
}
