// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SiteForm.h"

#include "run/PathMapping.h"
#include "settings/ExtensionSettings.h"

#include <QCoreApplication>
#include <QHostAddress>

// The texts are the settings dialog's, shown as the user types: translatable like its own
// (the build extracts them with the window's).
namespace {

// A NUL counts as a line break here, so a value that holds one gets the same message.
bool HoldsLineBreak(const QString& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains(QChar(0));
}

// The length is checked before the conversion, so toInt sees at most 99999 and cannot overflow.
// Only the ASCII digits pass, which shuts out signs and blanks. "00021" passes as 21, while "0"
// and "65536" fail the range.
bool IsPort(const QString& digits)
{
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    for (const QChar c : digits)
        if (c < '0' || c > '9')
            return false;
    const int port = digits.toInt();
    return port >= 1 && port <= 65535;
}

// Empty when the host is fit for FTPHost: a name or address, optionally ":" and a port.
QString HostProblem(const QString& host)
{
    // The first check that fails gives the message, so each later one can rely on what the earlier
    // ones ruled out: from here on the host is not empty.
    if (host.isEmpty())
        return QCoreApplication::translate("SiteForm", "The server's name or address is needed");
    // "sftp://host:22" as other programs write it: the protocol has a field of its own.
    if (host.contains(QLatin1String("://")))
        return QCoreApplication::translate(
            "SiteForm", "Only the server's name (and :port) goes here; choose the protocol above");
    // Control characters that are not white space, such as an escape, are refused with the same
    // message.
    for (const QChar c : host)
        if (c.isSpace() || c.unicode() < 0x20)
            return QCoreApplication::translate("SiteForm", "A host name holds no blanks");
    // For "[::1]:2121" the bracket closes at index 4, so "::1" is tested as the address and
    // ":2121" is the rest. "[::1]" alone leaves an empty rest and passes; "[::1]:" fails, because
    // IsPort refuses empty digits.
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return QCoreApplication::translate("SiteForm",
                                               "The \"]\" after the IPv6 address is missing");
        if (QHostAddress(host.mid(1, close - 1)).protocol() != QAbstractSocket::IPv6Protocol)
            return QCoreApplication::translate("SiteForm",
                                               "Between the brackets goes an IPv6 address");
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && (!rest.startsWith(':') || !IsPort(rest.mid(1))))
            return QCoreApplication::translate(
                "SiteForm", "After the brackets only \":\" and a port from 1 to 65535 may follow");
        return {};
    }
    // Without brackets, more than one colon can only mean a bare IPv6 address, so the whole text
    // must parse as one and no port is looked for. This is why an address with a port needs the
    // brackets.
    const qsizetype colons = host.count(':');
    if (colons > 1) {
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return QCoreApplication::translate(
                "SiteForm", "An IPv6 address with a port is written in brackets: [::1]:2121");
        return {};
    }
    // A single colon parts the name from the port, and both sides must be there: ":21" lacks the
    // name, "host:" lacks the port.
    if (colons == 1) {
        const qsizetype colon = host.indexOf(':');
        if (colon == 0)
            return QCoreApplication::translate(
                "SiteForm", "The server's name or address comes before the port");
        if (!IsPort(host.mid(colon + 1)))
            return QCoreApplication::translate("SiteForm",
                                               "The port after \":\" is a number from 1 to 65535");
    }
    return {};
}

// An empty value passes, since it stands for a key that is not set. Case is ignored but blanks are
// not trimmed: "Passive" passes and " passive" is refused.
QString ChoiceProblem(const QString& value, const char* first, const char* second)
{
    if (value.isEmpty() || value.compare(first, Qt::CaseInsensitive) == 0 ||
        value.compare(second, Qt::CaseInsensitive) == 0)
        return {};
    return QCoreApplication::translate("SiteForm", "Either %1 or %2").arg(first, second);
}

} // namespace

// Judges the form without touching the disk: what depends on files comes ready in facts, which
// must belong to the same paths as the form. An empty result means that nothing was found wrong.
// The checks do not stop at the first problem, and a field may appear twice: KeyFile does when its
// value holds a line break and the file cannot be read.
std::vector<FieldProblem> ValidateSiteForm(const SiteForm& form, const LocalFacts& facts)
{
    std::vector<FieldProblem> problems;
    // An empty message means no problem and is dropped here, so the result of a check can be
    // passed on without a test at each call.
    const auto add = [&](SiteField field, const QString& message) {
        if (!message.isEmpty())
            problems.push_back({field, message});
    };
    add(SiteField::Host, HostProblem(form.host));
    add(SiteField::User, form.user.isEmpty()
                             ? QCoreApplication::translate("SiteForm", "The user name is needed")
                             : QString());
    // An SSH login may go by its key file or the agent alone.
    add(SiteField::Password, form.password.isEmpty() && !(form.Sftp() && !form.keyFile.isEmpty())
                                 ? QCoreApplication::translate("SiteForm", "The password is needed")
                                 : QString());
    // At most one message comes from this chain. The form of the path is judged before the disk
    // fact, so "There is no folder" is said only of a path written as a whole one. A bare "~" is
    // refused; "~/" must be its beginning.
    if (form.dataPad.isEmpty())
        add(SiteField::DataPad,
            QCoreApplication::translate("SiteForm", "The site's folder is needed"));
    else if (!form.dataPad.startsWith('/') && !form.dataPad.startsWith(QLatin1String("~/")))
        add(SiteField::DataPad,
            QCoreApplication::translate("SiteForm",
                                        "The site's folder is a whole path, from \"/\" or \"~/\""));
    else if (form.dataPad == "/")
        add(SiteField::DataPad,
            QCoreApplication::translate("SiteForm", "The whole file system is no site"));
    else if (!facts.dataPadIsDirectory)
        add(SiteField::DataPad,
            QCoreApplication::translate("SiteForm", "There is no folder of that name"));
    // The marker is asked about last because templateHasMarker is false by default: for a template
    // that could not be read, a missing marker would be the wrong reason.
    if (form.localWhatsNew.isEmpty())
        add(SiteField::LocalWhatsNew,
            QCoreApplication::translate("SiteForm", "The what's new template is needed"));
    else if (!facts.templateReadable)
        add(SiteField::LocalWhatsNew,
            QCoreApplication::translate("SiteForm", "The template cannot be read"));
    else if (!facts.templateHasMarker)
        add(SiteField::LocalWhatsNew,
            QCoreApplication::translate(
                "SiteForm", "The template has no line <!--changes--> for the entries to follow"));
    // These fields may be empty, and the only thing refused here is a line break. KeyFile is
    // looked at again below for being readable.
    for (const auto& [field, value] : {std::pair{SiteField::WwwDir, form.wwwDir},
                                       {SiteField::DirUp, form.dirUp},
                                       {SiteField::WhatsNew, form.whatsNew},
                                       {SiteField::RemoteRoot, form.remoteRoot},
                                       {SiteField::KeyFile, form.keyFile}})
        add(field, HoldsLineBreak(value) ? QCoreApplication::translate("SiteForm", "No line breaks")
                                         : QString());
    add(SiteField::Mode, ChoiceProblem(form.mode, "active", "passive"));
    add(SiteField::Security, ChoiceProblem(form.security, "none", "tls"));
    add(SiteField::Protocol, ChoiceProblem(form.protocol, "ftp", "sftp"));
    // The normalizer's empty result marks text it cannot accept, so an empty field has to be let
    // through first. Neither this check nor the host key's asks for the protocol: a malformed
    // value is reported even when the other protocol is chosen.
    if (!form.trustedCertificate.isEmpty() &&
        NormalizeFingerprint(form.trustedCertificate).isEmpty())
        add(SiteField::TrustedCertificate,
            QCoreApplication::translate(
                "SiteForm", "sha256: followed by 64 hex digits, as openssl prints them"));
    if (!form.hostKey.isEmpty() && NormalizeHostKey(form.hostKey).isEmpty())
        add(SiteField::HostKey,
            QCoreApplication::translate(
                "SiteForm", "SHA256: followed by 43 characters, as ssh-keygen -lf prints it"));
    if (!form.keyFile.isEmpty() && !facts.keyFileReadable)
        add(SiteField::KeyFile,
            QCoreApplication::translate("SiteForm", "The key file cannot be read"));
    add(SiteField::Pacing, ChoiceProblem(form.pacing, "fixed", "confirmed"));
    // Empty leaves the key unset. Letters and a number too large for an int both leave the flag
    // false and get the same message as a number out of range.
    if (!form.connections.isEmpty()) {
        bool number = false;
        const int n = form.connections.toInt(&number);
        if (!number || n < 1 || n > RunSettings::kMaxConnections)
            add(SiteField::Connections,
                QCoreApplication::translate("SiteForm", "A number from 1 to %1")
                    .arg(RunSettings::kMaxConnections));
    }
    add(SiteField::Compare, ChoiceProblem(form.compare, "time", "content"));
    add(SiteField::DeleteRemoved, ChoiceProblem(form.deleteRemoved, "no", "yes"));
    add(SiteField::Replace, ChoiceProblem(form.replace, "direct", "safe"));
    return problems;
}

// Works out the file's remote path, then the page's path, then the link, and last compares them
// for a warning. Nothing here looks at the disk or the server.
SamplePreview PreviewSample(const SiteForm& form, const QString& samplePath)
{
    SamplePreview preview;
    // Slashes at the end are dropped while more than one character is left, so "site//" becomes
    // "site" but "/" stays the root. A RemoteRoot of blanks alone counts as not set and selects
    // the mapping that does not use dataPad.
    QString remoteRoot = form.remoteRoot.trimmed();
    while (remoteRoot.size() > 1 && remoteRoot.endsWith('/'))
        remoteRoot.chop(1);
    preview.remotePath = remoteRoot.isEmpty()
                             ? PathMapping::RemotePath(samplePath)
                             : PathMapping::RemoteRootPath(samplePath, form.dataPad, remoteRoot);
    // The slash is added only at the end, and an empty value becomes "/". WWWDir and this value
    // are then joined as they stand: "public_html" and "/news" give
    // "public_html/news/whatsnew.html".
    QString whatsNew = form.whatsNew;
    if (!whatsNew.endsWith('/'))
        whatsNew += '/';
    preview.pagePath = form.wwwDir + whatsNew + "whatsnew.html";
    // Link and warning stay empty here, so an empty warning says that the link is good only when
    // remotePath is not empty.
    if (preview.remotePath.isEmpty())
        return preview;
    // The run's own rule: the link loses as many characters as WWWDir has.
    preview.link =
        form.wwwDir.isEmpty() ? preview.remotePath : preview.remotePath.mid(form.wwwDir.size());
    // With WWWDir "www", the file "web/a.html" gets the link "/a.html", which looks right but
    // names another place; only the comparison of the beginnings finds this. That comparison is
    // plain text, so "www2/a.html" passes it, and its link "2/a.html" is then caught by the second
    // test for want of a leading "/". The second test is left out when whatsNew is "/".
    if (!form.wwwDir.isEmpty() && !preview.remotePath.startsWith(form.wwwDir))
        preview.warning =
            QCoreApplication::translate(
                "SiteForm", "The file goes to %1, which does not begin with the WWWDir %2: its "
                            "link loses the first %3 characters all the same and reads %4, "
                            "which does not lead to the file. Set RemoteRoot to a folder below "
                            "WWWDir, or WWWDir to the beginning of where the files go.")
                .arg(preview.remotePath, form.wwwDir)
                .arg(form.wwwDir.size())
                .arg(preview.link);
    else if (!preview.link.startsWith('/') && whatsNew != "/")
        preview.warning =
            QCoreApplication::translate(
                "SiteForm", "The link %1 does not begin with \"/\": read from the page in %2 it "
                            "leads to a file beside the page, not to this one.")
                .arg(preview.link, preview.pagePath.left(preview.pagePath.lastIndexOf('/') + 1));
    return preview;
}
