// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Profile.h"

#include "base/PrivateDirectory.h"
#include "base/TextLines.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <vector>

namespace Profile {

namespace {

struct Line {
    QByteArray text;   // without its line end
    QByteArray ending; // "\r\n", "\r", "\n" or empty for a last line without one
};

std::vector<Line> SplitLines(const QByteArray& data)
{
    std::vector<Line> lines;
    ForEachLineWithEnd(data, [&](const QByteArray& text, const QByteArray& ending) {
        // Own copies: the lines are edited and may outlive the text they came from.
        lines.push_back({QByteArray(text.constData(), text.size()),
                         QByteArray(ending.constData(), ending.size())});
        return true;
    });
    return lines;
}

// Editors on other systems often save UTF-8 with a byte order mark; read as part of the first
// line it would hide that line's section or key. It is set aside and written back as it was.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

QByteArray ByteOrderMarkOf(const QByteArray& data)
{
    return data.startsWith(kByteOrderMark) ? QByteArray(kByteOrderMark) : QByteArray();
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray Trimmed(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool SameName(const QByteArray& raw, const QString& name)
{
    return QString::fromUtf8(raw).compare(name, Qt::CaseInsensitive) == 0;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<QByteArray> SectionName(const QByteArray& line)
{
    const QByteArray t = Trimmed(line);
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return Trimmed(t.mid(1, close - 1));
}

// The key of a "key=value" line, or nullopt when the line holds no equals sign.
std::optional<QByteArray> KeyName(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return Trimmed(line.left(eq));
}

// QString::fromUtf8 drops a leading U+FEFF as a byte order mark; inside a line it is part of
// the value (a password may begin with it), so it is kept.
QString Utf8Exactly(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

QString DecodeValue(const QByteArray& line)
{
    QByteArray v = Trimmed(line.mid(line.indexOf('=') + 1));
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.mid(1, v.size() - 2);
    return Utf8Exactly(v);
}

// A line end in a value would end its line there and turn the rest into lines of their own.
bool HoldsLineEnd(const QString& value)
{
    return value.contains('\r') || value.contains('\n');
}

// Quotes a value that the reader would otherwise change (blanks at an end, surrounding quotes).
QByteArray EncodeValue(const QString& value)
{
    const QByteArray v = value.toUtf8();
    const bool needsQuotes =
        !v.isEmpty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                         (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')));
    return needsQuotes ? '"' + v + '"' : v;
}

// Lines are indexed with int, so that -1 can say "none".
const Line& LineAt(const std::vector<Line>& lines, int i)
{
    return lines[static_cast<size_t>(i)];
}

Line& LineAt(std::vector<Line>& lines, int i)
{
    return lines[static_cast<size_t>(i)];
}

// Index range [first, end) of the body of the first section named section; first = -1 if none.
std::pair<int, int> FindSection(const std::vector<Line>& lines, const QString& section)
{
    const int n = static_cast<int>(lines.size());
    for (int i = 0; i < n; ++i) {
        const auto name = SectionName(LineAt(lines, i).text);
        if (!name || !SameName(*name, section))
            continue;
        int end = i + 1;
        while (end < n && !SectionName(LineAt(lines, end).text))
            ++end;
        return {i + 1, end};
    }
    return {-1, -1};
}

int FindKey(const std::vector<Line>& lines, std::pair<int, int> body, const QString& key)
{
    for (int i = body.first; i < body.second; ++i) {
        const auto name = KeyName(LineAt(lines, i).text);
        if (name && !SectionName(LineAt(lines, i).text) && SameName(*name, key))
            return i;
    }
    return -1;
}

QByteArray PreferredEnding(const std::vector<Line>& lines)
{
    for (const Line& line : lines)
        if (!line.ending.isEmpty())
            return line.ending;
    return "\r\n";
}

} // namespace

std::optional<QString> GetValue(const QByteArray& fileText, const QString& section,
                                const QString& key)
{
    const auto lines = SplitLines(fileText.mid(ByteOrderMarkOf(fileText).size()));
    const auto body = FindSection(lines, section);
    if (body.first < 0)
        return std::nullopt;
    const int at = FindKey(lines, body, key);
    if (at < 0)
        return std::nullopt;
    return DecodeValue(LineAt(lines, at).text);
}

QByteArray SetValue(const QByteArray& fileText, const QString& section, const QString& key,
                    const std::optional<QString>& value)
{
    if (value && HoldsLineEnd(*value))
        return fileText;
    const QByteArray bom = ByteOrderMarkOf(fileText);
    auto lines = SplitLines(fileText.mid(bom.size()));
    const QByteArray eol = PreferredEnding(lines);
    const QByteArray newLine = key.toUtf8() + '=' + (value ? EncodeValue(*value) : QByteArray());
    auto body = FindSection(lines, section);
    if (body.first < 0) {
        if (!value)
            return fileText;
        if (!lines.empty() && lines.back().ending.isEmpty())
            lines.back().ending = eol;
        lines.push_back({'[' + section.toUtf8() + ']', eol});
        lines.push_back({newLine, eol});
    } else {
        int at = FindKey(lines, body, key);
        if (at >= 0) {
            if (value) {
                LineAt(lines, at).text = newLine;
            } else {
                // Every line of the key goes: a later one would otherwise read as its value.
                while (at >= 0) {
                    lines.erase(lines.begin() + at);
                    --body.second;
                    at = FindKey(lines, body, key);
                }
            }
        } else if (value) {
            // After the last non-blank line of the section, so blank separators stay below it.
            int insertAt = body.second;
            while (insertAt > body.first && Trimmed(LineAt(lines, insertAt - 1).text).isEmpty())
                --insertAt;
            if (insertAt > 0 && LineAt(lines, insertAt - 1).ending.isEmpty())
                LineAt(lines, insertAt - 1).ending = eol;
            lines.insert(lines.begin() + insertAt, Line{newLine, eol});
        }
    }
    QByteArray out = bom;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].text;
        // A lone CR that now comes before an empty line ending in LF would be read with that
        // LF as one CR LF, and the empty line would be gone.
        const bool mergesWithNext = lines[i].ending == "\r" && i + 1 < lines.size() &&
                                    lines[i + 1].text.isEmpty() &&
                                    lines[i + 1].ending.startsWith('\n');
        out += mergesWithNext ? QByteArray("\r\n") : lines[i].ending;
    }
    return out;
}

ReadResult GetPrivateProfileString(const QString& section, const QString& key,
                                   const QString& defaultValue, int size, const QString& path)
{
    QString value = defaultValue;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (const auto found = GetValue(file.readAll(), section, key))
            value = *found;
    }
    if (size <= 0)
        return {};
    value.truncate(size - 1);
    return {value, static_cast<int>(value.size())};
}

bool WritePrivateProfileString(const QString& section, const QString& key,
                               const std::optional<QString>& value, const QString& path)
{
    if (value && HoldsLineEnd(*value))
        return false;
    QByteArray current;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return false; // never replace a file that could not be read
        current = existing.readAll();
        existing.close();
    } else if (!value) {
        return true;
    }
    const QByteArray updated = SetValue(current, section, key, value);
    if (updated == current && existing.exists())
        return true;
    // A first save on an account that has no configuration directory yet makes it.
    if (!MakePrivateDirectory(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(updated);
    return out.commit();
}

} // namespace Profile
