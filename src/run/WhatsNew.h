// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/DateTimeText.h"
#include "base/Outcome.h"

#include <QString>
#include <QStringList>

// Collecting the run's uploaded files and publishing them on the what's-new page.

// Appends the link text of the uploaded file linkText to ChangedFiles unless an exclusion rule
// leaves it out. Both rules see the full remote path; the stored entry loses as many leading
// characters as WWWDir has (none left when linkText is shorter).
void AddChangedFile(QStringList& ChangedFiles, const QStringList& ExcludedExtensions,
                    const QStringList& ForgottenFiles, const QString& WWWDir,
                    const QString& linkText);

// Makes the page from the template at templatePath, writes it as "whatsnew.html" in tempDir
// and then replaces the template with it. Gives the finished page's path, to be uploaded. On any
// failure the template is left exactly as it was, and the reason is one line for the activity
// log naming the file and what went wrong. A template with no marker line before its closing
// line is a failure too: its page would hold nothing of the run.
Outcome<QString> BuildWhatsNew(const QStringList& ChangedFiles, const QString& templatePath,
                               const QString& tempDir,
                               const QString& dateTimeText = DateTimeText::Now());
