// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <vector>

// The rules behind the site settings dialog, apart from any widget or file: what each field
// may hold, where one file of the site lands on the server and what its what's-new link
// reads, and whether that link leads to the file. The dialog feeds them what the user types
// and what it found on the disk.
struct SiteForm {
    // [options]
    QString host, user, password, dataPad, wwwDir, dirUp, whatsNew, localWhatsNew;
    // [connection]; a choice is "" while the key is not set
    QString mode, security, trustedCertificate, protocol, hostKey, keyFile;
    // [run]; connections is digits, or "" while the key is not set
    QString remoteRoot, pacing, compare, deleteRemoved, replace, connections;

    bool Sftp() const { return protocol.compare(QLatin1String("sftp"), Qt::CaseInsensitive) == 0; }
};

// What the dialog looked up on the disk for the paths of the form.
struct LocalFacts {
    bool dataPadIsDirectory = false;
    bool templateReadable = false;
    bool templateHasMarker = false; // the template holds the line the page's entries go after
    bool keyFileReadable = true;    // the key file named (if any) can be read
};

enum class SiteField {
    Host,
    User,
    Password,
    DataPad,
    WwwDir,
    DirUp,
    WhatsNew,
    LocalWhatsNew,
    Mode,
    Security,
    TrustedCertificate,
    RemoteRoot,
    Pacing,
    Compare,
    DeleteRemoved,
    Replace,
    Protocol,
    HostKey,
    KeyFile,
    Connections
};

struct FieldProblem {
    SiteField field;
    QString message;
};

// Every field that cannot be saved as it stands, with what is wrong, in the order of the form.
std::vector<FieldProblem> ValidateSiteForm(const SiteForm& form, const LocalFacts& facts);

// Where one file of the site goes, and what its entry on the what's-new page reads.
struct SamplePreview {
    QString remotePath; // as the server is told it, from the login directory; empty: none
    QString link;       // the entry on the what's-new page
    QString pagePath;   // where the what's-new page itself goes
    QString warning;    // why the link will not lead to the file; empty when it will
};

// The preview for the local file samplePath, which lies below form.dataPad.
SamplePreview PreviewSample(const SiteForm& form, const QString& samplePath);
