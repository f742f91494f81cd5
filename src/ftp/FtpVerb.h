// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The command verbs the client tells apart. A command is parsed once, when it is given; every
// later decision looks at the verb, never at the text again.
enum class FtpVerb {
    Other,
    User,
    Pass,
    Type,
    Port,
    Eprt,
    Epsv,
    Pasv,
    Stor,
    Stou,
    Appe,
    Retr,
    List,
    Nlst,
    Quit,
    Auth,
    Pbsz,
    Prot,
    Mkd,
    Rnfr,
    Rnto,
    Dele,
    Rmd,
    Mlsd,
    Feat,
    Size,
    Rest
};

// The verb of a command line: its first word, in any case (RFC 959, 4.1: "The command codes
// themselves are alphabetic characters ... upper and lower case alphabetic characters are to
// be treated identically"). Other for anything the client does not tell apart.
FtpVerb ParseVerb(const QString& command);

// The verb as the protocol writes it ("STOR"); empty for Other.
QString VerbText(FtpVerb verb);

// Commands that move data over a data connection.
bool IsDataVerb(FtpVerb verb);
// Data commands whose data the server sends: done once the data connection has ended too.
bool IsDownloadVerb(FtpVerb verb);
// Data commands whose data the client sends: the local file is streamed on the go-ahead.
bool IsUploadVerb(FtpVerb verb);
