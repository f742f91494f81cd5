// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/TrustCertificateDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Builds the trust question in one pass and leaves the answer to the dialog's result. The
// certificate's fields go into an HTML table in the details label, between an introduction and the
// advice on comparing the fingerprint. The two buttons end in accept or reject, and nothing is
// stored here: the caller acts on the result.
TrustCertificateDialog::TrustCertificateDialog(const QString& host, const CertificateDescription& c,
                                               const QString& problems, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Trust this certificate?"));
    auto* intro = new QLabel(
        tr("The server %1 shows a certificate that no authority on this computer vouches for. "
           "Nothing has been sent to it yet: no user name, no password.")
            .arg(host.toHtmlEscaped()),
        this);
    intro->setWordWrap(true);
    // The two-argument form of arg fills both places in one pass, so a "%2" inside a certificate's
    // own text stays as it is.
    const QString row = QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>");
    QString table = QStringLiteral("<table cellspacing=\"4\">");
    table += row.arg(tr("Issued to"), c.subject.toHtmlEscaped());
    // The suffix is added before escaping, so the issuer's name and the translated text are
    // escaped together, once.
    table +=
        row.arg(tr("Issued by"),
                (c.selfSigned ? tr("%1 (self-signed)").arg(c.issuer) : c.issuer).toHtmlEscaped());
    table += row.arg(tr("Valid from"), c.validFrom.toHtmlEscaped());
    table += row.arg(tr("Valid until"), c.validUntil.toHtmlEscaped());
    table += row.arg(tr("SHA-256 fingerprint"),
                     QStringLiteral("<tt>%1</tt>").arg(c.sha256.toHtmlEscaped()));
    // Without problems the table has no "Found" row, rather than an empty one.
    if (!problems.isEmpty())
        table += row.arg(tr("Found"), problems.toHtmlEscaped());
    table += QStringLiteral("</table>");
    details = new QLabel(table, this);
    // The label reads its text as HTML, which is why the values above are escaped: a "<" in a
    // subject name must show as a character and not start a tag.
    details->setTextFormat(Qt::RichText);
    details->setWordWrap(true);
    // The fingerprint can be selected and copied for comparing.
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* advice = new QLabel(
        tr("Trust it only when the fingerprint is the one the server's administrator gives. "
           "It is then kept as TrustedCertificate in the settings file, and only exactly this "
           "certificate is accepted from then on."),
        this);
    advice->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    trustButton = buttons->addButton(tr("&Trust this certificate"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    // Cancel is the default: Enter never trusts by accident.
    cancelButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(details);
    layout->addWidget(advice);
    layout->addWidget(buttons);
}
