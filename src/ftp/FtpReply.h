// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// One line from the control connection, read as the client reads every reply line: the code is
// the number formed by the leading digits of the text before the first blank (0 when there are
// none), the text is everything after that blank.
struct ReplyLine {
    int code = 0;
    QString text;
};

// Codes this large are not replies at all; the line is then dropped.
constexpr int kReplyCodeLimit = 32768;

// The line is given without its line end.
ReplyLine ParseReplyLine(const QString& line);

// A reply after which the server answers nothing more on this connection: 421 (RFC 959:
// the service is closing the control connection), and vsftpd's "500 OOPS: ...", which it
// sends when the session's own process has failed (no free passive port, for one), and after
// which the connection may stay open without another word.
bool EndsSession(const ReplyLine& reply);

// Joins the lines of a multi-line reply (RFC 959, 4.2): "NNN-..." opens it, and it ends with the
// first line that begins with the same code and a blank (or the code alone). Feed returns true
// for a line that is to be dispatched: a single-line reply or the final line of a multi-line
// one; the opening and inner lines of a multi-line reply return false.
class ReplyAssembler {
public:
    bool Feed(const QString& line);
    void Reset() { openCode_.clear(); }
    bool InsideReply() const { return !openCode_.isEmpty(); }

private:
    QString openCode_; // the three digits of the open multi-line reply
};
