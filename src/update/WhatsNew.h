#pragma once
#include "shell/DateTimeText.h"

#include <QString>
#include <QStringList>

// Collecting the run's uploaded files and publishing them on the what's-new page.

// Appends the link text of the uploaded file bron to ChangedFiles unless an exclusion rule
// leaves it out. Both rules see the full remote path; the stored entry loses as many leading
// characters as WWWDir has (none left when bron is shorter).
void AddChangedFile(QStringList& ChangedFiles, const QStringList& ExcludedExtensions,
                    const QStringList& ForgottenFiles, const QString& WWWDir, const QString& bron);

struct WhatsNewResult {
    bool ok = false;
    QString pagePath; // the finished page, to be uploaded (set when ok)
    QString error;    // one line naming the file and the reason (set when not ok)
};

// Makes the page from the template at templatePath, writes it as "whatsnew.html" in tempDir
// and then replaces the template with it. On any failure the template is left exactly as it
// was and no page path is given for upload.
WhatsNewResult BuildWhatsNew(const QStringList& ChangedFiles, const QString& templatePath,
                             const QString& tempDir,
                             const QString& dateTimeText = DateTimeText::Now());
