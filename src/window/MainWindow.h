// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "base/ActivityView.h"
#include "app/Controller.h"

class QAction;
class QLabel;
class QListWidget;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class FailuresDialog;
class SiteSettingsDialog;

// The main window: the activity list and the five command buttons, whose enabled states
// (the button masks) are the only thing that orders the commands. Clicks become the
// controller's commands; the window shows what the controller reports. It is the program's
// activity view (the list and the pointer) from its creation on.
//
// Around the list and the buttons, which keep their places in twips inside clientArea, the
// window has a menu bar above (File, Site, Help) and a status bar below, with the progress of
// SendFiles and the summary of the latest run. The bars are the window's frame as far as the
// layout rule is concerned: the rule sees the outer size less their height.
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
    bool TrustCertificate(const CertificateDescription& certificate,
                          const QString& problems) override;
    bool TrustHostKey(const QString& host, const QString& why, const QString& fingerprint) override;

    // The activity list keeps at most 150 lines: the 151st leaves the newest 51, but a failure
    // line of the run under way stays until the run is over.
    void AddLine(const QString& line) override;
    void AddFailureLine(const QString& line) override;
    void ShowBusyPointer() override;
    void ShowDefaultPointer() override;
    void ShowProgress(const RunProgress& progress) override;
    void EndProgress() override;

    // The summary of a finished run in the status bar; its failures are a link to the list
    // of every problem with its reason.
    void ShowRunSummary(const UpdateRunResult& result);
    // Opens the list of the latest run's problems.
    void ShowFailures();
    // Site > Settings...: the dialog of every setting of the site, window-modal.
    void ShowSiteSettings();
    // Site > Verify the server: the server compared with the store on the session logged in,
    // with the buttons closed meanwhile; open while SendFiles is.
    void VerifyServerNow();
    // File > Open log file, Help > About.
    void OpenLogFile();
    void ShowAbout();
    // The text of the About box: version, licence, and where settings, store and log live.
    QString AboutText() const;

    // Height of the menu bar and the status bar together, in pixels.
    int BarsHeight() const;

    QMenuBar* menuBar = nullptr;
    QWidget* clientArea = nullptr;
    QListWidget* activityList = nullptr;
    std::array<QPushButton*, 5> buttons{};
    QStatusBar* statusBar = nullptr;
    QLabel* summaryLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    FailuresDialog* failuresDialog = nullptr;
    SiteSettingsDialog* siteSettingsDialog = nullptr;
    QAction* siteSettingsAction = nullptr;
    QAction* verifyAction = nullptr;
    QAction* openLogAction = nullptr;
    QAction* aboutAction = nullptr;

    // Opens a file in the desktop's program for it; tests put a recorder in its place.
    std::function<bool(const QUrl&)> openUrl;

    static constexpr int kTwipsPerPixel = 15;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void BuildStatusBar();
    void AppendLine(const QString& line, bool failure);
    void TrimList();
    // The failure lines of an earlier run may go with the next trim.
    void ReleaseKeptLines();
    // Before SendFiles: when the site goes elsewhere than last time, asks whether to send
    // every file this once (the --all of a publish without a window).
    bool OfferToSendEverything();
    // Button sizes: the twips of the rule, or more where the font needs more for the caption.
    void FitButtons();
    void PlaceBars();

    Controller& controller_;
    std::optional<UpdateRunResult> shownRun_;
    int failuresThisRun_ = 0; // failure lines since SendFiles, shown beside the progress
};
