#include "window/MainWindow.h"

#include "settings/AppContext.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>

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

MainWindow::MainWindow(Controller& controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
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
    controller_.App().SetView(this);
    controller_.SetFace(this);
}

MainWindow::~MainWindow()
{
    if (controller_.App().View() == this)
        controller_.App().SetView(nullptr);
    controller_.SetFace(nullptr);
}

void MainWindow::Load()
{
    activityList->clear();
    setWindowTitle(controller_.App().paths.baseName);
    controller_.Start();
}

void MainWindow::SetButtons(const QString& mask)
{
    for (int i = 0; i < mask.size() && i < 5; ++i)
        buttons[i]->setEnabled(mask[i] == '1');
}

void MainWindow::ShowConnected(bool connected)
{
    buttons[Controller::ConnectOrDisconnect]->setText(connected ? "&Disconnect" : "&Connect");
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

void MainWindow::Press(int index)
{
    if (index == Controller::Exit)
        close();
    else
        controller_.Press(index);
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
    controller_.SaveAndEnd();
}
