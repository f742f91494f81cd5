#pragma once
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "base/ActivityView.h"
#include "run/RunHost.h"
#include "run/UpdateRun.h"

class QListWidget;
class AppContext;
class ChangeStore;
class FtpClient;

// The main window: the activity list and the five command buttons, whose enabled states
// (the button masks) are the only thing that orders the commands. It is the program's
// activity view (the list and the pointer) from its creation on, and the update run's window.
class MainWindow : public QWidget, public ActivityView, public RunHost {
    Q_OBJECT
public:
    explicit MainWindow(AppContext& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    void Load();
    void LayOut();
    void Press(int Index);
    void Unload();

    // Character i of the five-character mask enables ("1") or disables ("0") button i - 1.
    void SetButtons(const QString& mask) override;

    // The activity list keeps at most 150 lines: the 151st leaves the newest 51.
    void AddLine(const QString& line) override;
    void ShowBusyPointer() override;
    void ShowDefaultPointer() override;

    bool IsCancelRequested() const override { return CancelRequested; }
    void Repaint() override { repaint(); }

    QListWidget* activityList = nullptr;
    std::array<QPushButton*, 5> buttons{};

    bool CancelRequested = false;

    // The exclusion lists, read once at start-up, and the run's what's-new entries.
    QStringList ExcludedExtensions;
    QStringList ForgottenFiles;
    QStringList ChangedFiles;

    // The change-tracking store, created by the first CheckSource.
    std::unique_ptr<ChangeStore> store;
    // The FTP client with its hidden socket holder, created by the first Connect.
    std::unique_ptr<FtpClient> ftp;
    // What the latest SendFiles achieved, as the run reported it.
    UpdateRunResult lastRun;
    // A run decided just before SendFiles (a publish without a window decides before it
    // connects); the next SendFiles sends it instead of scanning again.
    std::optional<PreparedRun> preparedRun;

    static constexpr int kTwipsPerPixel = 15;

    // The message Connect shows instead of connecting while an extension setting is not understood.
    QString SettingsNotUnderstood() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CheckSource();
    void ConnectOrDisconnect();
    void SendFiles();

    AppContext& app_;
};
