// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "app/SiteForm.h"

#include <QDialog>
#include <QString>
#include <map>

class AppContext;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Every setting of a site in one dialog: the eight of [options], [connection] and [run]. It
// checks each field as it is typed, shows where one file of the site will land on the server
// and what its what's-new link will read, and warns when that link will not lead to the file.
// Saving writes only the keys whose field the user changed, each through the profile writer,
// so every other line of the settings file stays as it was; the password is sealed as
// always. The settings in memory follow what was saved.
class SiteSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SiteSettingsDialog(AppContext& app, QWidget* parent = nullptr);

    // What the fields hold now; the paths as typed ("~/" not expanded).
    SiteForm Form() const;
    // The problem shown for a field; empty when there is none.
    QString ProblemOf(SiteField field) const;
    QString PreviewText() const;
    QString WarningText() const;
    bool CanSave() const;
    // Writes the changed keys and takes them into memory. False, after a message naming the
    // settings file, when a write failed.
    bool Save();

    QLineEdit *host, *user, *password, *dataPad, *wwwDir, *dirUp, *whatsNew, *localWhatsNew,
        *trustedCertificate, *remoteRoot;
    QComboBox *mode, *security, *pacing, *compare, *deleteRemoved, *replace;
    QPushButton *browseDataPad, *browseTemplate;
    QLabel *preview, *warning;
    QDialogButtonBox* buttons;

    void accept() override;

private:
    QWidget* WithProblem(SiteField field, QWidget* editor);
    QWidget* WithBrowse(QLineEdit* edit, QPushButton* browse);
    QComboBox* Choice(const char* first, const char* second);
    void Fill(const SiteForm& form);
    void Revalidate();
    LocalFacts LookAtDisk(const SiteForm& form) const;
    QString SampleFile(const QString& dataPadPath) const;
    QString Expanded(const QString& path) const;
    bool SaveExtension(const char* section, const char* key, const QString& before,
                       const QString& now);

    AppContext& app_;
    SiteForm initial_;
    std::map<SiteField, QLabel*> problemLabels_;
    // The template last looked into (path, time, size), and whether it has the marker line.
    mutable QString templateSeen_;
    mutable bool templateHasMarker_ = false;
};
