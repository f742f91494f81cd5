// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpReply.h"

namespace {

int LeadingNumber(const QString& text)
{
    int value = 0;
    for (const QChar c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c.unicode() - '0');
        // Checked after each digit, so value is below 32768 before the next multiplication and int
        // cannot overflow.
        if (value >= kReplyCodeLimit)
            return kReplyCodeLimit; // no reply code; saturate instead of overflowing
    }
    return value;
}

bool StartsWithThreeDigits(const QString& line)
{
    if (line.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

} // namespace

ReplyLine ParseReplyLine(const QString& line)
{
    // "226-Done ok" gives code 226 and text "ok": the number stops at the hyphen, and the rest of
    // that first word is dropped.
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0)
        return {LeadingNumber(line), QString()};
    return {LeadingNumber(line.left(blank)), line.mid(blank + 1)};
}

bool ReplyAssembler::Feed(const QString& line)
{
    if (!openCode_.isEmpty()) {
        // openCode_ is three digits long, so a line starting with it has a fourth character unless
        // its size is 3. "226-more" inside an open 226 does not close it.
        const bool closes = line.startsWith(openCode_) && (line.size() == 3 || line[3] == ' ');
        if (closes)
            openCode_.clear();
        return closes;
    }
    if (StartsWithThreeDigits(line) && line.size() > 3 && line[3] == '-') {
        openCode_ = line.left(3);
        return false;
    }
    return true;
}

bool EndsSession(const ReplyLine& reply)
{
    // A 500 without OOPS only refuses one command, and the session goes on.
    return reply.code == 421 || (reply.code == 500 && reply.text.startsWith(QLatin1String("OOPS")));
}
