/*
 * Rewrites a name in one pass over its UTF-16 units; surrogate pairs come through intact, as both
 * halves lie above the control range.
 */
#include "shell/EscapeName.h"

namespace {

constexpr char16_t kLastControl = 0x1F;

} // namespace

QString EscapeControlCharacters(const QString& name)
{
    QString out;
    // Only a starting size: an escape takes two or four characters.
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u <= kLastControl)
            out += QString::asprintf("\\x%02X", unsigned(u));
        else
            out += c;
    }
    return out;
}
