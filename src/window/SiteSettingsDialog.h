// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "app/SiteForm.h"
#include "ftp/CertificateText.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <utility>

class AppContext;
class Dialogs;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

// Every setting of a site in one dialog, on three tabs: the server (protocol, login, what to
// trust, Test connection), the site (its folder here, the folder on the server, the what's-new
// page) and More (the separate RemoteRoot and WWWDir, the command for up, and how a run sends).
// It checks each field as it is typed, shows where one file of the site will land on the
// server and what its what's-new link will read, and warns when that link will not lead to
// the file. A problem marks its field and is named in one line of fixed height, so no row
// moves while the user types.
//
// Saving writes only the keys whose field the user changed, each through the profile writer,
// so every other line of the settings file stays as it was; the password is sealed as
// always. A site saved for the first time (no settings file before) gets passive mode,
// confirmed pacing and four connections written out, which the user can change. The settings
// in memory follow what was saved.
class SiteSettingsDialog : public QDialog {
    Q_OBJECT
public:
    SiteSettingsDialog(AppContext& app, Dialogs& dialogs, QWidget* parent = nullptr);

    // The one line that greets a user whose program has no settings yet.
    void ShowWelcome();

    // What the fields hold now; the paths as typed ("~/" not expanded).
    SiteForm Form() const;
    // The problem shown for a field; empty when there is none.
    QString ProblemOf(SiteField field) const;
    QString PreviewText() const;
    QString WarningText() const;
    QString TestText() const;
    bool CanSave() const;
    // Writes the changed keys and takes them into memory. False, after a message naming the
    // settings file, when a write failed.
    bool Save();
    // Logs in with the values of the fields (nothing is saved) and shows what it found; a
    // certificate or host key nobody vouches for is offered through the trust questions, and
    // when trusted it fills its field and the test runs once more.
    void TestConnection();

    // The questions Test connection asks; the window gives its own.
    std::function<bool(const CertificateDescription&, const QString& problems)> trustCertificate;
    std::function<bool(const QString& host, const QString& why, const QString& fingerprint)>
        trustHostKey;

    // The protocol choice's entries.
    enum ProtocolChoice { Ftp = 0, FtpOverTls = 1, Sftp = 2 };

    QTabWidget* tabs;
    QLabel* welcome;
    QComboBox* protocol;
    QLineEdit *host, *user, *password, *dataPad, *serverFolder, *wwwDir, *dirUp, *whatsNew,
        *localWhatsNew, *trustedCertificate, *remoteRoot, *hostKey, *keyFile;
    QComboBox *mode, *pacing, *compare, *deleteRemoved, *replace;
    QSpinBox* connections;
    QPushButton *browseDataPad, *browseTemplate, *browseKeyFile, *testButton;
    QLabel *preview, *warning, *problemLine, *testResult;
    QDialogButtonBox* buttons;

    void accept() override;

private:
    void BuildWelcomeAndTabs();
    // A tab of the form: its page and the page's form layout.
    std::pair<QWidget*, QFormLayout*> AddTab(const QString& title);
    void BuildServerTab();
    void BuildSiteTab();
    void BuildMoreTab();
    void BuildProblemLineAndButtons();
    void ConnectBrowseButtons();
    SiteForm SettingsAsWritten() const;
    void ShowInitialSettings();
    void CheckAsTyped();
    QWidget* Marked(SiteField field, QWidget* editor);
    QWidget* WithBrowse(QLineEdit* edit, QPushButton* browse);
    QComboBox* Choice(const char* byDefault, const char* other);
    void Fill(const SiteForm& form);
    void Revalidate();
    void FollowProtocol();
    void FolderTyped();
    void SeparateFoldersTyped();
    LocalFacts LookAtDisk(const SiteForm& form) const;
    QString SampleFile(const QString& dataPadPath) const;
    QString Expanded(const QString& path) const;
    bool SaveExtension(const char* section, const char* key, const QString& before,
                       const QString& now);

    AppContext& app_;
    Dialogs& dialogs_;
    SiteForm initial_;
    bool newSite_ = false;
    int initialProtocol_ = Ftp;
    bool syncingFolders_ = false;
    std::map<SiteField, QWidget*> editors_;
    std::map<SiteField, QString> problems_;
    // The template last looked into (path, time, size), and whether it has the marker line.
    mutable QString templateSeen_;
    mutable bool templateHasMarker_ = false;
};
