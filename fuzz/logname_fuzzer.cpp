// The escaping of names shown in log lines. For any name: no C0 control character is left,
// only the five escapes appear, and reading the escapes back gives the name again, so two names
// never look alike in the log. The input is taken twice: as UTF-8 (names as the file system
// gives them) and as raw UTF-16 code units (any QString, unpaired surrogates included).
#include "FuzzCheck.h"
#include "shell/EscapeName.h"

#include <QString>
#include <cstdint>
#include <cstring>
#include <string>
#include <optional>

namespace {

std::optional<int> HexDigit(QChar c)
{
    if (c >= '0' && c <= '9')
        return c.unicode() - '0';
    if (c >= 'A' && c <= 'F')
        return c.unicode() - 'A' + 10;
    return std::nullopt; // lower-case digits are not written, so they are no escape either
}

// The name back from its escaped form; nullopt when the form holds anything but the escapes.
std::optional<QString> Unescape(const QString& escaped)
{
    QString name;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
            continue;
        }
        if (++i >= escaped.size())
            return std::nullopt;
        const QChar kind = escaped[i];
        if (kind == '\\')
            name += QChar('\\');
        else if (kind == 'r')
            name += QChar('\r');
        else if (kind == 'n')
            name += QChar('\n');
        else if (kind == 't')
            name += QChar('\t');
        else if (kind == 'x' && i + 2 < escaped.size() && HexDigit(escaped[i + 1]) &&
                 HexDigit(escaped[i + 2])) {
            const int value = *HexDigit(escaped[i + 1]) * 16 + *HexDigit(escaped[i + 2]);
            // Only characters that have no short escape are written as \xHH.
            if (value > 0x1F || value == '\r' || value == '\n' || value == '\t')
                return std::nullopt;
            name += QChar(value);
            i += 2;
        } else
            return std::nullopt;
    }
    return name;
}

void Check(const QString& name)
{
    const QString escaped = EscapeControlCharacters(name);
    for (const QChar c : escaped)
        FUZZ_CHECK(c.unicode() > 0x1F, "a control character survived");
    const auto back = Unescape(escaped);
    FUZZ_CHECK(back.has_value(), "escaped name holds something that is no escape");
    FUZZ_CHECK(*back == name, "escaped name reads back as another name");
    bool plain = true;
    for (const QChar c : name)
        plain = plain && c.unicode() > 0x1F && c != '\\';
    if (plain)
        FUZZ_CHECK(escaped == name, "a name without control characters was changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    Check(QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())));
    return 0;
}
