#pragma once
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "base/ActivityView.h"
#include "app/Controller.h"

class QListWidget;

// The main window: the activity list and the five command buttons, whose enabled states
// (the button masks) are the only thing that orders the commands. Clicks become the
// controller's commands; the window shows what the controller reports. It is the program's
// activity view (the list and the pointer) from its creation on.
class MainWindow : public QWidget, public ActivityView, public CommandFace {
    Q_OBJECT
public:
    explicit MainWindow(Controller& controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    Controller& controller() { return controller_; }

    // Clears the list, sets the title and starts the controller.
    void Load();
    void LayOut();
    // A click on button index: Exit closes the window, the others are the controller's.
    void Press(int index);

    // CommandFace
    void SetButtons(const QString& mask) override;
    void ShowConnected(bool connected) override;
    void Repaint() override { repaint(); }

    // The activity list keeps at most 150 lines: the 151st leaves the newest 51.
    void AddLine(const QString& line) override;
    void ShowBusyPointer() override;
    void ShowDefaultPointer() override;

    QListWidget* activityList = nullptr;
    std::array<QPushButton*, 5> buttons{};

    static constexpr int kTwipsPerPixel = 15;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Controller& controller_;
};
