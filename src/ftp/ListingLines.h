// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// The text rules of reading what a server says about its files: directory listings, the
// features it offers and the sizes it gives.

// One line of a listing, read.
struct ListingEntry {
    enum class Kind { File, Directory, Other };
    Kind kind = Kind::Other;
    QString name;
    qint64 sizeBytes = -1; // -1: the line gave none
};

// A line of an MLSD listing (RFC 3659, 7.2): "fact=value;fact=value; name". Facts are
// matched without regard to case; a line without the blank before its name is no entry.
// type=file is a File, type=dir a Directory; cdir, pdir, links and the rest are Other.
std::optional<ListingEntry> ParseMlsdLine(QStringView line);

// A line of LIST in the form of ls -l that vsftpd, ProFTPD, Pure-FTPd and pyftpdlib write:
// "-rw-r--r--   1 owner group  1234 Dec 26 08:55 name". The name is everything after the
// blank that follows the time or year, blanks inside it kept. A file ("-"), a directory
// ("d"), or Other (a link, a device). Nothing for a line of another form; the "total" line
// and an empty line give Other.
std::optional<ListingEntry> ParseUnixListLine(QStringView line);

// The lines of a listing's data: cut at LF, one CR before it dropped, read as UTF-8.
QStringList ListingLinesOf(const QByteArray& data);

// Whether the lines of a FEAT reply (RFC 2389: the inner lines, each a blank and a feature,
// between "211-" and "211 ") name feature, compared without regard to case.
bool FeatureOffered(const QStringList& featLines, const QString& feature);

// The size of a "213 <size>" reply to SIZE (RFC 3659, 4.2); nothing for any other reply.
std::optional<qint64> SizeFromReply(const QString& replyLine);
