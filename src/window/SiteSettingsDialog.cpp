// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/SiteSettingsDialog.h"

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
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char kMarkerLine[] = "<!--changes-->";
// The template is only looked into for its marker line; a larger file is no template.
constexpr qint64 kTemplateReadLimit = 4 * 1024 * 1024;

QString ExtensionText(const QByteArray& fileText, const char* section, const char* key)
{
    return ExtensionValue(Profile::GetValue(fileText, section, key).value_or(QString()));
}

bool HasMarkerLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(kTemplateReadLimit);
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == kMarkerLine)
            return true;
    }
    return false;
}

QString ChoiceValue(const QComboBox* box) { return box->currentData().toString(); }

} // namespace

SiteSettingsDialog::SiteSettingsDialog(AppContext& app, QWidget* parent)
    : QDialog(parent), app_(app)
{
    setWindowTitle(tr("Site settings"));
    host = new QLineEdit(this);
    host->setPlaceholderText(tr("ftp.example.org or ftp.example.org:2121"));
    user = new QLineEdit(this);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    mode = Choice("active", "passive");
    security = Choice("none", "tls");
    trustedCertificate = new QLineEdit(this);
    trustedCertificate->setPlaceholderText(tr("sha256:AB:CD:... (set when you trust a certificate)"));
    dataPad = new QLineEdit(this);
    browseDataPad = new QPushButton(tr("&Browse..."), this);
    wwwDir = new QLineEdit(this);
    remoteRoot = new QLineEdit(this);
    remoteRoot->setPlaceholderText(tr("public_html (empty: the whole local path)"));
    dirUp = new QLineEdit(this);
    whatsNew = new QLineEdit(this);
    localWhatsNew = new QLineEdit(this);
    browseTemplate = new QPushButton(tr("B&rowse..."), this);
    pacing = Choice("fixed", "confirmed");
    compare = Choice("time", "content");
    deleteRemoved = Choice("no", "yes");
    replace = Choice("direct", "safe");

    auto* server = new QGroupBox(tr("Server"), this);
    auto* serverForm = new QFormLayout(server);
    serverForm->addRow(tr("&Host (and :port):"), WithProblem(SiteField::Host, host));
    serverForm->addRow(tr("&User name:"), WithProblem(SiteField::User, user));
    serverForm->addRow(tr("&Password:"), WithProblem(SiteField::Password, password));
    serverForm->addRow(tr("&Mode:"), WithProblem(SiteField::Mode, mode));
    serverForm->addRow(tr("&Security:"), WithProblem(SiteField::Security, security));
    serverForm->addRow(tr("&Trusted certificate:"),
                       WithProblem(SiteField::TrustedCertificate, trustedCertificate));

    auto* site = new QGroupBox(tr("Site"), this);
    auto* siteForm = new QFormLayout(site);
    siteForm->addRow(tr("Site &folder:"),
                     WithProblem(SiteField::DataPad, WithBrowse(dataPad, browseDataPad)));
    siteForm->addRow(tr("Remote &root (RemoteRoot):"), WithProblem(SiteField::RemoteRoot, remoteRoot));
    siteForm->addRow(tr("&WWW directory (WWWDir):"), WithProblem(SiteField::WwwDir, wwwDir));
    siteForm->addRow(tr("Command for &up (DirUp):"), WithProblem(SiteField::DirUp, dirUp));
    siteForm->addRow(tr("What's &new page directory:"), WithProblem(SiteField::WhatsNew, whatsNew));
    siteForm->addRow(tr("What's new t&emplate:"),
                     WithProblem(SiteField::LocalWhatsNew, WithBrowse(localWhatsNew, browseTemplate)));
    siteForm->addRow(tr("P&acing:"), WithProblem(SiteField::Pacing, pacing));
    compare->setToolTip(tr("content: a file with a new time but the same bytes is not sent"));
    deleteRemoved->setToolTip(tr("yes: files removed here are deleted on the server after a "
                                 "run without failures"));
    replace->setToolTip(tr("safe: each file goes up under a temporary name and is renamed "
                           "over the old one"));
    siteForm->addRow(tr("C&ompare:"), WithProblem(SiteField::Compare, compare));
    siteForm->addRow(tr("De&lete removed files:"),
                     WithProblem(SiteField::DeleteRemoved, deleteRemoved));
    siteForm->addRow(tr("Repla&ce:"), WithProblem(SiteField::Replace, replace));

    preview = new QLabel(this);
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    warning = new QLabel(this);
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #d03030;"));
    auto* where = new QGroupBox(tr("Where a file goes"), this);
    auto* whereLayout = new QVBoxLayout(where);
    whereLayout->addWidget(preview);
    whereLayout->addWidget(warning);

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SiteSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(server);
    layout->addWidget(site);
    layout->addWidget(where);
    layout->addWidget(buttons);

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

    // What the settings hold now: the eight as Options shows them, the others as written.
    const Settings& s = app_.settings;
    initial_.host = s.FTPHost.value_or(QString());
    initial_.user = s.UserName.value_or(QString());
    initial_.password = s.PassWord.value_or(QString());
    initial_.dataPad = WrittenValue(app_, &Settings::DataPad).value_or(QString());
    initial_.wwwDir = s.WWWDir.value_or(QString());
    initial_.dirUp = s.DirUp.value_or(QString());
    initial_.whatsNew = s.WhatsNew.value_or(QString());
    initial_.localWhatsNew = WrittenValue(app_, &Settings::localwhatsnew).value_or(QString());
    QFile file(app_.SettingsFilePath());
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    initial_.mode = ExtensionText(text, "connection", "Mode").toLower();
    initial_.security = ExtensionText(text, "connection", "Security").toLower();
    initial_.trustedCertificate = ExtensionText(text, "connection", "TrustedCertificate");
    initial_.remoteRoot = ExtensionText(text, "run", "RemoteRoot");
    initial_.pacing = ExtensionText(text, "run", "Pacing").toLower();
    initial_.compare = ExtensionText(text, "run", "Compare").toLower();
    initial_.deleteRemoved = ExtensionText(text, "run", "DeleteRemoved").toLower();
    initial_.replace = ExtensionText(text, "run", "Replace").toLower();
    Fill(initial_);
    if (s.unreadablePassword)
        password->setPlaceholderText(tr("the saved password cannot be read: type it again"));

    for (QLineEdit* edit : {host, user, password, dataPad, wwwDir, dirUp, whatsNew,
                            localWhatsNew, trustedCertificate, remoteRoot})
        connect(edit, &QLineEdit::textChanged, this, [this] { Revalidate(); });
    for (QComboBox* box : {mode, security, pacing, compare, deleteRemoved, replace})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { Revalidate(); });
    Revalidate();
}

QComboBox* SiteSettingsDialog::Choice(const char* first, const char* second)
{
    auto* box = new QComboBox(this);
    box->addItem(tr("(not set: as without the key)"), QString());
    box->addItem(QString::fromLatin1(first), QString::fromLatin1(first));
    box->addItem(QString::fromLatin1(second), QString::fromLatin1(second));
    return box;
}

QWidget* SiteSettingsDialog::WithProblem(SiteField field, QWidget* editor)
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(editor);
    auto* problem = new QLabel(box);
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #d03030;"));
    problem->hide();
    layout->addWidget(problem);
    problemLabels_[field] = problem;
    return box;
}

QWidget* SiteSettingsDialog::WithBrowse(QLineEdit* edit, QPushButton* browse)
{
    auto* box = new QWidget(this);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return box;
}

void SiteSettingsDialog::Fill(const SiteForm& f)
{
    host->setText(f.host);
    user->setText(f.user);
    password->setText(f.password);
    dataPad->setText(f.dataPad);
    wwwDir->setText(f.wwwDir);
    dirUp->setText(f.dirUp);
    whatsNew->setText(f.whatsNew);
    localWhatsNew->setText(f.localWhatsNew);
    trustedCertificate->setText(f.trustedCertificate);
    remoteRoot->setText(f.remoteRoot);
    const auto choose = [](QComboBox* box, const QString& value) {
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
    choose(security, f.security);
    choose(pacing, f.pacing);
    choose(compare, f.compare);
    choose(deleteRemoved, f.deleteRemoved);
    choose(replace, f.replace);
}

SiteForm SiteSettingsDialog::Form() const
{
    SiteForm f;
    f.host = host->text();
    f.user = user->text();
    f.password = password->text();
    f.dataPad = dataPad->text();
    f.wwwDir = wwwDir->text();
    f.dirUp = dirUp->text();
    f.whatsNew = whatsNew->text();
    f.localWhatsNew = localWhatsNew->text();
    f.mode = ChoiceValue(mode);
    f.security = ChoiceValue(security);
    f.trustedCertificate = trustedCertificate->text();
    f.remoteRoot = remoteRoot->text();
    f.pacing = ChoiceValue(pacing);
    f.compare = ChoiceValue(compare);
    f.deleteRemoved = ChoiceValue(deleteRemoved);
    f.replace = ChoiceValue(replace);
    return f;
}

QString SiteSettingsDialog::Expanded(const QString& path) const
{
    return StartsAtHome(path) ? ExpandHome(path, app_.paths.homeDir) : path;
}

LocalFacts SiteSettingsDialog::LookAtDisk(const SiteForm& form) const
{
    LocalFacts facts;
    facts.dataPadIsDirectory = QFileInfo(Expanded(form.dataPad)).isDir();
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

void SiteSettingsDialog::Revalidate()
{
    SiteForm form = Form();
    const std::vector<FieldProblem> problems = ValidateSiteForm(form, LookAtDisk(form));
    for (auto& [field, label] : problemLabels_) {
        QString text;
        for (const FieldProblem& p : problems)
            if (p.field == field)
                text = p.message;
        label->setText(text);
        label->setVisible(!text.isEmpty());
    }
    // A password the user did not retype is the saved one, which the check does not see.
    buttons->button(QDialogButtonBox::Save)->setEnabled(problems.empty());

    QString dataPadPath = Expanded(form.dataPad);
    while (dataPadPath.size() > 1 && dataPadPath.endsWith('/'))
        dataPadPath.chop(1);
    if (dataPadPath.isEmpty() || !QFileInfo(dataPadPath).isDir()) {
        preview->setText(tr("Choose the site's folder to see where its files go."));
        warning->clear();
        warning->hide();
        return;
    }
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

QString SiteSettingsDialog::ProblemOf(SiteField field) const
{
    const auto label = problemLabels_.find(field);
    return label == problemLabels_.end() ? QString() : label->second->text();
}

QString SiteSettingsDialog::PreviewText() const { return preview->text(); }
QString SiteSettingsDialog::WarningText() const { return warning->text(); }

bool SiteSettingsDialog::CanSave() const
{
    return buttons->button(QDialogButtonBox::Save)->isEnabled();
}

bool SiteSettingsDialog::SaveExtension(const char* section, const char* key,
                                       const QString& before, const QString& now)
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
    const struct {
        SettingMember member;
        QString SiteForm::*field;
    } options[] = {
        {&Settings::FTPHost, &SiteForm::host},       {&Settings::UserName, &SiteForm::user},
        {&Settings::PassWord, &SiteForm::password},  {&Settings::DataPad, &SiteForm::dataPad},
        {&Settings::WWWDir, &SiteForm::wwwDir},      {&Settings::DirUp, &SiteForm::dirUp},
        {&Settings::WhatsNew, &SiteForm::whatsNew},  {&Settings::localwhatsnew, &SiteForm::localWhatsNew},
    };
    for (const auto& o : options) {
        if (now.*o.field == initial_.*o.field)
            continue;
        if (o.member == &Settings::PassWord) {
            app_.settings.PassWord = now.password;
            app_.settings.unreadablePassword.reset();
        } else {
            TakeWrittenValue(app_, o.member, now.*o.field);
        }
        written = SaveSetting(app_, o.member) && written;
    }
    written = SaveExtension("connection", "Mode", initial_.mode, now.mode) && written;
    written = SaveExtension("connection", "Security", initial_.security, now.security) && written;
    written = SaveExtension("connection", "TrustedCertificate", initial_.trustedCertificate,
                            now.trustedCertificate) && written;
    written = SaveExtension("run", "RemoteRoot", initial_.remoteRoot, now.remoteRoot) && written;
    written = SaveExtension("run", "Pacing", initial_.pacing, now.pacing) && written;
    written = SaveExtension("run", "Compare", initial_.compare, now.compare) && written;
    written = SaveExtension("run", "DeleteRemoved", initial_.deleteRemoved, now.deleteRemoved) &&
              written;
    written = SaveExtension("run", "Replace", initial_.replace, now.replace) && written;
    app_.extensions = LoadExtensionSettings(app_.SettingsFilePath());
    // A site set up here is scanned from its new folder at once: with the prompts of Options
    // that waits for the next start, which a new user has no reason to know.
    if (now.dataPad != initial_.dataPad)
        app_.StartDir = app_.settings.DataPad.value_or(QString());
    initial_ = now;
    if (!written)
        app_.dialogs.Message(AppContext::ProgramTitle,
                             tr("Not every setting could be saved in %1.").arg(app_.SettingsFilePath()));
    return written;
}

void SiteSettingsDialog::accept()
{
    if (!CanSave())
        return;
    if (Save())
        QDialog::accept();
}
