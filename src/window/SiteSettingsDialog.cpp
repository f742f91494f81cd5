// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/SiteSettingsDialog.h"

#include "app/ConnectionTest.h"
#include "base/Dialogs.h"
#include "settings/AppContext.h"
#include "settings/ExtensionSettings.h"
#include "settings/HomePath.h"
#include "settings/Profile.h"
#include "settings/Settings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Lets the user edit a site's settings in three tabs, checks them at each change and writes back
// the ones that differ. The settings are read once into initial_, shown by Fill and read back from
// the widgets by Form, so comparing the two tells Save what to write. Changes in the checked
// fields lead to Revalidate, which marks the faulty editors, switches the Save button and renews
// the preview; accept relies on that button's state. A connection test uses the values as typed,
// before anything is saved.
constexpr char kMarkerLine[] = "<!--changes-->";
// The template is only looked into for its marker line; a larger file is no template.
constexpr qint64 kTemplateReadLimit = 4 * 1024 * 1024;

// A key that is absent from the file reads as an empty string, which the form treats as not set.
QString ExtensionText(const QByteArray& fileText, const char* section, const char* key)
{
    return ExtensionValue(Profile::GetValue(fileText, section, key).value_or(QString()));
}

// The marker must be the whole line: with a space before or after it, the line does not count. A
// file that cannot be opened gives false, the same answer as a file without the marker.
bool HasMarkerLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(kTemplateReadLimit);
    for (QByteArray line : text.split('\n')) {
        // Splitting at the line feed leaves the carriage return of a CRLF file on each line;
        // without this step no line of such a file would match.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == kMarkerLine)
            return true;
    }
    return false;
}

// Takes the entry's data, not its caption: "default (active)" yields an empty string, so a
// translated caption never reaches the settings.
QString ChoiceValue(const QComboBox* box)
{
    return box->currentData().toString();
}

} // namespace

// The order of these steps matters. The widgets must exist before they are connected or filled,
// and initial_ and initialProtocol_ must be set before Fill uses them. The signals are connected
// only after the fields are filled, so filling sets none of them off; that is why FollowProtocol,
// SeparateFoldersTyped and Revalidate are then called once by hand.
SiteSettingsDialog::SiteSettingsDialog(AppContext& app, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), app_(app), dialogs_(dialogs)
{
    setWindowTitle(tr("Site settings"));
    // Looked up before anything is saved: a site is new as long as its settings file does not
    // exist.
    newSite_ = !QFileInfo::exists(app_.SettingsFilePath());
    // The widgets are made in the order they are shown, which is the order Tab visits.
    BuildWelcomeAndTabs();
    BuildServerTab();
    BuildSiteTab();
    BuildMoreTab();
    BuildProblemLineAndButtons();
    ConnectBrowseButtons();
    initial_ = SettingsAsWritten();
    // SFTP wins over Security, so a file with both SFTP and "tls" opens as SFTP. A Security value
    // other than "tls", empty included, shows as plain FTP.
    initialProtocol_ = initial_.Sftp() ? Sftp : initial_.security == "tls" ? FtpOverTls : Ftp;
    ShowInitialSettings();
    CheckAsTyped();
    FollowProtocol();
    SeparateFoldersTyped();
    Revalidate();
}

void SiteSettingsDialog::BuildWelcomeAndTabs()
{
    welcome = new QLabel(tr("Welcome to Tolvane. Tell it where your site is and where it goes, "
                            "then Save; Test connection tries the login first."),
                         this);
    welcome->setWordWrap(true);
    // Stays hidden until ShowWelcome is called.
    welcome->hide();
    tabs = new QTabWidget(this);
}

// Each page sits in a scroll area, so a small window scrolls the form instead of squeezing it. The
// caller gets the inner widget as parent for its editors and the form layout to add rows to; the
// scroll area itself belongs to the tab widget.
std::pair<QWidget*, QFormLayout*> SiteSettingsDialog::AddTab(const QString& title)
{
    auto* scroll = new QScrollArea(tabs);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* form = new QFormLayout(inner);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    scroll->setWidget(inner);
    tabs->addTab(scroll, title);
    return {inner, form};
}

// Protocol, login, what to trust, and Test connection.
void SiteSettingsDialog::BuildServerTab()
{
    auto [serverPage, serverForm] = AddTab(tr("&Server"));
    protocol = new QComboBox(serverPage);
    // The entries must stand in the order of Ftp, FtpOverTls and Sftp, because the box's index is
    // compared with those constants and set from them. They carry no data, unlike the boxes made
    // by Choice.
    protocol->addItem(tr("FTP"));
    protocol->addItem(tr("FTP over TLS (encrypted)"));
    protocol->addItem(tr("SFTP (over SSH)"));
    serverForm->addRow(tr("Pro&tocol:"), Marked(SiteField::Protocol, protocol));
    host = new QLineEdit(serverPage);
    host->setPlaceholderText(tr("ftp.example.org or ftp.example.org:2121"));
    serverForm->addRow(tr("&Host (and :port):"), Marked(SiteField::Host, host));
    user = new QLineEdit(serverPage);
    serverForm->addRow(tr("&User name:"), Marked(SiteField::User, user));
    password = new QLineEdit(serverPage);
    password->setEchoMode(QLineEdit::Password);
    serverForm->addRow(tr("&Password:"), Marked(SiteField::Password, password));
    mode = Choice("active", "passive");
    serverForm->addRow(tr("&Mode:"), Marked(SiteField::Mode, mode));
    trustedCertificate = new QLineEdit(serverPage);
    trustedCertificate->setPlaceholderText(tr("none yet: Connect or Test connection offers it"));
    serverForm->addRow(tr("Trusted &certificate:"),
                       Marked(SiteField::TrustedCertificate, trustedCertificate));
    hostKey = new QLineEdit(serverPage);
    hostKey->setPlaceholderText(tr("none yet: Connect or Test connection offers it"));
    serverForm->addRow(tr("Host &key:"), Marked(SiteField::HostKey, hostKey));
    keyFile = new QLineEdit(serverPage);
    keyFile->setPlaceholderText(tr("none: the SSH agent, then the password"));
    browseKeyFile = new QPushButton(tr("Bro&wse..."), serverPage);
    // The box around the edit and its button is registered for the field, not the edit alone;
    // Revalidate therefore tints the box's direct children too.
    serverForm->addRow(tr("Key &file:"),
                       Marked(SiteField::KeyFile, WithBrowse(keyFile, browseKeyFile)));
    testButton = new QPushButton(tr("Test co&nnection"), serverPage);
    // Push buttons in a dialog are auto-default unless told otherwise; this keeps Test connection
    // from becoming the button that Enter presses.
    testButton->setAutoDefault(false);
    serverForm->addRow(QString(), testButton);
    testResult = new QLabel(serverPage);
    testResult->setWordWrap(true);
    testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    serverForm->addRow(testResult);
}

// The site's folder here and on the server, the what's-new page, and where a file goes.
void SiteSettingsDialog::BuildSiteTab()
{
    auto [sitePage, siteForm] = AddTab(tr("S&ite"));
    dataPad = new QLineEdit(sitePage);
    browseDataPad = new QPushButton(tr("&Browse..."), sitePage);
    siteForm->addRow(tr("Site &folder:"),
                     Marked(SiteField::DataPad, WithBrowse(dataPad, browseDataPad)));
    // This field is not part of SiteForm and is not registered with Marked. It only writes through
    // to remoteRoot and wwwDir, so a problem with the folder is shown on those two under More.
    serverFolder = new QLineEdit(sitePage);
    serverFolder->setPlaceholderText(tr("public_html, /var/www/site; empty: the login directory"));
    serverFolder->setToolTip(
        tr("Where the site's folder goes on the server: relative to the "
           "login directory, or from \"/\". Sets RemoteRoot and WWWDir (More)."));
    siteForm->addRow(tr("F&older on the server:"), serverFolder);
    whatsNew = new QLineEdit(sitePage);
    siteForm->addRow(tr("What's &new page directory:"), Marked(SiteField::WhatsNew, whatsNew));
    localWhatsNew = new QLineEdit(sitePage);
    browseTemplate = new QPushButton(tr("B&rowse..."), sitePage);
    siteForm->addRow(tr("What's new t&emplate:"),
                     Marked(SiteField::LocalWhatsNew, WithBrowse(localWhatsNew, browseTemplate)));
    preview = new QLabel(sitePage);
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    warning = new QLabel(sitePage);
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #d03030;"));
    auto* where = new QGroupBox(tr("Where a file goes"), sitePage);
    auto* whereLayout = new QVBoxLayout(where);
    whereLayout->addWidget(preview);
    whereLayout->addWidget(warning);
    siteForm->addRow(where);
}

// The separate RemoteRoot and WWWDir, the command for up, and how a run sends.
void SiteSettingsDialog::BuildMoreTab()
{
    auto [morePage, moreForm] = AddTab(tr("&More"));
    remoteRoot = new QLineEdit(morePage);
    remoteRoot->setPlaceholderText(tr("empty: the whole local path goes to the server"));
    moreForm->addRow(tr("Remote &root (RemoteRoot):"), Marked(SiteField::RemoteRoot, remoteRoot));
    wwwDir = new QLineEdit(morePage);
    moreForm->addRow(tr("&WWW directory (WWWDir):"), Marked(SiteField::WwwDir, wwwDir));
    dirUp = new QLineEdit(morePage);
    dirUp->setPlaceholderText(QStringLiteral("CDUP"));
    moreForm->addRow(tr("Command for &up (DirUp):"), Marked(SiteField::DirUp, dirUp));
    pacing = Choice("fixed", "confirmed");
    moreForm->addRow(tr("P&acing:"), Marked(SiteField::Pacing, pacing));
    connections = new QSpinBox(morePage);
    // 0 stands for "not set" and is displayed as the special value text; real counts start at 1.
    // Fill may replace that text, and Form compares it to tell the two cases apart.
    connections->setRange(0, RunSettings::kMaxConnections);
    connections->setSpecialValueText(tr("default (1)"));
    connections->setToolTip(tr("Uploads at once, with confirmed pacing over FTP"));
    moreForm->addRow(tr("Co&nnections:"), Marked(SiteField::Connections, connections));
    compare = Choice("time", "content");
    compare->setToolTip(tr("content: a file with a new time but the same bytes is not sent"));
    moreForm->addRow(tr("C&ompare:"), Marked(SiteField::Compare, compare));
    deleteRemoved = Choice("no", "yes");
    deleteRemoved->setToolTip(tr("yes: files removed here are deleted on the server after a "
                                 "run without failures"));
    moreForm->addRow(tr("De&lete removed files:"), Marked(SiteField::DeleteRemoved, deleteRemoved));
    replace = Choice("direct", "safe");
    replace->setToolTip(tr("safe: each file goes up under a temporary name and is renamed "
                           "over the old one"));
    moreForm->addRow(tr("Repla&ce:"), Marked(SiteField::Replace, replace));
}

void SiteSettingsDialog::BuildProblemLineAndButtons()
{
    // Room for two lines, shown or not, so that nothing below it moves.
    problemLine = new QLabel(this);
    problemLine->setWordWrap(true);
    problemLine->setStyleSheet(QStringLiteral("color: #d03030;"));
    problemLine->setFixedHeight(2 * problemLine->fontMetrics().lineSpacing() + 2);
    problemLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // Save goes to this class's accept, which writes the settings before closing; Cancel goes
    // straight to QDialog and writes nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &SiteSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(welcome);
    layout->addWidget(tabs, 1);
    layout->addWidget(problemLine);
    layout->addWidget(buttons);
}

void SiteSettingsDialog::ConnectBrowseButtons()
{
    // The chooser starts at the folder now in the field, with a leading home shorthand expanded. A
    // cancelled chooser returns an empty string and leaves the field alone; a chosen folder sets
    // off textChanged and so a new check.
    connect(browseDataPad, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, tr("The site's folder"),
                                                              Expanded(dataPad->text()));
        if (!dir.isEmpty())
            dataPad->setText(dir);
    });
    connect(browseTemplate, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, tr("The what's new template"), Expanded(localWhatsNew->text()),
            tr("Web pages (*.html *.htm);;All files (*)"));
        if (!file.isEmpty())
            localWhatsNew->setText(file);
    });
    connect(browseKeyFile, &QPushButton::clicked, this, [this] {
        // With no key named yet, the chooser starts in the .ssh folder of the home directory
        // rather than in the current one.
        const QString start =
            keyFile->text().isEmpty() ? app_.paths.homeDir + "/.ssh" : Expanded(keyFile->text());
        const QString file = QFileDialog::getOpenFileName(this, tr("The SSH key file"), start);
        if (!file.isEmpty())
            keyFile->setText(file);
    });
    connect(testButton, &QPushButton::clicked, this, [this] { TestConnection(); });
}

// What the settings hold now: the eight as Options shows them, the others as written.
SiteForm SiteSettingsDialog::SettingsAsWritten() const
{
    SiteForm form;
    const Settings& s = app_.settings;
    form.host = s.FTPHost.value_or(QString());
    form.user = s.UserName.value_or(QString());
    form.password = s.PassWord.value_or(QString());
    // The two local paths are fetched through WrittenValue, and Save hands changes to them back
    // through TakeWrittenValue; expansion of the home directory happens only in Expanded, when a
    // path is used.
    form.dataPad = WrittenValue(app_, &Settings::DataPad).value_or(QString());
    form.wwwDir = s.WWWDir.value_or(QString());
    form.dirUp = s.DirUp.value_or(QString());
    form.whatsNew = s.WhatsNew.value_or(QString());
    form.localWhatsNew = WrittenValue(app_, &Settings::localwhatsnew).value_or(QString());
    QFile file(app_.SettingsFilePath());
    // If the file cannot be opened, the text is empty and every extension key reads as not set.
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Lower case lets the entry be found in the choice boxes, whose data is matched with case:
    // "Passive" in the file selects "passive". As initial_ holds the lowered value too, the
    // difference in case alone does not cause a write.
    form.mode = ExtensionText(text, "connection", "Mode").toLower();
    form.security = ExtensionText(text, "connection", "Security").toLower();
    form.trustedCertificate = ExtensionText(text, "connection", "TrustedCertificate");
    form.protocol = ExtensionText(text, "connection", "Protocol").toLower();
    form.hostKey = ExtensionText(text, "connection", "HostKey");
    form.keyFile = ExtensionText(text, "connection", "KeyFile");
    form.remoteRoot = ExtensionText(text, "run", "RemoteRoot");
    form.pacing = ExtensionText(text, "run", "Pacing").toLower();
    form.connections = ExtensionText(text, "run", "Connections");
    form.compare = ExtensionText(text, "run", "Compare").toLower();
    form.deleteRemoved = ExtensionText(text, "run", "DeleteRemoved").toLower();
    form.replace = ExtensionText(text, "run", "Replace").toLower();
    return form;
}

void SiteSettingsDialog::ShowInitialSettings()
{
    Fill(initial_);
    // Only the widgets get these values; initial_ keeps what was read. Mode, for instance, is then
    // "" in initial_ and "passive" in Form(), so Save sees a change and writes it.
    if (newSite_) {
        // The choices a new site does best with; written on its first save, and each can be
        // changed here before that.
        mode->setCurrentIndex(mode->findData(QStringLiteral("passive")));
        pacing->setCurrentIndex(pacing->findData(QStringLiteral("confirmed")));
        connections->setValue(4);
        // serverFolder is still empty here, so this puts "." into both RemoteRoot and WWWDir, and
        // the first save writes them.
        FolderTyped();
    }
    // A placeholder shows only while the field is empty, so the notice goes away once a password
    // is typed.
    if (app_.settings.unreadablePassword)
        password->setPlaceholderText(tr("the saved password cannot be read: type it again"));
}

// Every change of a field checks the form again; the folders follow each other.
void SiteSettingsDialog::CheckAsTyped()
{
    // serverFolder is left out because it is not in the form; what is typed there arrives through
    // remoteRoot and wwwDir.
    for (QLineEdit* edit : {host, user, password, dataPad, wwwDir, dirUp, whatsNew, localWhatsNew,
                            trustedCertificate, remoteRoot, hostKey, keyFile})
        connect(edit, &QLineEdit::textChanged, this, [this] { Revalidate(); });
    for (QComboBox* box : {protocol, mode, pacing, compare, deleteRemoved, replace})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { Revalidate(); });
    connect(connections, &QSpinBox::valueChanged, this, [this] { Revalidate(); });
    connect(protocol, &QComboBox::currentIndexChanged, this, [this] { FollowProtocol(); });
    // textEdited comes only from the user's typing, not from setText. With textChanged,
    // SeparateFoldersTyped filling this field would call FolderTyped, which would write the two
    // folders again.
    connect(serverFolder, &QLineEdit::textEdited, this, [this] { FolderTyped(); });
    // textChanged is needed here, since it also reports text set by the program; syncingFolders_
    // filters out the changes that FolderTyped makes itself.
    for (QLineEdit* edit : {remoteRoot, wwwDir})
        connect(edit, &QLineEdit::textChanged, this, [this] { SeparateFoldersTyped(); });
}

void SiteSettingsDialog::ShowWelcome()
{
    welcome->show();
    tabs->setCurrentIndex(0);
}

// Makes three entries: Choice("active", "passive") offers "default (active)" with empty data, then
// "active" and "passive" with their own names as data. The first leaves the key unset, while the
// second writes the default value out. The words are the values of the settings file and are
// therefore not translated.
QComboBox* SiteSettingsDialog::Choice(const char* byDefault, const char* other)
{
    auto* box = new QComboBox(this);
    box->addItem(tr("default (%1)").arg(QString::fromLatin1(byDefault)), QString());
    box->addItem(QString::fromLatin1(byDefault), QString::fromLatin1(byDefault));
    box->addItem(QString::fromLatin1(other), QString::fromLatin1(other));
    return box;
}

// Registers the widget that Revalidate marks for this field, and returns it so that the call fits
// inside addRow. Each field has one editor; a second call for the same field would replace the
// first.
QWidget* SiteSettingsDialog::Marked(SiteField field, QWidget* editor)
{
    editors_[field] = editor;
    return editor;
}

// The layout moves both widgets into the new box, which makes them its direct children. Revalidate
// depends on that to find them. Without margins the row lines up with those of the plain edits.
QWidget* SiteSettingsDialog::WithBrowse(QLineEdit* edit, QPushButton* browse)
{
    auto* box = new QWidget(edit->parentWidget());
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return box;
}

void SiteSettingsDialog::FollowProtocol()
{
    // Fields that play no part for the protocol chosen are greyed, not hidden, so that no row
    // moves.
    const int chosen = protocol->currentIndex();
    // Mode applies to both kinds of FTP, the certificate only to FTP over TLS, and the keys only
    // to SFTP. Disabling a field does not clear it: Form still reads its text, so switching the
    // protocol and back loses nothing.
    mode->setEnabled(chosen != Sftp);
    trustedCertificate->setEnabled(chosen == FtpOverTls);
    hostKey->setEnabled(chosen == Sftp);
    keyFile->setEnabled(chosen == Sftp);
    browseKeyFile->setEnabled(chosen == Sftp);
}

// One folder for both: the run maps the site's folder to RemoteRoot, and the what's-new links
// lose WWWDir's length, so the two the same make links that lead to the files. An empty
// folder is the login directory itself, "." for both.
void SiteSettingsDialog::FolderTyped()
{
    QString folder = serverFolder->text().trimmed();
    // "public_html//" becomes "public_html", but a lone "/" is kept, as it names the server's root
    // and would otherwise turn into the login directory.
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    // Between the two setText calls the folders differ for a moment. Without the flag,
    // SeparateFoldersTyped would take them as set apart and clear the field the user is typing in.
    syncingFolders_ = true;
    remoteRoot->setText(folder);
    wwwDir->setText(folder);
    syncingFolders_ = false;
    Revalidate();
}

// The way back from the two separate fields to the single one. Both "www" shows "www"; both "."
// shows an empty field with the usual hint; "www" and "html" show an empty field with the hint
// that they are set apart.
void SiteSettingsDialog::SeparateFoldersTyped()
{
    if (syncingFolders_)
        return;
    // Two empty fields do not count as one folder, because an empty RemoteRoot sends the whole
    // local path instead of meaning the login directory.
    const bool same = remoteRoot->text() == wwwDir->text() && !remoteRoot->text().isEmpty();
    // "." is the login directory, which the empty field stands for.
    serverFolder->setText(same && remoteRoot->text() != "." ? remoteRoot->text() : QString());
    serverFolder->setPlaceholderText(
        same ? tr("public_html, /var/www/site; empty: the login directory")
             : tr("set apart under More (RemoteRoot and WWWDir differ)"));
}

void SiteSettingsDialog::Fill(const SiteForm& f)
{
    host->setText(f.host);
    user->setText(f.user);
    password->setText(f.password);
    dataPad->setText(f.dataPad);
    wwwDir->setText(f.wwwDir);
    // Never empty: an empty command for up is no command, and every start would say so.
    dirUp->setText(f.dirUp.isEmpty() ? QStringLiteral("CDUP") : f.dirUp);
    whatsNew->setText(f.whatsNew);
    localWhatsNew->setText(f.localWhatsNew);
    trustedCertificate->setText(f.trustedCertificate);
    hostKey->setText(f.hostKey);
    keyFile->setText(f.keyFile);
    remoteRoot->setText(f.remoteRoot);
    // The protocol comes from initialProtocol_, not from the argument, so Fill suits only the form
    // that initialProtocol_ was derived from.
    protocol->setCurrentIndex(initialProtocol_);
    const auto choose = [](QComboBox* box, const QString& value) {
        // An unset value is an empty string and finds the first entry, whose data is empty.
        const int index = box->findData(value);
        if (index >= 0) {
            box->setCurrentIndex(index);
        } else {
            // A value that is not understood stays visible, so that it is not lost unseen.
            box->addItem(value, value);
            box->setCurrentIndex(box->count() - 1);
        }
    };
    choose(mode, f.mode);
    choose(pacing, f.pacing);
    choose(compare, f.compare);
    choose(deleteRemoved, f.deleteRemoved);
    choose(replace, f.replace);
    bool number = false;
    const int n = f.connections.toInt(&number);
    // Only whole numbers from 1 to the maximum reach the spin box. Others, such as "0" or "many",
    // put it at 0, where the special text is displayed.
    if (number && n >= 1 && n <= RunSettings::kMaxConnections) {
        connections->setValue(n);
    } else {
        connections->setValue(0);
        // As with the choices: a value not understood is shown, and kept until changed.
        if (!f.connections.isEmpty())
            connections->setSpecialValueText(f.connections);
    }
}

// The counterpart of Fill: a field the user has not touched should come back equal to its value in
// initial_, because Save writes whatever differs.
SiteForm SiteSettingsDialog::Form() const
{
    SiteForm f;
    f.host = host->text();
    f.user = user->text();
    f.password = password->text();
    f.dataPad = dataPad->text();
    f.wwwDir = wwwDir->text();
    // The same replacement as in Fill. If DirUp was empty in the settings, the result "CDUP"
    // differs from initial_, so the next save writes it.
    f.dirUp = dirUp->text().isEmpty() ? QStringLiteral("CDUP") : dirUp->text();
    f.whatsNew = whatsNew->text();
    f.localWhatsNew = localWhatsNew->text();
    f.mode = ChoiceValue(mode);
    // An untouched protocol box maps to -1 and returns both values exactly as read. With Protocol
    // and Security unset, the box shows FTP and both stay empty; choosing FTP over TLS gives "ftp"
    // and "tls".
    switch (protocol->currentIndex() == initialProtocol_ ? -1 : protocol->currentIndex()) {
    case Ftp:
        f.protocol = "ftp";
        f.security = "none";
        break;
    case FtpOverTls:
        f.protocol = "ftp";
        f.security = "tls";
        break;
    case Sftp:
        f.protocol = "sftp";
        // Security has no part in SFTP, so the value read is carried along unchanged.
        f.security = initial_.security;
        break;
    default:
        f.protocol = initial_.protocol;
        f.security = initial_.security;
        break;
    }
    f.trustedCertificate = trustedCertificate->text();
    f.hostKey = hostKey->text();
    f.keyFile = keyFile->text();
    f.remoteRoot = remoteRoot->text();
    f.pacing = ChoiceValue(pacing);
    // Three cases: a count above 0 is written as a number; 0 under the usual "default (1)" text
    // means not set; 0 under another text returns that text, the value Fill did not understand.
    // The string compared must stay the same as the one in BuildMoreTab.
    f.connections = connections->value() > 0 ? QString::number(connections->value())
                    : connections->specialValueText() == tr("default (1)")
                        ? QString()
                        : connections->specialValueText();
    f.compare = ChoiceValue(compare);
    f.deleteRemoved = ChoiceValue(deleteRemoved);
    f.replace = ChoiceValue(replace);
    return f;
}

// Only paths that start at the home directory are changed. The result is for looking at the disk;
// the field keeps the user's spelling, which is what gets saved.
QString SiteSettingsDialog::Expanded(const QString& path) const
{
    return StartsAtHome(path) ? ExpandHome(path, app_.paths.homeDir) : path;
}

// Gathers what ValidateSiteForm needs to know about the disk, so the file system is looked at
// here, with expanded paths, and the results are passed along.
LocalFacts SiteSettingsDialog::LookAtDisk(const SiteForm& form) const
{
    LocalFacts facts;
    facts.dataPadIsDirectory = QFileInfo(Expanded(form.dataPad)).isDir();
    // With no key file named, keyFileReadable keeps its initial value.
    if (!form.keyFile.isEmpty()) {
        const QFileInfo key(Expanded(form.keyFile));
        facts.keyFileReadable = key.isFile() && key.isReadable();
    }
    const QString templatePath = Expanded(form.localWhatsNew);
    const QFileInfo templateFile(templatePath);
    facts.templateReadable = templateFile.isFile() && templateFile.isReadable();
    if (facts.templateReadable) {
        // Looked into again only when another file, or a changed one, is named: the check
        // runs at every key typed in any field.
        const QString seen = templatePath + '\n' +
                             QString::number(templateFile.lastModified().toMSecsSinceEpoch()) +
                             '\n' + QString::number(templateFile.size());
        if (seen != templateSeen_) {
            templateSeen_ = seen;
            templateHasMarker_ = HasMarkerLine(templatePath);
        }
        facts.templateHasMarker = templateHasMarker_;
    }
    return facts;
}

QString SiteSettingsDialog::SampleFile(const QString& dataPadPath) const
{
    for (const char* name : {"index.html", "index.htm"})
        if (QFileInfo(dataPadPath + "/" + name).isFile())
            return dataPadPath + "/" + name;
    QDirIterator files(dataPadPath, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    if (files.hasNext())
        return files.next();
    return dataPadPath + "/index.html";
}

// Works in two parts: first the problems, which set the marks, the problem line and the Save
// button, then the preview. The early return for a missing folder skips only the preview, so the
// first part must come before it.
void SiteSettingsDialog::Revalidate()
{
    SiteForm form = Form();
    std::vector<FieldProblem> problems = ValidateSiteForm(form, LookAtDisk(form));
    // The key file matters only over SFTP; a greyed field holds no problem.
    if (!form.Sftp())
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [](const FieldProblem& p) {
                                          return p.field == SiteField::KeyFile ||
                                                 p.field == SiteField::HostKey;
                                      }),
                       problems.end());
    problems_.clear();
    // emplace keeps the first message for a field, so later problems with the same field do not
    // replace it. They still count in the total on the problem line.
    for (const FieldProblem& p : problems)
        problems_.emplace(p.field, p.message);
    // Goes over every registered editor, not just the faulty ones, so that a corrected field loses
    // its tint and tool tip.
    for (auto& [field, editor] : editors_) {
        const auto found = problems_.find(field);
        const bool marked = found != problems_.end();
        editor->setToolTip(marked ? found->second : QString());
        editor->setProperty("problem", marked);
        // A tint, not a border: a style sheet would change the field's height.
        QPalette tinted = editor->parentWidget()->palette();
        if (marked) {
            // Base is the background of text fields, and Button that of buttons and of combo boxes
            // in many styles, so both are tinted.
            tinted.setColor(QPalette::Base, QColor(0xfb, 0xdc, 0xdc));
            tinted.setColor(QPalette::Button, QColor(0xfb, 0xdc, 0xdc));
        }
        // For an edit with a Browse button these are the two widgets inside the box, which has
        // nothing of its own to tint. The editor itself is added for the fields that stand alone.
        QList<QWidget*> parts =
            editor->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        parts << editor;
        for (QWidget* part : parts)
            part->setPalette(tinted);
    }
    if (problems.empty()) {
        problemLine->clear();
    } else {
        // The line quotes the first problem and counts the others: three problems give the first
        // message and "2 more".
        QString line = problems.front().message;
        if (problems.size() > 1)
            line += tr(" (and %n more, each marked)", nullptr, int(problems.size() - 1));
        problemLine->setText(line);
    }
    // A password the user did not retype is the saved one, which the check does not see.
    buttons->button(QDialogButtonBox::Save)->setEnabled(problems.empty());

    QString dataPadPath = Expanded(form.dataPad);
    // The sample is built from this path, so the trailing slash must go before the form gets it:
    // "/srv/site/" becomes "/srv/site", and the sample "/srv/site/index.html". A lone "/" stays.
    while (dataPadPath.size() > 1 && dataPadPath.endsWith('/'))
        dataPadPath.chop(1);
    if (dataPadPath.isEmpty() || !QFileInfo(dataPadPath).isDir()) {
        preview->setText(tr("Choose the site's folder to see where its files go."));
        warning->clear();
        warning->hide();
        return;
    }
    // PreviewSample gets the expanded folder, so that it and the sample path start alike. Only
    // this local copy of the form changes, not the field.
    form.dataPad = dataPadPath;
    const QString sample = SampleFile(dataPadPath);
    const SamplePreview where = PreviewSample(form, sample);
    preview->setText(
        tr("The file %1 goes to the server as %2 (from the login directory).\n"
           "Its link on the what's new page reads %3.\nThe what's new page goes to %4.")
            .arg(sample, where.remotePath, where.link, where.pagePath));
    warning->setText(where.warning);
    warning->setVisible(!where.warning.isEmpty());
}

// An empty string means that the last Revalidate found nothing wrong with the field.
QString SiteSettingsDialog::ProblemOf(SiteField field) const
{
    const auto found = problems_.find(field);
    return found == problems_.end() ? QString() : found->second;
}

QString SiteSettingsDialog::TestText() const
{
    return testResult->text();
}

QString SiteSettingsDialog::PreviewText() const
{
    return preview->text();
}
QString SiteSettingsDialog::WarningText() const
{
    return warning->text();
}

// The Save button's state is the only record of whether the form passed, so this answer is as
// recent as the last Revalidate.
bool SiteSettingsDialog::CanSave() const
{
    return buttons->button(QDialogButtonBox::Save)->isEnabled();
}

// An unchanged value returns true without touching the file. An emptied one is passed on as
// nullopt instead of an empty text.
bool SiteSettingsDialog::SaveExtension(const char* section, const char* key, const QString& before,
                                       const QString& now)
{
    if (now == before)
        return true;
    const std::optional<QString> value = now.isEmpty() ? std::nullopt : std::optional(now);
    return Profile::WritePrivateProfileString(section, key, value, app_.SettingsFilePath());
}

bool SiteSettingsDialog::Save()
{
    const SiteForm now = Form();
    bool written = true;
    // Pairs each member of Settings with its field in the form, so one loop can compare and save
    // all eight.
    const struct {
        SettingMember member;
        QString SiteForm::*field;
    } options[] = {
        {&Settings::FTPHost, &SiteForm::host},
        {&Settings::UserName, &SiteForm::user},
        {&Settings::PassWord, &SiteForm::password},
        {&Settings::DataPad, &SiteForm::dataPad},
        {&Settings::WWWDir, &SiteForm::wwwDir},
        {&Settings::DirUp, &SiteForm::dirUp},
        {&Settings::WhatsNew, &SiteForm::whatsNew},
        {&Settings::localwhatsnew, &SiteForm::localWhatsNew},
    };
    for (const auto& o : options) {
        // Skipping unchanged values also protects a password that could not be read: its field
        // starts empty, and if it is left so, nothing is written over the saved one.
        if (now.*o.field == initial_.*o.field)
            continue;
        // The password is put straight into the settings, and the note that the saved one was
        // unreadable is dropped, as the new one takes its place. The other members go through
        // TakeWrittenValue.
        if (o.member == &Settings::PassWord) {
            app_.settings.PassWord = now.password;
            app_.settings.unreadablePassword.reset();
        } else {
            TakeWrittenValue(app_, o.member, now.*o.field);
        }
        // The call stands before "&& written" on purpose: the other way round, one failure would
        // skip every later write. The same order is kept in the lines below.
        written = SaveSetting(app_, dialogs_, o.member) && written;
    }
    written = SaveExtension("connection", "Protocol", initial_.protocol, now.protocol) && written;
    written = SaveExtension("connection", "Mode", initial_.mode, now.mode) && written;
    written = SaveExtension("connection", "Security", initial_.security, now.security) && written;
    written = SaveExtension("connection", "HostKey", initial_.hostKey, now.hostKey) && written;
    written = SaveExtension("connection", "KeyFile", initial_.keyFile, now.keyFile) && written;
    written = SaveExtension("connection", "TrustedCertificate", initial_.trustedCertificate,
                            now.trustedCertificate) &&
              written;
    written = SaveExtension("run", "RemoteRoot", initial_.remoteRoot, now.remoteRoot) && written;
    written = SaveExtension("run", "Pacing", initial_.pacing, now.pacing) && written;
    written = SaveExtension("run", "Connections", initial_.connections, now.connections) && written;
    written = SaveExtension("run", "Compare", initial_.compare, now.compare) && written;
    written =
        SaveExtension("run", "DeleteRemoved", initial_.deleteRemoved, now.deleteRemoved) && written;
    written = SaveExtension("run", "Replace", initial_.replace, now.replace) && written;
    // Read back from the file after all the writes, so that the running program uses what the file
    // now holds.
    app_.extensions = LoadExtensionSettings(app_.SettingsFilePath(), qEnvironmentVariable("HOME"));
    // A site set up here is scanned from its new folder at once: with the prompts of Options
    // that waits for the next start, which a new user has no reason to know.
    if (now.dataPad != initial_.dataPad)
        app_.StartDir = app_.settings.DataPad.value_or(QString());
    initial_ = now;
    // Moves together with initial_: Form returns the protocol and security of initial_ whenever
    // the box stands at initialProtocol_, so the two must describe the same state.
    initialProtocol_ = protocol->currentIndex();
    newSite_ = false;
    if (!written)
        dialogs_.Message(
            AppContext::ProgramTitle,
            tr("Not every setting could be saved in %1.").arg(app_.SettingsFilePath()));
    return written;
}

// Checks the button's state again because accept can be called without a click on Save. If a write
// failed, Save has already told the user and the dialog stays open.
void SiteSettingsDialog::accept()
{
    if (!CanSave())
        return;
    if (Save())
        QDialog::accept();
}

// Tries the login with the values in the fields, saved or not. The call blocks until the test is
// done, so the button is disabled and the wait cursor shown meanwhile.
void SiteSettingsDialog::TestConnection()
{
    const SiteForm form = Form();
    ConnectionTestValues values;
    values.host = form.host.trimmed();
    values.user = form.user;
    values.password = form.password;
    values.sftp = form.Sftp();
    // Form can return "tls" along with SFTP, as it carries the old Security value over, so SFTP is
    // ruled out first.
    values.tls = !values.sftp && form.security == "tls";
    // The default entry has empty data and so counts as active, in line with its caption "default
    // (active)".
    values.passive = form.mode == "passive";
    values.trustedCertificate = form.trustedCertificate;
    values.hostKey = form.hostKey;
    values.keyFile = Expanded(form.keyFile);
    values.folder = form.remoteRoot.isEmpty() ? QString() : form.remoteRoot;
    // Only a problem with the host stops the test; problems in other fields, such as the site's
    // folder, do not.
    if (values.host.isEmpty() || !ProblemOf(SiteField::Host).isEmpty()) {
        testResult->setText(tr("Write the server's name first."));
        return;
    }
    testResult->setText(tr("Logging in to %1...").arg(values.host));
    testButton->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The leading "::" picks the free function; without it the name would mean this method.
    ConnectionTestReport report = ::TestConnection(values);
    // The normal cursor is back before the questions below may open.
    QGuiApplication::restoreOverrideCursor();

    // What nobody vouches for yet is offered as Connect offers it; trusted, it fills its
    // field (saved with the rest) and the login is tried once more with it.
    bool again = false;
    // The question is put only when the field is empty and a callback has been set. A certificate
    // already entered is never replaced here; the failure is just reported.
    if (!report.untrustedCertificate.isNull() && trustedCertificate->text().isEmpty() &&
        trustCertificate &&
        trustCertificate(DescribeCertificate(report.untrustedCertificate),
                         report.certificateProblems)) {
        trustedCertificate->setText(TrustedCertificateValue(report.untrustedCertificate));
        values.trustedCertificate = trustedCertificate->text();
        again = true;
    } else if (!report.unknownHostKey.isEmpty() && hostKey->text().isEmpty() && trustHostKey &&
               trustHostKey(values.host, report.failure, report.unknownHostKey)) {
        // Setting the text runs Revalidate as typing would, but nothing reaches the settings file
        // until Save.
        hostKey->setText(report.unknownHostKey);
        values.hostKey = report.unknownHostKey;
        again = true;
    }
    // One further attempt, not a loop: if it fails too, its report is the one displayed.
    if (again) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        report = ::TestConnection(values);
        QGuiApplication::restoreOverrideCursor();
    }
    testButton->setEnabled(true);
    const QStringList lines = ConnectionTestLines(values, report);
    testResult->setText(lines.join('\n'));
    // The empty style sheet takes away the red that an earlier failed test may have left.
    testResult->setStyleSheet(report.loggedIn ? QString() : QStringLiteral("color: #d03030;"));
}
