// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file reader and writer on a fuzzed file. Every key the program uses is read,
// written back as it was read (what saving unchanged settings does) and read again: the second
// reading must equal the first, writing back once more must change nothing, and no other line
// of the file (other sections, comments, forget= lines, blank lines, keys of no interest) may be
// lost, changed or added. Then a fuzzed series of writes and deletions: after each one every
// key reads as last written, and still no other line is touched. A value holding CR or LF
// cannot stay on its line, so such a write must leave the file as it was.
//
// Input: the file first, taken by FuzzedDataProvider's ConsumeRandomLengthString (a backslash
// and another character end it), so a plain settings file is a seed as it stands; then the
// writes.
#include "FuzzCheck.h"
#include "settings/Profile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>
#include <optional>
#include <vector>

namespace {

struct Key {
    const char* section;
    const char* name;
};

// Every key the program reads or writes.
const Key kKeys[] = {
    {"options", "FTPHost"},     {"options", "UserName"},
    {"options", "PassWord"},    {"options", "DataPad"},
    {"options", "WWWDir"},      {"options", "DirUp"},
    {"options", "WhatsNew"},    {"options", "localwhatsnew"},
    {"files", "extentie"},      {"connection", "Mode"},
    {"connection", "Security"}, {"connection", "TrustedCertificate"},
    {"run", "RemoteRoot"},      {"run", "Pacing"},
};
constexpr size_t kKeyCount = std::size(kKeys);

using Values = std::vector<std::optional<QString>>;

Values ReadAll(const QByteArray& file)
{
    Values values;
    for (const Key& key : kKeys)
        values.push_back(Profile::GetValue(file, key.section, key.name));
    return values;
}

std::vector<QByteArray> Lines(const QByteArray& text)
{
    std::vector<QByteArray> lines;
    QByteArray line;
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            open = true;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back(line);
        line.clear();
        open = false;
    }
    if (open)
        lines.push_back(line);
    return lines;
}

QByteArray TrimBlanks(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.mid(b, e - b);
}

std::optional<QByteArray> SectionOf(const QByteArray& line)
{
    const QByteArray t = TrimBlanks(line);
    const qsizetype close = t.indexOf(']');
    if (!t.startsWith('[') || close < 0)
        return std::nullopt;
    return TrimBlanks(t.mid(1, close - 1));
}

bool Same(const QByteArray& raw, const char* name)
{
    return QString::fromUtf8(raw).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// A line the writer may change, drop or add: a section header of one of the program's
// sections, or a line of such a section that sets one of the program's keys.
std::vector<bool> WritableLines(const std::vector<QByteArray>& lines)
{
    std::vector<bool> writable;
    QByteArray section;
    bool inSection = false;
    for (const QByteArray& line : lines) {
        bool mine = false;
        if (const auto name = SectionOf(line)) {
            section = *name;
            inSection = true;
            for (const Key& key : kKeys)
                mine = mine || Same(section, key.section);
        } else if (inSection && line.contains('=')) {
            const QByteArray keyName = TrimBlanks(line.left(line.indexOf('=')));
            for (const Key& key : kKeys)
                mine = mine || (Same(section, key.section) && Same(keyName, key.name));
        }
        writable.push_back(mine);
    }
    return writable;
}

// Every line of before that the writer must leave alone is in after, unchanged and in the same
// order, and every line that after has beyond those is one the writer may write.
void CheckOtherLinesKept(QByteArray before, QByteArray after)
{
    // A byte order mark is set aside when the file is read and put back in front when it is
    // written: it stays, and the lines are compared without it.
    static const QByteArray mark("\xEF\xBB\xBF");
    if (before.startsWith(mark)) {
        FUZZ_CHECK(after.startsWith(mark), "the byte order mark was lost");
        before.remove(0, mark.size());
        after.remove(0, mark.size());
    }
    const auto oldLines = Lines(before);
    const auto newLines = Lines(after);
    const auto oldWritable = WritableLines(oldLines);
    const auto newWritable = WritableLines(newLines);
    size_t at = 0;
    for (size_t i = 0; i < oldLines.size(); ++i) {
        if (oldWritable[i])
            continue;
        while (at < newLines.size() && (newWritable[at] || newLines[at] != oldLines[i])) {
            FUZZ_CHECK(newWritable[at], "a line was added that the writer never writes");
            ++at;
        }
        FUZZ_CHECK(at < newLines.size(), "a line of the file was lost or changed");
        ++at;
    }
    for (; at < newLines.size(); ++at)
        FUZZ_CHECK(newWritable[at], "a line was added at the end that the writer never writes");
}

QByteArray WriteBack(QByteArray file, const Values& values)
{
    for (size_t k = 0; k < kKeyCount; ++k)
        file = Profile::SetValue(file, kKeys[k].section, kKeys[k].name, values[k]);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string fileBytes = input.ConsumeRandomLengthString();
    const QByteArray original(fileBytes.data(), static_cast<qsizetype>(fileBytes.size()));

    const Values first = ReadAll(original);
    const QByteArray saved = WriteBack(original, first);
    FUZZ_CHECK(ReadAll(saved) == first, "settings read differently after saving them unchanged");
    FUZZ_CHECK(WriteBack(saved, first) == saved,
               "saving unchanged settings twice changed the file");
    CheckOtherLinesKept(original, saved);

    Values expected = first;
    QByteArray file = saved;
    while (input.remaining_bytes() > 0) {
        const size_t k = input.ConsumeIntegralInRange<size_t>(0, kKeyCount - 1);
        const bool remove = input.ConsumeBool();
        const std::string text = input.ConsumeRandomLengthString();
        std::optional<QString> value;
        if (!remove)
            value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        const QByteArray before = file;
        file = Profile::SetValue(file, kKeys[k].section, kKeys[k].name, value);
        if (value && (value->contains('\r') || value->contains('\n')))
            FUZZ_CHECK(file == before, "a value holding a line end was written");
        else
            expected[k] = value;
        FUZZ_CHECK(ReadAll(file) == expected, "a key reads otherwise than last written");
    }
    CheckOtherLinesKept(original, file);
    return 0;
}
