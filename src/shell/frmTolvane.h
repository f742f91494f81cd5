#pragma once
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <array>

class QListWidget;
class modTolvane;

// The main window: the activity list and the five command buttons, whose enabled states
// (the button masks) are the only thing that orders the commands.
class frmTolvane : public QWidget {
    Q_OBJECT
public:
    explicit frmTolvane(modTolvane& app, QWidget* parent = nullptr);
    ~frmTolvane() override;

    void Form_Load();
    void Form_Resize();
    void Command1_Click(int Index);
    void Form_Unload();

    // Character i of the five-character mask enables ("1") or disables ("0") button i - 1.
    void SetButtons(const QString& mask);

    QListWidget* List1 = nullptr;
    std::array<QPushButton*, 5> Command1{};

    bool CancelRequested = false;

    static constexpr int kTwipsPerPixel = 15;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CheckSource();
    void ConnectOrDisconnect();
    void SendFiles();

    modTolvane& app_;
};
