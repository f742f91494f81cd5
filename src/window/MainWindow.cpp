#include "window/MainWindow.h"

#include "app/AskSettings.h"
#include "settings/ExclusionRules.h"
#include "settings/ExtensionSettings.h"
#include "base/Dialogs.h"
#include "base/EscapeName.h"
#include "settings/Settings.h"
#include "settings/AppContext.h"
#include "ftp/FtpClient.h"
#include "run/ChangeStore.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <utility>

namespace {

constexpr int kListLimit = 150;
constexpr int kListKeep = 50;

int Px(int twips) { return qRound(twips / double(MainWindow::kTwipsPerPixel)); }
int Twips(int px) { return px * MainWindow::kTwipsPerPixel; }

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

MainWindow::MainWindow(AppContext& app, QWidget* parent) : QWidget(parent), app_(app)
{
    QIcon icon;
    icon.addFile(":/tolvane-16.png", QSize(16, 16));
    icon.addFile(":/tolvane-32.png", QSize(32, 32));
    setWindowIcon(icon);
    resize(Px(4680), Px(3180));

    // Created in tab order: the buttons above the list, Exit after it.
    for (int i = 0; i < 4; ++i)
        buttons[i] = new QPushButton(this);
    activityList = new QListWidget(this);
    activityList->setSelectionMode(QAbstractItemView::SingleSelection);
    activityList->setGeometry(0, 0, Px(3255), Px(3180));
    buttons[4] = new QPushButton(this);
    for (int i = 0; i < 5; ++i) {
        const ButtonSpec& b = kButtons[i];
        buttons[i]->setText(b.caption);
        buttons[i]->setGeometry(Px(b.left), Px(b.top), Px(b.width), Px(b.height));
        buttons[i]->setAutoDefault(false);
        connect(buttons[i], &QPushButton::clicked, this, [this, i] { Press(i); });
    }
    setTabOrder(buttons[0], buttons[1]);
    setTabOrder(buttons[1], buttons[2]);
    setTabOrder(buttons[2], buttons[3]);
    setTabOrder(buttons[3], activityList);
    setTabOrder(activityList, buttons[4]);
    app_.SetView(this);
}

MainWindow::~MainWindow()
{
    if (app_.View() == this)
        app_.SetView(nullptr);
}

void MainWindow::Load()
{
    activityList->clear();
    app_.IniFileName = app_.paths.baseName + ".ini";
    setWindowTitle(app_.paths.baseName);
    LoadSettings(app_);
    app_.extensions = LoadExtensionSettings(app_.SettingsFilePath());
    ExcludedExtensions = LoadExtensions(app_.SettingsFilePath());
    ForgottenFiles = LoadForgetList(app_.SettingsFilePath());
    app_.StartDir = app_.settings.DataPad.value_or(QString());
    SetButtons("10001");
}

void MainWindow::SetButtons(const QString& mask)
{
    for (int i = 0; i < mask.size() && i < 5; ++i)
        buttons[i]->setEnabled(mask[i] == '1');
}

void MainWindow::AddLine(const QString& line)
{
    if (activityList->count() == kListLimit) {
        // Trim in one go while hidden: one redraw per hundred lines, not per line.
        activityList->setUpdatesEnabled(false);
        for (int i = 0; i < kListLimit - kListKeep; ++i)
            delete activityList->takeItem(0);
        activityList->setUpdatesEnabled(true);
    }
    activityList->addItem(line);
    // The list is narrower than most paths: the whole line is there on hovering.
    activityList->item(activityList->count() - 1)->setToolTip(line);
    activityList->scrollToItem(activityList->item(activityList->count() - 1), QAbstractItemView::PositionAtTop);
}

void MainWindow::ShowBusyPointer()
{
    if (!QGuiApplication::overrideCursor())
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void MainWindow::ShowDefaultPointer()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void MainWindow::LayOut()
{
    if (isMinimized())
        return;
    // The rule is in twips on the outer size, frame and title bar included.
    const QRect outer = frameGeometry();
    const int w = Twips(buttons[0]->width());
    const int listWidth = std::max(0, Twips(outer.width()) - 250 - w);
    const int listHeight = std::max(0, Twips(outer.height()) - 250);
    activityList->resize(Px(listWidth), Px(listHeight));
    for (QPushButton* button : buttons)
        button->move(Px(Twips(activityList->width()) + 50), button->y());
}

void MainWindow::Press(int Index)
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

void MainWindow::CheckSource()
{
    if (!store)
        store = std::make_unique<ChangeStore>(app_);
    if (!store->CreateAndOpen())
        return;
    SetButtons("01011");
    app_.LogLine("DataSource connected");
}

void MainWindow::ConnectOrDisconnect()
{
    const QString caption = buttons[1]->text();
    if (caption == "&Connect") {
        // A value that is not understood never turns into a default unseen: the user is told,
        // and nothing connects until the file says what it means.
        if (!app_.extensions.problems.isEmpty()) {
            app_.dialogs.Message(AppContext::ProgramTitle, SettingsNotUnderstood());
            return;
        }
        if (!PasswordUsableForLogin(app_))
            return;
        if (!ftp)
            ftp = std::make_unique<FtpClient>(app_);
        const Settings& s = app_.settings;
        if (!ftp->FtpLogin(s.FTPHost.value_or(QString()), s.UserName.value_or(QString()),
                           s.PassWord.value_or(QString()), 15)) {
            // The state stays as it was; the list says why, so the next try can be a better one.
            app_.LogLine("FTP login failed: " + EscapeControlCharacters(ftp->LoginFailure));
            return;
        }
        buttons[1]->setText("&Disconnect");
        SetButtons("01100");
        app_.LogLine("FTP connected: " + EscapeControlCharacters(s.FTPHost.value_or(QString())));
    } else if (caption == "&Disconnect") {
        app_.ShowBusyPointer();
        if (ftp) {
            (void)ftp->FtpCommand("QUIT", ftp->BinaryWanted);
            ftp->SocketClose(ftp->controlSocket);
        }
        buttons[1]->setText("&Connect");
        app_.ShowDefaultPointer();
        SetButtons("10011");
        app_.LogLine("FTP disconnected");
        CancelRequested = true;
    }
}

QString MainWindow::SettingsNotUnderstood() const
{
    return "Not connecting: " + app_.SettingsFilePath() + " holds settings that are not understood: " +
           app_.extensions.problems.join("; ");
}

void MainWindow::SendFiles()
{
    CancelRequested = false;
    // SendFiles is enabled only once the store is open and the client logged in.
    if (!store || !ftp)
        return;
    lastRun = RunUpdate(*this, {ExcludedExtensions, ForgottenFiles, ChangedFiles}, app_, *store,
                          *ftp, std::exchange(preparedRun, std::nullopt));
    if (!lastRun.started)
        app_.dialogs.Message(AppContext::ProgramTitle, lastRun.started.Reason());
}

void MainWindow::Unload()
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

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        LayOut();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing cannot be refused: whatever is running, the settings are saved and the program ends.
    event->accept();
    Unload();
}
