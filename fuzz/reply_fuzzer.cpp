// SPDX-License-Identifier: GPL-3.0-or-later
// The control connection's reply handling fed an arbitrary byte stream: the stream is cut into
// lines as the socket's line mode cuts it, each line goes through the same steps as in
// FtpClient::OnControlData (UTF-8 text, one line end off, the assembler, the line parser), and
// every step is checked against the rules of RFC 959, 4.2.
#include "FuzzCheck.h"
#include "ftp/Socket.h"
#include "ftp/FtpReply.h"
#include "base/StripLineEnd.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

bool IsDigit(QChar c)
{
    return c >= '0' && c <= '9';
}

bool HasThreeDigits(const QString& line)
{
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

// "NNN-...": the first line of a multi-line reply.
bool OpensBlock(const QString& line)
{
    return HasThreeDigits(line) && line.size() > 3 && line[3] == '-';
}

// "NNN ..." or "NNN" alone with the block's own code: the line that ends it.
bool EndsBlock(const QString& line, const QString& code)
{
    return line.left(3) == code && (line.size() == 3 || line[3] == ' ');
}

// The value the leading digits of the first word stand for, capped at the limit.
int ExpectedCode(const QString& line)
{
    const qsizetype blank = line.indexOf(' ');
    const QString word = blank < 0 ? line : line.left(blank);
    qint64 value = 0;
    for (const QChar c : word) {
        if (!IsDigit(c))
            break;
        value = value * 10 + (c.unicode() - '0');
        if (value >= kReplyCodeLimit)
            return kReplyCodeLimit;
    }
    return static_cast<int>(value);
}

void CheckParsedLine(const QString& line)
{
    const ReplyLine reply = ParseReplyLine(line);
    FUZZ_CHECK(reply.code >= 0 && reply.code <= kReplyCodeLimit, "code out of range");
    FUZZ_CHECK(reply.code == ExpectedCode(line), "code is not the leading number");
    if (HasThreeDigits(line) && (line.size() == 3 || line[3] == ' '))
        FUZZ_CHECK(reply.code == line.left(3).toInt(), "three-digit code read wrongly");
    const qsizetype blank = line.indexOf(' ');
    FUZZ_CHECK(reply.text == (blank < 0 ? QString() : line.mid(blank + 1)),
               "text is not what follows the first blank");
}

// Cuts the stream as the socket's line mode does (QIODevice::readLine with the socket's line
// bound): a line ends after LF, a longer run without LF is delivered in pieces of the bound,
// and what is left when the peer ends the connection comes last.
void ForEachDeliveredLine(QByteArrayView stream, const std::function<void(QByteArrayView)>& deliver)
{
    qsizetype start = 0;
    while (start < stream.size()) {
        const qsizetype window = std::min<qsizetype>(stream.size() - start, Socket::kMaxLineBytes);
        const qsizetype lf = stream.indexOf('\n', start);
        const qsizetype length = lf >= 0 && lf - start < window ? lf - start + 1 : window;
        deliver(stream.sliced(start, length));
        start += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView stream(data, static_cast<qsizetype>(size));
    ReplyAssembler assembler;
    QString openCode; // the code of the block the assembler should be inside, empty when none

    ForEachDeliveredLine(stream, [&](QByteArrayView received) {
        const QString line = StripLineEnd(QString::fromUtf8(received));
        CheckParsedLine(line);

        const bool dispatched = assembler.Feed(line);
        if (openCode.isEmpty()) {
            FUZZ_CHECK(dispatched == !OpensBlock(line),
                       "outside a block, a line is one reply unless it opens a block");
            if (!dispatched)
                openCode = line.left(3);
        } else if (dispatched) {
            FUZZ_CHECK(EndsBlock(line, openCode), "block dispatched before its final line");
            FUZZ_CHECK(ParseReplyLine(line).code == openCode.toInt(),
                       "final line's code differs from the block's");
            openCode.clear();
        } else {
            FUZZ_CHECK(!EndsBlock(line, openCode), "final line of a block not dispatched");
        }
        FUZZ_CHECK(assembler.InsideReply() == !openCode.isEmpty(), "assembler state is wrong");
        if (dispatched)
            FUZZ_CHECK(!OpensBlock(line), "a continuation line was dispatched as a reply");
    });

    assembler.Reset();
    FUZZ_CHECK(!assembler.InsideReply(), "Reset left a block open");
    return 0;
}
