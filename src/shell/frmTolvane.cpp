#include "shell/frmTolvane.h"

#include "settings/AskSettings.h"
#include "settings/ExclusionRules.h"
#include "settings/ExtensionSettings.h"
#include "shell/Dialogs.h"
#include "shell/EscapeName.h"
#include "settings/Settings.h"
#include "shell/modTolvane.h"
#include "ftp/modFTP.h"
#include "update/PageStore.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <utility>

namespace {

constexpr int kListLimit = 150;
constexpr int kListKeep = 50;

int Px(int twips) { return qRound(twips / double(frmTolvane::kTwipsPerPixel)); }
int Twips(int px) { return px * frmTolvane::kTwipsPerPixel; }

struct ButtonSpec {
    const char* caption;
    int left, top, width, height;
};

const ButtonSpec kButtons[5] = {
    {"&CheckSource", 3360, 120, 1215, 375}, {"&Connect", 3360, 600, 1215, 375},
    {"&SendFiles", 3360, 1080, 1215, 375},  {"&Options", 3360, 2160, 1215, 375},
    {"&Exit", 3360, 2640, 1215, 375},
};

} // namespace

frmTolvane::frmTolvane(modTolvane& app, QWidget* parent) : QWidget(parent), app_(app)
{
    QIcon icon;
    icon.addFile(":/tolvane-16.png", QSize(16, 16));
    icon.addFile(":/tolvane-32.png", QSize(32, 32));
    setWindowIcon(icon);
    resize(Px(4680), Px(3180));

    // Created in tab order: the buttons above the list, Exit after it.
    for (int i = 0; i < 4; ++i)
        Command1[i] = new QPushButton(this);
    List1 = new QListWidget(this);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setGeometry(0, 0, Px(3255), Px(3180));
    Command1[4] = new QPushButton(this);
    for (int i = 0; i < 5; ++i) {
        const ButtonSpec& b = kButtons[i];
        Command1[i]->setText(b.caption);
        Command1[i]->setGeometry(Px(b.left), Px(b.top), Px(b.width), Px(b.height));
        Command1[i]->setAutoDefault(false);
        connect(Command1[i], &QPushButton::clicked, this, [this, i] { Command1_Click(i); });
    }
    setTabOrder(Command1[0], Command1[1]);
    setTabOrder(Command1[1], Command1[2]);
    setTabOrder(Command1[2], Command1[3]);
    setTabOrder(Command1[3], List1);
    setTabOrder(List1, Command1[4]);
    app_.SetView(this);
}

frmTolvane::~frmTolvane()
{
    if (app_.View() == this)
        app_.SetView(nullptr);
}

void frmTolvane::Form_Load()
{
    List1->clear();
    app_.IniFileName = app_.paths.baseName + ".ini";
    setWindowTitle(app_.paths.baseName);
    LoadSettings(app_);
    app_.extensions = LoadExtensionSettings(app_.SettingsFilePath());
    ExcludedExtensions = LoadExtensions(app_.SettingsFilePath());
    ForgottenFiles = LoadForgetList(app_.SettingsFilePath());
    app_.StartDir = app_.settings.DataPad.value_or(QString());
    SetButtons("10001");
}

void frmTolvane::SetButtons(const QString& mask)
{
    for (int i = 0; i < mask.size() && i < 5; ++i)
        Command1[i]->setEnabled(mask[i] == '1');
}

void frmTolvane::AddLine(const QString& line)
{
    if (List1->count() == kListLimit) {
        // Trim in one go while hidden: one redraw per hundred lines, not per line.
        List1->setUpdatesEnabled(false);
        for (int i = 0; i < kListLimit - kListKeep; ++i)
            delete List1->takeItem(0);
        List1->setUpdatesEnabled(true);
    }
    List1->addItem(line);
    // The list is narrower than most paths: the whole line is there on hovering.
    List1->item(List1->count() - 1)->setToolTip(line);
    List1->scrollToItem(List1->item(List1->count() - 1), QAbstractItemView::PositionAtTop);
}

void frmTolvane::ShowBusyPointer()
{
    if (!QGuiApplication::overrideCursor())
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void frmTolvane::ShowDefaultPointer()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void frmTolvane::Form_Resize()
{
    if (isMinimized())
        return;
    // The rule is in twips on the outer size, frame and title bar included.
    const QRect outer = frameGeometry();
    const int w = Twips(Command1[0]->width());
    const int listWidth = std::max(0, Twips(outer.width()) - 250 - w);
    const int listHeight = std::max(0, Twips(outer.height()) - 250);
    List1->resize(Px(listWidth), Px(listHeight));
    for (QPushButton* button : Command1)
        button->move(Px(Twips(List1->width()) + 50), button->y());
}

void frmTolvane::Command1_Click(int Index)
{
    switch (Index) {
    case 0: CheckSource(); break;
    case 1: ConnectOrDisconnect(); break;
    case 2: SendFiles(); break;
    case 3: AskSettings(app_); break;
    case 4: close(); break;
    default: break;
    }
}

void frmTolvane::CheckSource()
{
    if (!store)
        store = std::make_unique<PageStore>(app_);
    if (!store->CreateAndOpen())
        return;
    SetButtons("01011");
    app_.LogLine("DataSource connected");
}

void frmTolvane::ConnectOrDisconnect()
{
    const QString caption = Command1[1]->text();
    if (caption == "&Connect") {
        // A value that is not understood never turns into a default unseen: the user is told,
        // and nothing connects until the file says what it means.
        if (!app_.extensions.problems.isEmpty()) {
            app_.dialogs.Message(modTolvane::ProgramTitle, SettingsNotUnderstood());
            return;
        }
        if (!PasswordUsableForLogin(app_))
            return;
        if (!ftp)
            ftp = std::make_unique<modFTP>(app_);
        const Settings& s = app_.settings;
        if (!ftp->FtpLogin(s.FTPHost.value_or(QString()), s.UserName.value_or(QString()),
                           s.PassWord.value_or(QString()), 15)) {
            // The state stays as it was; the list says why, so the next try can be a better one.
            app_.LogLine("FTP login failed: " + EscapeControlCharacters(ftp->LoginFailure));
            return;
        }
        Command1[1]->setText("&Disconnect");
        SetButtons("01100");
        app_.LogLine("FTP connected: " + EscapeControlCharacters(s.FTPHost.value_or(QString())));
    } else if (caption == "&Disconnect") {
        app_.ShowBusyPointer();
        if (ftp) {
            (void)ftp->FtpCommand("QUIT", ftp->BinaryWanted);
            ftp->SocketClose(ftp->dsSocket1);
        }
        Command1[1]->setText("&Connect");
        app_.ShowDefaultPointer();
        SetButtons("10011");
        app_.LogLine("FTP disconnected");
        CancelRequested = true;
    }
}

QString frmTolvane::SettingsNotUnderstood() const
{
    return "Not connecting: " + app_.SettingsFilePath() + " holds settings that are not understood: " +
           app_.extensions.problems.join("; ");
}

void frmTolvane::SendFiles()
{
    CancelRequested = false;
    // SendFiles is enabled only once the store is open and the client logged in.
    if (!store || !ftp)
        return;
    lastRun = UpdateFiles(*this, {ExcludedExtensions, ForgottenFiles, ChangedFiles}, app_, *store,
                          *ftp, std::exchange(preparedRun, std::nullopt));
    if (!lastRun.started)
        app_.dialogs.Message(modTolvane::ProgramTitle, lastRun.started.Reason());
}

void frmTolvane::Form_Unload()
{
    Settings& s = app_.settings;
    if (s.WhatsNew && s.WWWDir && !s.WWWDir->isEmpty() && s.WhatsNew->startsWith(*s.WWWDir))
        s.WhatsNew = s.WhatsNew->mid(s.WWWDir->size());
    SaveSettings(app_);
    // The program ends at once: the store file must hold every row by itself by then.
    if (store) {
        if (const Outcome<> written = store->Checkpoint(); !written)
            app_.LogLine("Cannot checkpoint the store " + store->StorePath() + ": " +
                         written.Reason());
    }
    app_.EndNow();
}

void frmTolvane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmTolvane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void frmTolvane::closeEvent(QCloseEvent* event)
{
    // Closing cannot be refused: whatever is running, the settings are saved and the program ends.
    event->accept();
    Form_Unload();
}
