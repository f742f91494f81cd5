// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window and the site settings dialog into PNG files for the README, on
// whatever platform Qt is given (scripts/screenshots.sh uses the offscreen one). The window is
// the real one over a demo site in a temporary folder; the activity lines and the summary are
// those of a run that uploaded three files and had one refused.
#include "app/Controller.h"
#include "base/Dialogs.h"
#include "settings/AppContext.h"
#include "window/MainWindow.h"
#include "window/SiteSettingsDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// QFile does not create folders, so the parent folder is made first; news/2026.html, for example,
// needs site/news. The path must hold a slash, since the folder is whatever stands before the last
// one.
void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

bool Save(QWidget& widget, const QString& path)
{
    // No event loop ever runs here, so pending show, resize and layout events are handled now;
    // otherwise the grab could miss the final size.
    QApplication::processEvents();
    // The .png suffix picks the image format. Saving creates no folders, so the output directory
    // must already exist.
    if (widget.grab().save(path))
        return true;
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the argument count is checked because Qt takes its own options, such as
    // -platform, out of argc and argv.
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots OUTPUT-DIRECTORY\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Deleted with its contents when main returns. Declared before the application objects, it
    // outlives them.
    QTemporaryDir root(QDir::tempPath() + "/ann-XXXXXX");
    const QString home = root.path();
    for (const char* page : {"index.html", "about.html", "news/2026.html", "pictures/harbour.jpg"})
        Write(home + "/site/" + page, "<html></html>\n");
    Write(home + "/whatsnew-template.html", "<html><body>\n<!--changes-->\n</body></html>\n");
    Write(root.filePath("config/tolvane.ini"),
          "[options]\nFTPHost=ftp.example.org\nUserName=ann\nPassWord=example\nDataPad=~/site\n"
          "WWWDir=public_html\nDirUp=CDUP\nWhatsNew=/\nlocalwhatsnew=~/whatsnew-template.html\n"
          "[connection]\nMode=passive\nSecurity=tls\n[run]\nRemoteRoot=public_html\n"
          "Pacing=confirmed\n");

    ProgramPaths paths;
    paths.baseName = "tolvane";
    paths.programDir = root.filePath("bin");
    paths.settingsDir = root.filePath("config");
    paths.tempDir = root.filePath("tmp");
    paths.homeDir = home;
    // No file is written to bin or tmp above, so Write has not created these two.
    QDir().mkpath(paths.programDir);
    QDir().mkpath(paths.tempDir);
    StderrDialogs dialogs;
    AppContext app(paths, {}, dialogs);
    Controller controller(app);
    MainWindow window(controller);
    window.Load();
    window.show();
    window.Press(Controller::CheckSource);

    app.LogLine("FTP connected: ftp.example.org");
    app.LogLine("reading files...");
    UpdateRunResult run;
    for (const char* page : {"index.html", "about.html", "news/2026.html"}) {
        // Both values go in with one arg call, so a percent sign in the home path is not taken for
        // a placeholder. The page fills %2 twice: index.html gives a source ending in
        // /site/index.html and the target public_html/index.html.
        app.LogLine(QString("Copy file: %1/site/%2 ==>> public_html/%2").arg(home, page));
        // The empty second member marks a file without a failure; the refused picture below
        // carries a Failure there.
        run.files.push_back({QString("public_html/") + page, {}});
    }
    app.LogLine("Copy file: " + home +
                "/site/pictures/harbour.jpg ==>> public_html/pictures/harbour.jpg");
    app.LogFailure("Upload failed: public_html/pictures/harbour.jpg 553 Could not create file.");
    run.files.push_back(
        {"public_html/pictures/harbour.jpg", Failure{"553 Could not create file."}});
    run.unchanged = 41;
    run.page = UpdateRunResult::Page::Published;
    app.LogLine("Copy file: " + home + "/whatsnew-template.html ==>> public_html/whatsnew.html");
    app.LogLine("Time slipped away... Started at 10:14:03. Ended after 00:00:04");
    window.ShowConnected(true);
    window.SetButtons("01000");
    window.ShowRunSummary(run);
    window.resize(window.width() + 240, window.height() + 40);

    // Declared after its parent window, so it is destroyed first; the window would otherwise try
    // to delete a child that lives on the stack.
    SiteSettingsDialog settings(app, &window);
    settings.show();
    // If the first picture fails, the second is not tried, and the exit code is 1; wrong usage
    // gives 2.
    const bool saved =
        Save(window, out + "/window.png") && Save(settings, out + "/site-settings.png");
    return saved ? 0 : 1;
}
