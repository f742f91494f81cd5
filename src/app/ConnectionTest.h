// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "ftp/CertificateText.h"

#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <optional>

// What the settings dialog holds for a login, as values: a test logs in with these alone, and
// nothing is read from or written to the settings file.
struct ConnectionTestValues {
    QString host, user, password;
    bool sftp = false;
    bool tls = false;
    bool passive = false;
    QString trustedCertificate; // as typed: "sha256:AB:..." or empty
    QString hostKey;            // "SHA256:..." or empty
    QString keyFile;            // "~/" expanded
    QString folder;             // the folder on the server, as the run names it; empty: none
};

// What the test found.
struct ConnectionTestReport {
    bool loggedIn = false;
    QString failure;                // why not, in the server's words where it gave any
    std::optional<bool> tlsOffered; // FTP: the answer to AUTH TLS
    QString loginDirectory;         // PWD, or SFTP's real path of "."
    std::optional<bool> folderExists;
    // A certificate or host key nobody vouches for yet, for the trust dialogs to offer.
    QSslCertificate untrustedCertificate;
    QString certificateProblems;
    QString unknownHostKey; // its fingerprint
};

// Logs in with the values (the one login of Connect, with its time-out), looks around and
// logs out again.
ConnectionTestReport TestConnection(const ConnectionTestValues& values);

// The few lines the dialog shows for a report.
QStringList ConnectionTestLines(const ConnectionTestValues& values,
                                const ConnectionTestReport& report);

// The directory of a 257 reply to PWD (RFC 959, appendix II: the name in double quotes, a
// quote inside doubled); empty when the reply names none.
QString DirectoryOf257(const QString& reply);
