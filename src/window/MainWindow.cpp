// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/MainWindow.h"

#include "app/RunSummary.h"
#include "app/VerifyCommand.h"
#include "base/ActivityTrim.h"
#include "base/Dialogs.h"
#include "settings/AppContext.h"
#include "window/FailuresDialog.h"
#include "window/SiteSettingsDialog.h"
#include "window/TrustCertificateDialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QUrl>

namespace {

constexpr int kListLimit = 150;
constexpr int kListKeep = 50;
// Marks a failure line of the run under way, which no trim removes.
constexpr int kKeptRole = Qt::UserRole + 1;

int Px(int twips)
{
    return qRound(twips / double(MainWindow::kTwipsPerPixel));
}
int Twips(int px)
{
    return px * MainWindow::kTwipsPerPixel;
}

struct ButtonSpec {
    const char* caption;
    int left, top, width, height;
};

const ButtonSpec kButtons[5] = {
    {"&CheckSource", 3360, 120, 1215, 375}, {"&Connect", 3360, 600, 1215, 375},
    {"&SendFiles", 3360, 1080, 1215, 375},  {"&Options", 3360, 2160, 1215, 375},
    {"&Exit", 3360, 2640, 1215, 375},
};

// The smallest size at which the caption is drawn unclipped: the style draws it inside the
// button less its frame, so the text as the font sets it, and the frame around it.
QSize CaptionSize(const QPushButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    const QSize text = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    const int frame = button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &button);
    return text + QSize(2 * frame, 2 * frame);
}

const QColor kFailureColour(0xd0, 0x30, 0x30);

} // namespace

MainWindow::MainWindow(Controller& controller, QWidget* parent)
    : QWidget(parent), openUrl(&QDesktopServices::openUrl), controller_(controller)
{
    QIcon icon;
    icon.addFile(":/tolvane-16.png", QSize(16, 16));
    icon.addFile(":/tolvane-32.png", QSize(32, 32));
    setWindowIcon(icon);

    clientArea = new QWidget(this);
    // Created in tab order: the buttons above the list, Exit after it.
    for (int i = 0; i < 4; ++i)
        buttons[i] = new QPushButton(clientArea);
    activityList = new QListWidget(clientArea);
    activityList->setSelectionMode(QAbstractItemView::SingleSelection);
    activityList->setGeometry(0, 0, Px(3255), Px(3180));
    buttons[4] = new QPushButton(clientArea);
    for (int i = 0; i < 5; ++i) {
        const ButtonSpec& b = kButtons[i];
        buttons[i]->setText(b.caption);
        buttons[i]->move(Px(b.left), Px(b.top));
        buttons[i]->resize(Px(b.width), Px(b.height));
        buttons[i]->setAutoDefault(false);
        connect(buttons[i], &QPushButton::clicked, this, [this, i] { Press(i); });
    }
    FitButtons();
    setTabOrder(buttons[0], buttons[1]);
    setTabOrder(buttons[1], buttons[2]);
    setTabOrder(buttons[2], buttons[3]);
    setTabOrder(buttons[3], activityList);
    setTabOrder(activityList, buttons[4]);

    BuildMenus();
    BuildStatusBar();
    resize(Px(4680), Px(3180) + BarsHeight());
    PlaceBars();

    controller_.App().SetView(this);
    controller_.SetFace(this);
}

MainWindow::~MainWindow()
{
    if (controller_.App().View() == this)
        controller_.App().SetView(nullptr);
    controller_.SetFace(nullptr);
}

void MainWindow::BuildMenus()
{
    // The access keys of the menus keep clear of the buttons' (C, D, S, O, E).
    menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(tr("&File"));
    openLogAction = file->addAction(tr("Open &log file"), this, [this] { OpenLogFile(); });
    QMenu* siteMenu = menuBar->addMenu(tr("Si&te"));
    siteSettingsAction =
        siteMenu->addAction(tr("Se&ttings..."), this, [this] { ShowSiteSettings(); });
    siteSettingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The window's buttons are its own widgets, so the shortcut works from any of them.
    siteSettingsAction->setShortcutContext(Qt::WindowShortcut);
    addAction(siteSettingsAction);
    verifyAction =
        siteMenu->addAction(tr("&Verify the server"), this, [this] { VerifyServerNow(); });
    verifyAction->setEnabled(false);
    QMenu* help = menuBar->addMenu(tr("&Help"));
    aboutAction = help->addAction(tr("&About Tolvane"), this, [this] { ShowAbout(); });
}

void MainWindow::BuildStatusBar()
{
    statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(false);
    summaryLabel = new QLabel(statusBar);
    summaryLabel->setTextFormat(Qt::RichText);
    summaryLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
    connect(summaryLabel, &QLabel::linkActivated, this, [this] { ShowFailures(); });
    // Reached by Tab only while it holds the failures' link: an empty or plain summary would
    // be a stop where nothing shows.
    summaryLabel->setFocusPolicy(Qt::NoFocus);
    statusBar->addWidget(summaryLabel, 1);
    progressBar = new QProgressBar(statusBar);
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(true);
    progressBar->hide();
    statusBar->addWidget(progressBar, 1);
}

int MainWindow::BarsHeight() const
{
    return menuBar->sizeHint().height() + statusBar->sizeHint().height();
}

void MainWindow::PlaceBars()
{
    const int menuHeight = menuBar->sizeHint().height();
    const int statusHeight = statusBar->sizeHint().height();
    menuBar->setGeometry(0, 0, width(), menuHeight);
    clientArea->setGeometry(0, menuHeight, width(),
                            std::max(0, height() - menuHeight - statusHeight));
    statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
}

void MainWindow::FitButtons()
{
    // The twips are the least; a larger font (a theme, a scaled desktop) widens every button
    // alike, so that the column stays one width, and moves a button down only where the one
    // above it has grown into it, keeping the gap of the twips between them.
    QSize size(Px(1215), Px(375));
    for (QPushButton* button : buttons)
        size = size.expandedTo(CaptionSize(*button));
    const int gap = Px(kButtons[1].top - kButtons[0].top - kButtons[0].height);
    int nextFree = 0;
    for (int i = 0; i < 5; ++i) {
        const int top = std::max(Px(kButtons[i].top), nextFree);
        buttons[i]->setGeometry(buttons[i]->x(), top, size.width(), size.height());
        nextFree = top + size.height() + gap;
    }
}

void MainWindow::Load()
{
    activityList->clear();
    setWindowTitle(controller_.App().paths.baseName);
    controller_.Start(true);
    // A first start is no error: the site is set up in the dialog, not through eight messages.
    if (controller_.FirstStart()) {
        ShowSiteSettings();
        if (siteSettingsDialog)
            siteSettingsDialog->ShowWelcome();
    }
}

void MainWindow::SetButtons(const QString& mask)
{
    for (int i = 0; i < mask.size() && i < 5; ++i)
        buttons[i]->setEnabled(mask[i] == '1');
    // The settings change while no login or run uses them: whenever CheckSource or Options is
    // open.
    siteSettingsAction->setEnabled(mask.size() == 5 && (mask[0] == '1' || mask[3] == '1'));
    // A check needs what a run needs: the store open and the session logged in.
    verifyAction->setEnabled(mask.size() == 5 && mask[Controller::SendFiles] == '1');
}

void MainWindow::VerifyServerNow()
{
    if (!verifyAction->isEnabled())
        return;
    AppContext& app = controller_.App();
    const QString mask = controller_.Mask();
    controller_.SetButtons("00000");
    const Outcome<VerifyResult> verified =
        VerifyTheServer(app.settings, app.extensions.run, controller_, [&app](const QString& line) {
            if (line.startsWith(QLatin1String("Verif")))
                app.LogLine(line);
            else
                app.LogFailure(line);
        });
    controller_.SetButtons(mask);
    if (!verified)
        controller_.UserDialogs().Message(AppContext::ProgramTitle,
                                          "The server was not verified: " + verified.Reason());
    else
        summaryLabel->setText(VerifiedLine(verified->files, verified->differ));
}

bool MainWindow::TrustCertificate(const CertificateDescription& certificate,
                                  const QString& problems)
{
    // The busy pointer of the login would hide that the dialog waits for an answer.
    ShowDefaultPointer();
    TrustCertificateDialog dialog(controller_.App().settings.FTPHost.value_or(QString()),
                                  certificate, problems, this);
    return dialog.exec() == QDialog::Accepted;
}

bool MainWindow::TrustHostKey(const QString& host, const QString& why, const QString& fingerprint)
{
    ShowDefaultPointer();
    QMessageBox question(QMessageBox::Question, tr("Trust this server?"),
                         tr("The SSH server %1 offers a host key that is not known yet.").arg(host),
                         QMessageBox::NoButton, this);
    question.setInformativeText(
        tr("Fingerprint: %1\n\nCompare it with the one the host's operator gives you (on the "
           "server: ssh-keygen -lf with its host key). Trust exactly this key from now on?")
            .arg(fingerprint));
    question.setDetailedText(why);
    QPushButton* trust = question.addButton(tr("&Trust this key"), QMessageBox::AcceptRole);
    question.addButton(QMessageBox::Cancel);
    question.setDefaultButton(QMessageBox::Cancel);
    question.exec();
    return question.clickedButton() == trust;
}

void MainWindow::ShowSiteSettings()
{
    if (!siteSettingsAction->isEnabled())
        return;
    delete siteSettingsDialog;
    siteSettingsDialog = new SiteSettingsDialog(controller_.App(), controller_.UserDialogs(), this);
    // Asked about the host the dialog names, which need not be saved yet.
    siteSettingsDialog->trustCertificate = [this](const CertificateDescription& certificate,
                                                  const QString& problems) {
        TrustCertificateDialog dialog(siteSettingsDialog->host->text(), certificate, problems,
                                      siteSettingsDialog);
        return dialog.exec() == QDialog::Accepted;
    };
    siteSettingsDialog->trustHostKey = [this](const QString& host, const QString& why,
                                              const QString& fingerprint) {
        return TrustHostKey(host, why, fingerprint);
    };
    siteSettingsDialog->open();
}

void MainWindow::ShowConnected(bool connected)
{
    buttons[Controller::ConnectOrDisconnect]->setText(connected ? "&Disconnect" : "&Connect");
    FitButtons();
}

void MainWindow::AddLine(const QString& line)
{
    AppendLine(line, false);
}

void MainWindow::AddFailureLine(const QString& line)
{
    AppendLine(line, true);
}

void MainWindow::AppendLine(const QString& line, bool failure)
{
    TrimList();
    auto* item = new QListWidgetItem(line);
    // The list is narrower than most paths: the whole line is there on hovering.
    item->setToolTip(line);
    if (failure) {
        ++failuresThisRun_;
        item->setData(kKeptRole, true);
        item->setForeground(kFailureColour);
    }
    activityList->addItem(item);
    activityList->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

void MainWindow::TrimList()
{
    if (activityList->count() < kListLimit)
        return;
    std::vector<bool> kept(activityList->count());
    for (int i = 0; i < activityList->count(); ++i)
        kept[i] = activityList->item(i)->data(kKeptRole).toBool();
    const std::vector<int> drop = EntriesToTrim(kept, kListLimit, kListKeep);
    if (drop.empty())
        return;
    // Trim in one go while hidden: one redraw per hundred lines, not per line.
    activityList->setUpdatesEnabled(false);
    for (auto index = drop.rbegin(); index != drop.rend(); ++index)
        delete activityList->takeItem(*index);
    activityList->setUpdatesEnabled(true);
}

void MainWindow::ReleaseKeptLines()
{
    for (int i = 0; i < activityList->count(); ++i)
        activityList->item(i)->setData(kKeptRole, QVariant());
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

void MainWindow::ShowProgress(const RunProgress& progress)
{
    const int permille =
        progress.bytesToSend > 0
            ? int(std::clamp<qint64>(progress.bytesDone * 1000 / progress.bytesToSend, 0, 1000))
            : int(progress.filesDone * 1000 / std::max(1, progress.filesToSend));
    RunProgress counts = progress;
    counts.currentFile.clear();
    // The bar holds the counts; the file being sent is on hovering, as it rarely fits.
    QString format = ProgressLine(counts, 0);
    if (failuresThisRun_ > 0)
        format += tr("  %1 failed").arg(failuresThisRun_);
    progressBar->setFormat(format);
    progressBar->setToolTip(ProgressLine(progress, 0));
    progressBar->setValue(permille);
    if (!progressBar->isVisible()) {
        summaryLabel->hide();
        progressBar->show();
    }
}

void MainWindow::EndProgress()
{
    progressBar->hide();
    summaryLabel->show();
}

void MainWindow::ShowRunSummary(const UpdateRunResult& result)
{
    shownRun_ = result;
    const RunSummary summary = SummarizeRun(result);
    const bool problems = !RunProblems(result).empty();
    QString failed = tr("failed %1").arg(summary.failed);
    if (problems)
        failed = QStringLiteral("<a href=\"failures\">%1</a>").arg(failed.toHtmlEscaped());
    QString text = tr("Uploaded %1, %2, skipped %3, unchanged %4")
                       .arg(summary.uploaded)
                       .arg(failed)
                       .arg(summary.skipped)
                       .arg(summary.unchanged);
    if (summary.notRecorded > 0)
        text += tr(", not recorded %1").arg(summary.notRecorded);
    if (summary.deleted > 0)
        text += tr(", deleted %1").arg(summary.deleted);
    if (summary.cancelled)
        text += tr(" (cancelled)");
    else if (summary.connectionLost)
        text += tr(" (connection lost)");
    summaryLabel->setText(text);
    summaryLabel->setFocusPolicy(problems ? Qt::TabFocus : Qt::NoFocus);
    summaryLabel->setToolTip(problems ? tr("Click the failures to see each with its reason")
                                      : QString());
    EndProgress();
}

void MainWindow::ShowFailures()
{
    if (!shownRun_)
        return;
    if (!failuresDialog)
        failuresDialog = new FailuresDialog(this);
    failuresDialog->ShowProblems(RunProblems(*shownRun_));
    failuresDialog->show();
    failuresDialog->raise();
}

QString MainWindow::AboutText() const
{
    const AppContext& app = controller_.App();
    const QString log =
        app.FileLoggingRequested()
            ? app.paths.LogFilePath()
            : tr("%1 (written when the program is started with /L)").arg(app.paths.LogFilePath());
    return tr("<p><b>Tolvane %1</b></p>"
              "<p>Publishes a locally edited web site to its FTP server.</p>"
              "<p>Licence: GPL-3.0-or-later</p>"
              "<p>Settings: %2<br>Store: %3<br>Log file: %4</p>")
        .arg(QStringLiteral(TOLVANE_VERSION), app.SettingsFilePath().toHtmlEscaped(),
             app.paths.StorePath().toHtmlEscaped(), log.toHtmlEscaped());
}

void MainWindow::ShowAbout()
{
    QMessageBox::about(this, tr("About Tolvane"), AboutText());
}

void MainWindow::OpenLogFile()
{
    const QString path = controller_.App().paths.LogFilePath();
    if (!QFileInfo::exists(path)) {
        controller_.UserDialogs().Message(
            AppContext::ProgramTitle,
            tr("There is no log file yet: %1. It is written when the program is started "
               "with /L.")
                .arg(path));
        return;
    }
    if (!openUrl(QUrl::fromLocalFile(path)))
        controller_.UserDialogs().Message(AppContext::ProgramTitle,
                                          tr("No program opens %1.").arg(path));
}

void MainWindow::LayOut()
{
    PlaceBars();
    if (isMinimized())
        return;
    // The rule is in twips on the outer size, frame and title bar included; the menu bar and
    // the status bar count as frame.
    const QRect outer = frameGeometry();
    const int w = Twips(buttons[0]->width());
    const int listWidth = std::max(0, Twips(outer.width()) - 250 - w);
    const int listHeight = std::max(0, Twips(outer.height() - BarsHeight()) - 250);
    activityList->resize(Px(listWidth), Px(listHeight));
    for (QPushButton* button : buttons)
        button->move(Px(Twips(activityList->width()) + 50), button->y());
}

void MainWindow::Press(int index)
{
    if (index == Controller::Exit) {
        close();
        return;
    }
    if (index != Controller::SendFiles) {
        controller_.Press(index);
        return;
    }
    // The failures of the run before may scroll away now; this run's own stay.
    ReleaseKeptLines();
    failuresThisRun_ = 0;
    summaryLabel->clear();
    // A site that moved may be sent whole, this once.
    RunOptions options;
    options.sendAll = OfferToSendEverything();
    controller_.Press(index, options);
    if (controller_.lastRun.started)
        ShowRunSummary(controller_.lastRun);
}

bool MainWindow::OfferToSendEverything()
{
    const QString before = controller_.MovedFrom();
    if (before.isEmpty())
        return false;
    const bool everything = controller_.UserDialogs().Ask(
        AppContext::ProgramTitle,
        tr("The site was last published to %1 and now goes to %2.\n\n"
           "The files that have not changed since are not at the new place yet. Send every "
           "file of the site again, this once?")
            .arg(before, controller_.Destination()),
        tr("Send &every file"), tr("Send the &changed files only"));
    // Asked once: declined, the new place is the site's from now on.
    if (!everything)
        controller_.KeepDestination();
    return everything;
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        FitButtons();
        LayOut();
    }
    if (event->type() == QEvent::WindowStateChange)
        LayOut();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing cannot be refused: whatever is running, the settings are saved and the program ends.
    event->accept();
    controller_.SaveAndEnd();
}
