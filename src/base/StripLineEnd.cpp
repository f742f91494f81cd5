// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/StripLineEnd.h"

// Tests for CR LF first, so that "a\r\n" loses both characters, not one.
QString StripLineEnd(const QString& text)
{
    if (text.endsWith("\r\n"))
        return text.left(text.size() - 2);
    if (text.endsWith('\n') || text.endsWith('\r'))
        return text.left(text.size() - 1);
    return text;
}
