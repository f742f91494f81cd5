// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpVerb.h"

#include <array>
#include <utility>

namespace {

// Read in both directions, by ParseVerb from text to verb and by VerbText back. Other has no row;
// a new verb needs one and a larger array size, or its text parses as Other.
constexpr std::array<std::pair<FtpVerb, const char*>, 26> kVerbs{{
    {FtpVerb::User, "USER"}, {FtpVerb::Pass, "PASS"}, {FtpVerb::Type, "TYPE"},
    {FtpVerb::Port, "PORT"}, {FtpVerb::Eprt, "EPRT"}, {FtpVerb::Epsv, "EPSV"},
    {FtpVerb::Pasv, "PASV"}, {FtpVerb::Stor, "STOR"}, {FtpVerb::Stou, "STOU"},
    {FtpVerb::Appe, "APPE"}, {FtpVerb::Retr, "RETR"}, {FtpVerb::List, "LIST"},
    {FtpVerb::Nlst, "NLST"}, {FtpVerb::Quit, "QUIT"}, {FtpVerb::Auth, "AUTH"},
    {FtpVerb::Pbsz, "PBSZ"}, {FtpVerb::Prot, "PROT"}, {FtpVerb::Mkd, "MKD"},
    {FtpVerb::Rnfr, "RNFR"}, {FtpVerb::Rnto, "RNTO"}, {FtpVerb::Dele, "DELE"},
    {FtpVerb::Rmd, "RMD"},   {FtpVerb::Mlsd, "MLSD"}, {FtpVerb::Feat, "FEAT"},
    {FtpVerb::Size, "SIZE"}, {FtpVerb::Rest, "REST"},
}};

} // namespace

FtpVerb ParseVerb(const QString& command)
{
    // Whole words are compared: "stor a.txt" gives Stor, "STORX" gives Other.
    const QString word = command.section(' ', 0, 0);
    for (const auto& [verb, text] : kVerbs)
        if (word.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return verb;
    return FtpVerb::Other;
}

QString VerbText(FtpVerb verb)
{
    for (const auto& [known, text] : kVerbs)
        if (known == verb)
            return QString::fromLatin1(text);
    return QString();
}

// These are the upload and download verbs together, so a new data verb belongs here and in one of
// the two below. FtpCommand gives only these a serial of their own and starts the watchdog.
bool IsDataVerb(FtpVerb verb)
{
    switch (verb) {
    case FtpVerb::Stor:
    case FtpVerb::Stou:
    case FtpVerb::Appe:
    case FtpVerb::Retr:
    case FtpVerb::List:
    case FtpVerb::Nlst:
    case FtpVerb::Mlsd:
        return true;
    default:
        return false;
    }
}

bool IsUploadVerb(FtpVerb verb)
{
    return verb == FtpVerb::Stor || verb == FtpVerb::Stou || verb == FtpVerb::Appe;
}

bool IsDownloadVerb(FtpVerb verb)
{
    // OnDataReceived writes RETR data to the local file and gathers the data of the other three in
    // memory.
    return verb == FtpVerb::Retr || verb == FtpVerb::List || verb == FtpVerb::Nlst ||
           verb == FtpVerb::Mlsd;
}
