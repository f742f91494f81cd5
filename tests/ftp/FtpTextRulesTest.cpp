// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPrinters.h"
#include "ftp/ServerQuirks.h"
#include "settings/FtpHost.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpTrace.h"
#include "ftp/FtpVerb.h"
#include "ftp/IsDottedQuad.h"
#include "ftp/PassiveReply.h"
#include "ftp/PortLine.h"
#include "ftp/TextLineReader.h"

#include <QBuffer>
#include <gtest/gtest.h>

// Pins down the text rules of the FTP client as tables of input and expected result: reading
// replies and passive ports, grouping multi-line replies, classifying and masking commands,
// building PORT and EPRT lines, splitting host settings, reading text lines and recognising a
// server by its greeting. The functions are called directly, without a server or a connection.
// Most rules depend on their input alone, but ReplyAssembler and TextLineReader carry state from
// call to call, so each case gets a new one. Many rows sit on either side of a limit, and the case
// name says which rule they guard.
TEST(ParseReplyLine, CodeFromLeadingDigitsBeforeTheFirstBlank)
{
    // Code and text are found independently: the code is the run of digits at the very start, the
    // text is what follows the first blank. So "220-Welcome to the server" gives 220 and "to the
    // server", losing "Welcome", and " 220 x" gives code 0 with text "220 x". Numbers up to 32767
    // are kept; from 32768 on the code stays at kReplyCodeLimit, however long the number, so it
    // cannot overflow.
    const struct {
        const char* name;
        QString line;
        int code;
        QString text;
    } cases[] = {
        {"plain", "226 Transfer complete.", 226, "Transfer complete."},
        {"hyphen-counts-as-code", "220-Welcome to the server", 220, "to the server"},
        {"no-blank", "230", 230, ""},
        {"no-blank-trailing-text", "230ok", 230, ""},
        {"text-after-first-blank-only", "550 a b  c", 550, "a b  c"},
        {"no-digits", "hello world", 0, "world"},
        {"empty", "", 0, ""},
        {"leading-blank", " 220 x", 0, "220 x"},
        {"digits-after-blank-ignored", "abc 220 x", 0, "220 x"},
        {"four-digits", "2200 big", 2200, "big"},
        {"limit-reached", "32768 x", kReplyCodeLimit, "x"},
        {"just-below-limit", "32767 x", 32767, "x"},
        {"huge-number-saturates", "99999999999999999999999 x", kReplyCodeLimit, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplyLine reply = ParseReplyLine(c.line);
        EXPECT_EQ(reply.code, c.code) << c.name;
        EXPECT_EQ(reply.text, c.text) << c.name;
    }
}

TEST(ReplyAssembler, DispatchesAMultiLineReplyOnceOnItsFinalLine)
{
    // Three digits and a hyphen open a reply, and only the same three digits followed by a blank
    // or the line's end close it. After "211-Features" the line "226 not the end" is therefore
    // text, and after "230-Hi" so is "230x". Outside an open reply every line is dispatched at
    // once, garbage included; "12-3" and "1234-x" open nothing because they do not have exactly
    // three digits.
    const struct {
        const char* name;
        QStringList lines;
        QStringList dispatched;
    } cases[] = {
        {"single-line", {"220 ready"}, {"220 ready"}},
        {"multiline-greeting", {"220-Welcome", "220-second", "220 ready"}, {"220 ready"}},
        {"text-continuation-lines", {"150-Here", " comes", "text", "150 go"}, {"150 go"}},
        {"other-code-inside-is-text", {"211-Features", "226 not the end", "211 End"}, {"211 End"}},
        {"final-code-alone", {"230-Hi", "230"}, {"230"}},
        {"same-code-without-blank-is-inside", {"230-Hi", "230x", "230 ok"}, {"230 ok"}},
        {"next-reply-after-multiline", {"220-a", "220 b", "331 pw"}, {"220 b", "331 pw"}},
        {"garbage-alone", {"hello", "12-3"}, {"hello", "12-3"}},
        {"four-digit-hyphen-is-no-opening", {"1234-x"}, {"1234-x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyAssembler assembler;
        QStringList dispatched;
        // Feed answers true for a line that is to be acted on and false for one swallowed by an
        // open reply. The lines must go in as they arrived, since each answer depends on those
        // before it.
        for (const QString& line : c.lines)
            if (assembler.Feed(line))
                dispatched << line;
        EXPECT_EQ(dispatched, c.dispatched) << c.name;
    }
}

TEST(ReplyAssembler, ResetForgetsAnOpenReply)
{
    ReplyAssembler assembler;
    EXPECT_FALSE(assembler.Feed("220-never ends"));
    EXPECT_TRUE(assembler.InsideReply());
    // Without the reset "331 fresh" would count as text inside the open 220 reply and would not be
    // dispatched, as can happen when a connection ends in the middle of a greeting.
    assembler.Reset();
    EXPECT_TRUE(assembler.Feed("331 fresh"));
}

TEST(ParseVerb, FirstWordInAnyCase)
{
    // The verb is the whole first word, so "STORE a" is not STOR, and a leading blank leaves no
    // verb to recognise. Every upload verb is also a data verb; RETR, LIST and NLST are data verbs
    // only.
    const struct {
        const char* name;
        QString command;
        FtpVerb verb;
        bool data;
        bool upload;
    } cases[] = {
        {"stor", "STOR news/a.htm", FtpVerb::Stor, true, true},
        {"lower-case", "stor a", FtpVerb::Stor, true, true},
        {"mixed-case", "sToU", FtpVerb::Stou, true, true},
        {"appe", "APPE log", FtpVerb::Appe, true, true},
        {"retr", "RETR x", FtpVerb::Retr, true, false},
        {"list-alone", "LIST", FtpVerb::List, true, false},
        {"nlst", "NLST dir", FtpVerb::Nlst, true, false},
        {"type", "TYPE I", FtpVerb::Type, false, false},
        {"port", "PORT 1,2,3,4,5,6", FtpVerb::Port, false, false},
        {"pass", "PASS secret", FtpVerb::Pass, false, false},
        {"quit", "QUIT", FtpVerb::Quit, false, false},
        {"longer-word-is-another-verb", "STORE a", FtpVerb::Other, false, false},
        {"verb-must-come-first", " STOR a", FtpVerb::Other, false, false},
        {"cd", "CD /www", FtpVerb::Other, false, false},
        {"mkd", "MKD www/a", FtpVerb::Mkd, false, false},
        {"empty", "", FtpVerb::Other, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseVerb(c.command), c.verb);
        // Both checks take the expected verb and not the parsed one, so a parsing error does not
        // show up as a wrong classification too.
        EXPECT_EQ(IsDataVerb(c.verb), c.data);
        EXPECT_EQ(IsUploadVerb(c.verb), c.upload);
    }
    EXPECT_EQ(VerbText(FtpVerb::Stor), "STOR");
    // Other has no text of its own, so the word that was typed cannot be recovered from the verb.
    EXPECT_EQ(VerbText(FtpVerb::Other), "");
}

TEST(TracedCommand, ThePasswordNeverShows)
{
    // The mask is four stars for any password, even a missing one, so a trace shows neither its
    // length nor whether it was given. The verb keeps its case, and PASS as a file name, as in
    // "STOR PASS", is left alone.
    const struct {
        const char* name;
        QString line;
        QString traced;
    } cases[] = {
        {"pass", "PASS my secret", "PASS ****"},     {"lower-case-pass", "pass x", "pass ****"},
        {"empty-password", "PASS", "PASS ****"},     {"user-is-shown", "USER ann", "USER ann"},
        {"stor-is-shown", "STOR PASS", "STOR PASS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TracedCommand(c.line), c.traced);
    }
}

TEST(IsDottedQuad, AcceptsOnlyFourPlainOctets)
{
    // Blanks around the address are ignored, but a tab is not, nor is a blank inside. Each of the
    // four parts must be plain digits from 0 to 255 without a leading zero or sign; anything else
    // is treated as not being an address.
    const struct {
        const char* name;
        QString host;
        bool dotted;
    } cases[] = {
        {"private", "192.168.0.1", true},
        {"ten", "10.0.0.1", true},
        {"surrounding-blanks", "  10.0.0.1 ", true},
        {"zeros", "0.0.0.0", true},
        {"top", "255.255.255.255", true},
        {"octet-256", "192.168.0.256", false},
        {"leading-zero", "01.2.3.4", false},
        {"three-parts", "1.2.3", false},
        {"empty-part", "1..2.3", false},
        {"five-parts", "1.2.3.4.5", false},
        {"plus-sign", "+1.2.3.4", false},
        {"empty", "", false},
        {"tab-is-no-blank", "\t10.0.0.1", false},
        {"inner-blank", "10.0. 0.1", false},
        {"numeric-labels-then-word", "1.2.3.example", false},
        {"host-name", "ftp.example.org", false},
        {"trailing-dot", "1.2.3.4.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsDottedQuad(c.host), c.dotted) << c.name;
    }
}

TEST(PortLine, SixFieldsFromAddressAndPort)
{
    // The last two fields are the port divided by 256 and the remainder: 1025 is 4 * 256 + 1,
    // hence "4,1", and 49152 is 192 * 256, hence "192,0". Only the first three dots become commas,
    // so "1.2.3.4.5" keeps its last dot; the function does not check that the address is valid.
    const struct {
        const char* name;
        QString address;
        int port;
        QString line;
    } cases[] = {
        {"port-1025", "127.0.0.1", 1025, "PORT 127,0,0,1,4,1"},
        {"port-49152", "192.168.1.20", 49152, "PORT 192,168,1,20,192,0"},
        {"port-65535", "10.0.0.7", 65535, "PORT 10,0,0,7,255,255"},
        {"port-0", "10.0.0.7", 0, "PORT 10,0,0,7,0,0"},
        {"port-256", "1.2.3.4", 256, "PORT 1,2,3,4,1,0"},
        {"fourth-part-is-the-rest", "1.2.3.4.5", 21, "PORT 1,2,3,4.5,0,21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortLine(c.address, c.port), std::optional<QString>(c.line)) << c.name;
    }
}

TEST(PortLine, NoLineWithoutThreeDotsOrForAPortOutOfRange)
{
    // The address needs at least three dots, which "::1" and "1.2.3" lack. The ports 65536 and -1
    // lie just outside the accepted range of 0 to 65535, whose ends are covered by the test above.
    EXPECT_FALSE(PortLine("::1", 2000));
    EXPECT_FALSE(PortLine("1.2.3", 2000));
    EXPECT_FALSE(PortLine("", 2000));
    EXPECT_FALSE(PortLine("1.2.3.4", 65536));
    EXPECT_FALSE(PortLine("1.2.3.4", -1));
}

TEST(SplitFtpHost, OptionalPortSuffix)
{
    // A suffix counts as a port only if it is a number from 1 to 65535. Otherwise the whole
    // setting stays the host and the port is 21, so "host:65536" is kept unchanged instead of
    // being cut. An IPv6 address needs brackets to carry a port: in "2001:db8::1" the last group
    // is part of the address. The brackets are dropped only if what follows them is valid, so
    // "[::1]:0" keeps them.
    const struct {
        const char* name;
        QString setting;
        QString host;
        int port;
    } cases[] = {
        {"name-only", "ftp.example.org", "ftp.example.org", 21},
        {"name-and-port", "ftp.example.org:2121", "ftp.example.org", 2121},
        {"address-and-port", "127.0.0.1:40000", "127.0.0.1", 40000},
        {"empty-port", "host:", "host:", 21},
        {"port-not-digits", "host:ftp", "host:ftp", 21},
        {"port-too-large", "host:65536", "host:65536", 21},
        {"port-zero", "host:0", "host:0", 21},
        {"highest-port", "host:65535", "host", 65535},
        {"empty", "", "", 21},
        {"ipv6-in-brackets-with-port", "[2001:db8::1]:2121", "2001:db8::1", 2121},
        {"ipv6-in-brackets", "[::1]", "::1", 21},
        {"ipv6-without-brackets", "2001:db8::1", "2001:db8::1", 21},
        {"ipv6-bad-port", "[::1]:0", "[::1]:0", 21},
        {"ipv6-junk-after-bracket", "[::1]x", "[::1]x", 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FtpHost target = SplitFtpHost(c.setting);
        EXPECT_EQ(target.host, c.host) << c.name;
        EXPECT_EQ(target.port, c.port) << c.name;
    }
}

TEST(TextLineReader, LinesEndAtCrLfOrCrLf)
{
    // CR LF together is one line end, but LF CR is two, which puts an empty line between "a" and
    // "b". A last line without an end still counts, while an end at the close of the data adds no
    // empty line after it.
    const struct {
        const char* name;
        QByteArray content;
        QList<QByteArray> lines;
    } cases[] = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lf", "a\nb\n", {"a", "b"}},
        {"cr", "a\rb\r", {"a", "b"}},
        {"last-line-without-end", "a\r\nlast", {"a", "last"}},
        {"empty-lines-kept", "a\r\n\r\n\nb", {"a", "", "", "b"}},
        {"lf-cr-is-two-ends", "a\n\rb", {"a", "", "b"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // QBuffer needs a byte array it may write to, and the table is const; the copy also has to
        // outlive the buffer and the reader that use it.
        QByteArray content = c.content;
        QBuffer buffer(&content);
        buffer.open(QIODevice::ReadOnly);
        TextLineReader reader(buffer);
        QList<QByteArray> lines;
        QByteArray line;
        while (reader.Next(line))
            lines << line;
        EXPECT_EQ(lines, c.lines) << c.name;
        // Next returns false when the lines run out; this check makes sure that it was the end of
        // the data and not a read error that stopped the loop.
        EXPECT_FALSE(reader.Failed()) << c.name;
    }
}

TEST(TextLineReader, CrLfSplitAcrossReadBlocksIsOneLineEnd)
{
    // The read-ahead block is 64 KiB: put the CR as its last byte.
    QByteArray content(64 * 1024 - 1, 'x');
    content += "\r\nnext";
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadOnly);
    TextLineReader reader(buffer);
    QByteArray line;
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line.size(), 64 * 1024 - 1);
    // A reader that forgot the CR at the block boundary would take the LF for a second line end
    // and give an empty line here.
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, "next");
    EXPECT_FALSE(reader.Next(line));
}

TEST(PassivePort, PortFromPasvAndEpsvReplies)
{
    // A 227 reply needs exactly six numbers of at most 255, with or without parentheses; the port
    // is the fifth times 256 plus the sixth, so 195,80 gives 195 * 256 + 80 = 50000. The address
    // is checked for range but not returned. A 229 reply needs parentheses, one delimiter used
    // throughout and no address. The delimiter may not be a digit, or "(1115001)" would read as
    // port 500. Port 0 is refused in both forms.
    const struct {
        const char* name;
        QString line;
        std::optional<quint16> port;
    } cases[] = {
        {"pasv-usual", "227 Entering Passive Mode (127,0,0,1,195,80).", 50000},
        {"pasv-no-parentheses", "227 Entering passive mode 10,0,0,7,4,1", 1025},
        {"pasv-foreign-address", "227 Entering Passive Mode (192,168,1,20,255,255)", 65535},
        {"pasv-number-in-text-first", "227 Mode 2 on (1,2,3,4,0,21)", 21},
        {"pasv-zero-address", "227 =0,0,0,0,19,137", 5001},
        {"epsv-usual", "229 Entering Extended Passive Mode (|||50000|)", 50000},
        {"epsv-other-delimiter", "229 ok (!!!6446!)", 6446},
        {"epsv-port-1", "229 (|||1|)", 1},
        {"pasv-port-0", "227 Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
        {"pasv-octet-over-255", "227 Entering Passive Mode (127,0,0,1,256,1)", std::nullopt},
        {"pasv-address-over-255", "227 Entering Passive Mode (300,0,0,1,4,1)", std::nullopt},
        {"pasv-five-fields", "227 Entering Passive Mode (127,0,0,4,1)", std::nullopt},
        {"pasv-seven-fields", "227 Entering Passive Mode (127,0,0,1,4,1,9)", std::nullopt},
        {"pasv-empty-field", "227 Entering Passive Mode (127,,0,1,4,1)", std::nullopt},
        {"pasv-continuation-line", "227-Entering Passive Mode (127,0,0,1,4,1)", std::nullopt},
        {"epsv-port-0", "229 (|||0|)", std::nullopt},
        {"epsv-port-over-65535", "229 (|||65536|)", std::nullopt},
        {"epsv-address-given", "229 (|1|127.0.0.1|5000|)", std::nullopt},
        {"epsv-mixed-delimiters", "229 (||!5000|)", std::nullopt},
        {"epsv-digit-delimiter", "229 (1115001)", std::nullopt},
        {"epsv-no-parentheses", "229 |||5000|", std::nullopt},
        {"epsv-sign", "229 (|||+500|)", std::nullopt},
        {"other-code", "200 (|||5000|)", std::nullopt},
        {"epsv-code-with-pasv-text", "229 Entering Passive Mode (127,0,0,1,4,1)", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PassivePort(c.line), c.port);
    }
}

TEST(EprtLine, IPv6ListenerWithoutScope)
{
    // The 2 is the protocol number for IPv6 in EPRT.
    EXPECT_EQ(EprtLine(QHostAddress("::1"), 50000), std::optional<QString>("EPRT |2|::1|50000|"));
    EXPECT_EQ(EprtLine(QHostAddress("2001:db8::7"), 1),
              std::optional<QString>("EPRT |2|2001:db8::7|1|"));
    // The scope after the percent sign names a network interface of this machine and means nothing
    // to the server, so it is left out.
    EXPECT_EQ(EprtLine(QHostAddress("fe80::1%1"), 2121),
              std::optional<QString>("EPRT |2|fe80::1|2121|"));
    // An IPv4 listener gets no EPRT line. Unlike PortLine, this function also refuses port 0.
    EXPECT_FALSE(EprtLine(QHostAddress("127.0.0.1"), 2121));
    EXPECT_FALSE(EprtLine(QHostAddress("::1"), 0));
    EXPECT_FALSE(EprtLine(QHostAddress("::1"), 65536));
}

TEST(ServerQuirks, ServersThatTakeTheNextCommandsAheadOfATransfer)
{
    // Only the banner form "(vsFTPd" is accepted, also on a later line of a greeting passed in
    // whole; the bare word "vsftpd" is not enough. Any other server gets false, so the client does
    // not send commands ahead to one that might refuse them.
    const struct {
        const char* name;
        const char* greeting;
        bool queues;
    } cases[] = {
        {"vsftpd-default", "220 (vsFTPd 3.0.3)", true},
        {"vsftpd-in-a-multi-line-greeting", "220-Hello\n220 (vsFTPd 3.0.3)\n", true},
        {"proftpd-not-tested", "220 ProFTPD Server (Debian) [::ffff:127.0.0.1]", false},
        {"pure-ftpd-refuses-queued-commands",
         "220---------- Welcome to Pure-FTPd [privsep] [TLS] ----------", false},
        {"pyftpdlib", "220 pyftpdlib 1.5.7 ready.", false},
        {"custom-banner", "220 Welcome to example.net", false},
        {"vsftpd-named-without-parenthesis", "220 vsftpd here", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakesCommandsAheadOfTheTransfer(c.greeting), c.queues);
    }
}
