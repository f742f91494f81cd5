// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/CertificateText.h"

#include <QDialog>

class QLabel;
class QPushButton;

// Asks whether to trust a server certificate that no authority vouches for: whom it names,
// who signed it, how long it is valid and its SHA-256 fingerprint, to compare with what the
// server's administrator gives. Trusting pins exactly this certificate.
class TrustCertificateDialog : public QDialog {
    Q_OBJECT
public:
    TrustCertificateDialog(const QString& host, const CertificateDescription& certificate,
                           const QString& problems, QWidget* parent = nullptr);

    QLabel* details = nullptr;
    QPushButton* trustButton = nullptr;
    QPushButton* cancelButton = nullptr;
};
