// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"

#include <QAction>
#include <QFontMetrics>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Flattens the bar into one list: a menu's caption, then its items indented by two spaces, one
// level deep. The ampersands stay in, so comparing the list also checks the access keys.
QStringList MenuTexts(const QMenuBar& bar)
{
    QStringList texts;
    for (QAction* menu : bar.actions()) {
        texts << menu->text();
        if (menu->menu())
            for (QAction* item : menu->menu()->actions())
                texts << "  " + item->text();
    }
    return texts;
}

} // namespace

// A large font (a theme's, a scaled desktop's) makes the buttons as large as their captions
// need, all alike; they do not overlap, the list makes room, and the captions stay.
TEST(WindowFace, ButtonsGrowWithTheFontWhereTheTwipsWouldClipACaption)
{
    WindowFixture w;
    w.Show();
    QFont large = w.form->font();
    large.setPointSize(large.pointSize() * 2 + 6);
    w.form->setFont(large);
    // Posted layout events have to run before the geometry below is read.
    QApplication::processEvents();

    const QStringList captions = {"&CheckSource", "&Connect", "&SendFiles", "&Options", "&Exit"};
    // Starts at -1 so that a first button at y = 0 still passes the strict comparison.
    int previousBottom = -1;
    for (int i = 0; i < 5; ++i) {
        QPushButton* b = w.form->buttons[i];
        EXPECT_EQ(b->text(), captions[i]);
        // TextShowMnemonic measures the caption as drawn, with the ampersand taken as the
        // underline mark and not as a character.
        const QSize text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
        EXPECT_GE(b->width(), text.width()) << i;
        EXPECT_GE(b->height(), text.height()) << i;
        EXPECT_EQ(b->size(), w.form->buttons[0]->size()) << i;
        EXPECT_GT(b->y(), previousBottom) << i;
        previousBottom = b->y() + b->height();
        // Positions are reckoned in twips, 15 to the pixel, with a gap of 50 after the list: a
        // list 400 pixels wide puts the buttons at 6050 / 15, rounded to 403.
        EXPECT_EQ(b->x(), qRound((w.form->activityList->width() * 15 + 50) / 15.0)) << i;
    }
    // 81 pixels is the width under the ordinary font. Without this check the test could pass with
    // buttons that never grew.
    EXPECT_GT(w.form->buttons[0]->width(), 1215 / 15);
    // The layout rule takes the wider buttons: the list is narrower by as much.
    const int outer = w.form->frameGeometry().width();
    // With an outer width of 600 and buttons of 100, (9000 - 250 - 1500) / 15 rounds to 483 pixels
    // for the list.
    EXPECT_EQ(w.form->activityList->width(),
              qRound((outer * 15 - 250 - w.form->buttons[0]->width() * 15) / 15.0));

    // Back to the font of the platform: back to the twips.
    w.form->setFont(QFont());
    QApplication::processEvents();
    for (QPushButton* b : w.form->buttons)
        EXPECT_EQ(b->size(), QSize(81, 25));
}

// The buttons hold C, S, O and E, so the menus on the bar answer to F, T and H; that is why Site
// is marked at its t.
TEST(WindowFace, MenusKeepClearOfTheButtonsAccessKeys)
{
    WindowFixture w;
    w.Show();
    EXPECT_EQ(MenuTexts(*w.form->menuBar),
              (QStringList{"&File", "  Open &log file", "Si&te", "  Se&ttings...",
                           "  &Verify the server", "&Help", "  &About Tolvane"}));
}

TEST(WindowFace, AboutSaysVersionLicenceAndWhereEverythingLives)
{
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "with /L" : "without /L");
        WindowFixture w("tolvane", logging ? QStringList{"/L"} : QStringList{});
        w.Show();
        const QString about = w.form->AboutText();
        EXPECT_TRUE(about.contains("Tolvane " TOLVANE_VERSION)) << about.toStdString();
        EXPECT_TRUE(about.contains("GPL-3.0-or-later"));
        EXPECT_TRUE(about.contains("Settings: " + w.app->SettingsFilePath()));
        EXPECT_TRUE(about.contains("Store: " + w.app->paths.StorePath()));
        EXPECT_TRUE(about.contains("Log file: " + w.app->paths.LogFilePath()));
        // Comparing with !logging checks both ways: the hint must appear without /L and must be
        // absent with it.
        EXPECT_EQ(about.contains("written when the program is started with /L"), !logging);
    }
}

TEST(WindowFace, OpenLogFileOpensItOrSaysThereIsNone)
{
    WindowFixture w("tolvane", {"/L"});
    QList<QUrl> opened;
    // Stands in for the desktop's opener, so the test records the address and starts no other
    // program; true reports success.
    w.form->openUrl = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    w.Show();
    // Even with /L there is nothing to open until a line has been logged, so this first trigger
    // gives a message naming the path.
    w.form->openLogAction->trigger();
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(w.dialogs.messages.size(), 1); // a first start shows the settings dialog, and this
    EXPECT_TRUE(w.dialogs.messages.last().contains(w.app->paths.LogFilePath()));

    w.app->LogLine("a line for the file");
    w.form->openLogAction->trigger();
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(w.app->paths.LogFilePath())});
}
