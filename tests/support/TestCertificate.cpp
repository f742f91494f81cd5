// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestCertificate.h"

#include "RunTool.h"

#include <QFile>
#include <QHostAddress>

namespace {

// Has openssl write a self-signed certificate and key, then reads the fingerprint back from the
// finished file. Each failing step stores its reason in error_ and returns, so the fingerprint is
// set only when all went well.
const QString kOpenssl = QStringLiteral("/usr/bin/openssl");

} // namespace

TestCertificate::TestCertificate(const QString& directory, const QString& host)
    : host_(host), certificatePath_(directory + "/server-cert.pem"),
      keyPath_(directory + "/server-key.pem")
{
    if (!QFile::exists(kOpenssl)) {
        error_ = kOpenssl + " is missing (scripts/setup.sh installs openssl)";
        return;
    }
    const QString altName = (QHostAddress(host).isNull() ? "DNS:" : "IP:") + host;
    // Two days are plenty for a test run and keep a stray key worthless soon after.
    const ToolRun made =
        RunTool(kOpenssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                           "/CN=" + host, "-addext", "subjectAltName=" + altName, "-keyout",
                           keyPath_, "-out", certificatePath_});
    if (!made.ok) {
        error_ = made.Describe("openssl req");
        return;
    }
    QFile::setPermissions(keyPath_, QFile::ReadOwner | QFile::WriteOwner);
    const ToolRun printed =
        RunTool(kOpenssl, {"x509", "-noout", "-fingerprint", "-sha256", "-in", certificatePath_});
    // Only what follows the first "=" is kept: "sha256 Fingerprint=AB:CD" gives "AB:CD". Output
    // without one counts as a failure.
    const qsizetype equals = printed.output.indexOf('=');
    if (!printed.ok || equals < 0) {
        error_ = printed.Describe("openssl x509");
        return;
    }
    fingerprint_ = printed.output.mid(equals + 1).trimmed();
}
