// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "app/AskSettings.h"
#include "settings/ExtensionSettings.h"
#include "settings/PasswordProtection.h"
#include "settings/Profile.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Tests compare the whole list with the dialogs' messages, so wording and order both count. The
// order is that of the keys in kFullOptions, from FTPHost to localwhatsnew.
const QStringList kAllMessages = {
    "Hostname not found",      "UserName not found",
    "PassWord not found",      "DataPath not found",
    "WWWDir not found",        "Command DirUp not found",
    "WhatsNew file not found", "LocalWhatsNewfile not found",
};

// All eight keys hold text, so loading this gives no message. The password is in plain form, which
// makes the first save after a load seal it and so change the file. The CRLF ends matter too,
// since several tests compare saved bytes with this text.
const QByteArray kFullOptions = "[options]\r\n"
                                "FTPHost=ftp.example.net\r\n"
                                "UserName=ann\r\n"
                                "PassWord=plain secret\r\n"
                                "DataPad=/home/ann/site\r\n"
                                "WWWDir=/www\r\n"
                                "DirUp=CDUP\r\n"
                                "WhatsNew=/news/\r\n"
                                "localwhatsnew=/home/ann/whatsnew.html\r\n";

// Reads the raw value from the file instead of going through LoadSettings, so a password shows in
// its sealed form and a path keeps its "~". The "<missing>" text tells an absent key from one that
// is present but empty.
QString Stored(const AppFixture& f, const char* key)
{
    return Profile::GetValue(f.ReadSettings(), "options", key).value_or("<missing>");
}

// A path that cannot be examined gives 0, which fails a comparison with 0700 or 0600 just as a
// wrong mode does.
unsigned ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits as well as the nine permission
    // bits, so an unexpected one of those also breaks an equality check.
    return st.st_mode & 07777;
}

// The next start of the program: a new instance on the same files.
struct NextStart {
    // Each start has dialogs of its own, so its messages can be counted apart from those the
    // fixture has already gathered.
    ScriptedDialogs dialogs;
    AppContext app;
    // Passing the fixture's paths makes this start find the same settings file and key file.
    // Loading happens in the constructor, so a test can look at the settings and messages straight
    // away.
    explicit NextStart(const AppFixture& f) : app(f.app->paths, {}) { LoadSettings(app, dialogs); }
};

} // namespace

// The two rules differ only when text follows a NUL. For "ab", NUL, "c", NUL the first gives "ab",
// while the second drops just the last NUL and keeps the inner one.
TEST(TrimRules, CutAtNulOrDropTrailingNuls)
{
    // The NULs are added as QChar because a QString made from a plain C string ends at the first
    // NUL, so they could not be written inside the literals.
    const QChar nul(0);
    const struct {
        const char* name;
        QString in, atNul, trailing;
    } cases[] = {
        {"no-nul", "abc", "abc", "abc"},
        {"trailing", QString("abc") + nul + nul, "abc", "abc"},
        {"inner", QString("ab") + nul + "c" + nul, "ab", QString("ab") + nul + "c"},
        {"all-nul", QString(3, nul), "", ""},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrimAtNul(c.in), c.atNul) << c.name;
        EXPECT_EQ(TrimTrailingNuls(c.in), c.trailing) << c.name;
    }
}

// The fixture gets no settings file here. Loading still completes, with one message for each key,
// and the values stay unset instead of becoming empty text.
TEST(LoadSettings, NoFileGivesAllEightMessagesInOrder)
{
    AppFixture f;
    LoadSettings(*f.app, f.dialogs);
    EXPECT_EQ(f.dialogs.messages, kAllMessages);
    EXPECT_EQ(f.dialogs.lastTitle, QString("Tolvane"));
    EXPECT_FALSE(f.app->settings.FTPHost.has_value());
    EXPECT_FALSE(f.app->settings.localwhatsnew.has_value());
}

TEST(LoadSettings, ReadsAllKeysAndReportsOnlyMissingOrEmptyOnes)
{
    AppFixture f;
    // The section and two of the keys are written in another case than the program's own spelling,
    // so this also checks that names match regardless of case. FTPHost is present but empty and
    // four keys are absent, which makes five messages.
    f.WriteSettings("[Options]\nftphost=\nusername=ann\nDataPad=" + QByteArray(300, 'd') +
                    "\nWhatsNew=/news/\n");
    LoadSettings(*f.app, f.dialogs);
    EXPECT_EQ(f.dialogs.messages,
              (QStringList{"Hostname not found", "PassWord not found", "WWWDir not found",
                           "Command DirUp not found", "LocalWhatsNewfile not found"}));
    // An empty value in the file loads as unset, the same as a key that is not there.
    EXPECT_FALSE(f.app->settings.FTPHost.has_value());
    EXPECT_EQ(f.app->settings.UserName, QString("ann"));
    // A plain value is cut to 254 characters on reading, so the last 46 of the 300 are dropped
    // without a message.
    EXPECT_EQ(f.app->settings.DataPad, QString(254, 'd'));
    EXPECT_EQ(f.app->settings.WhatsNew, QString("/news/"));
}

// The expected count is eight less the keys that can still be found. With the long lines FTPHost
// and UserName are read, which leaves six. Keys that stand before any section header do not count
// as options, so that case gives all eight.
TEST(LoadSettings, BadFilesOnlyCostTheirMessages)
{
    QByteArray garbage;
    // The multiplier is odd, so each run of 256 steps passes through every byte value once,
    // including NUL and both line-end characters. The bytes begin 7, 138, 13 and are the same on
    // every run, so a failure can be repeated.
    for (int i = 0; i < 2000; ++i)
        garbage.append(char((i * 131 + 7) % 256));
    // In the last case a newline is put between the garbage and "[options]" so that the header
    // starts a line of its own. The garbage after the options must not disturb the eight values
    // already given.
    const struct {
        const char* name;
        QByteArray text;
        int messages;
    } cases[] = {
        {"binary-garbage", garbage, 8},
        {"no-sections", "FTPHost=ftp.example.net\nUserName=ann\n", 8},
        {"long-lines",
         "[options]\nFTPHost=" + QByteArray(100000, 'h') + "\nUserName=ann\n" +
             QByteArray(100000, ';') + "\n",
         6},
        {"garbage-around-options", garbage + "\n" + kFullOptions + garbage, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.WriteSettings(c.text);
        LoadSettings(*f.app, f.dialogs);
        EXPECT_EQ(f.dialogs.messages.size(), c.messages) << c.name;
    }
}

TEST(SaveSettings, RoundTripKeepsEveryForeignLine)
{
    AppFixture f;
    // These lines stand before any section. The "forget" key occurs again under [files], so a save
    // that mixed up sections or dropped repeated names would show.
    const QByteArray foreign = "; my notes\r\n"
                               "forget=/home/ann/site/draft.htm\r\n";
    // The first line directly follows the known keys and so belongs to [options], though it is no
    // setting of the program. The two blanks at the end of the last line must survive as well,
    // because the tail is compared byte for byte.
    const QByteArray tail = "Extra=unknown key kept\r\n"
                            "\r\n"
                            "[files]\r\n"
                            "extentie=gif,jpg\r\n"
                            "forget=/home/ann/site/old.htm  \r\n";
    f.WriteSettings(foreign + kFullOptions + tail);
    LoadSettings(*f.app, f.dialogs);
    // The test stops here if a value was not loaded, since the checks after the save would then
    // say nothing about the three edits made below.
    ASSERT_TRUE(f.dialogs.messages.isEmpty());
    f.app->settings.DirUp.reset();        // unset: its key goes
    f.app->settings.WWWDir = QString(""); // empty text: written empty
    f.app->settings.DataPad = QString("/home/ann/site/");
    SaveSettings(*f.app, f.dialogs);

    const QByteArray saved = f.ReadSettings();
    // FTPHost was not edited, so it must still be the first line under its header, with the
    // foreign lines before it untouched.
    EXPECT_TRUE(saved.startsWith(foreign + "[options]\r\nFTPHost=ftp.example.net\r\n"));
    EXPECT_TRUE(saved.endsWith(tail)) << saved.toStdString();
    EXPECT_EQ(Stored(f, "DirUp"), QString("<missing>"));
    EXPECT_EQ(Stored(f, "WWWDir"), QString(""));
    EXPECT_EQ(Stored(f, "DataPad"), QString("/home/ann/site/"));
    // The hand-written password must be gone from the whole file, not merely from its own key.
    EXPECT_FALSE(saved.contains("plain secret"));

    // Moves the saved file to a second, separate fixture, to show that the file and the key
    // together are enough to get the settings back.
    AppFixture again;
    WriteFile(again.app->SettingsFilePath(), saved);
    // The sealed password can only be opened with the key that sealed it, so the key file has to
    // go along before the load.
    QFile::copy(f.app->paths.KeyFilePath(), again.app->paths.KeyFilePath());
    LoadSettings(*again.app, again.dialogs);
    EXPECT_EQ(again.app->settings.PassWord, QString("plain secret"));
    EXPECT_EQ(again.app->settings.DataPad, QString("/home/ann/site/"));
}

// Follows a password from plain text to its sealed form, then checks the key file's mode and that
// another instance given the same file and key can open it.
TEST(SaveSettings, PasswordIsStoredProtectedUnderAPrivateKey)
{
    AppFixture f;
    f.WriteSettings(kFullOptions);
    LoadSettings(*f.app, f.dialogs);
    EXPECT_EQ(f.app->settings.PassWord, QString("plain secret")); // hand-written value is used
    SaveSettings(*f.app, f.dialogs);

    const QString stored = Stored(f, "PassWord");
    // The prefix is what marks a stored value as sealed. A value without it is taken as plain
    // text, like the hand-written one loaded above.
    EXPECT_TRUE(stored.startsWith(PasswordProtection::Prefix)) << stored.toStdString();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(f.app->paths.KeyFilePath()).constData(), &st), 0);
    // Only the owner may read or write the key, because whoever holds it can open the stored
    // password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Two saves seal with fresh nonces, and both open to the same password.
    SaveSettings(*f.app, f.dialogs);
    // This instance read its password in plain form, and its second save seals again. An instance
    // that read a sealed password behaves differently when nothing changed, as the next test
    // shows.
    EXPECT_NE(Stored(f, "PassWord"), stored);
    AppFixture reader;
    WriteFile(reader.app->SettingsFilePath(), f.ReadSettings());
    QFile::copy(f.app->paths.KeyFilePath(), reader.app->paths.KeyFilePath());
    LoadSettings(*reader.app, reader.dialogs);
    EXPECT_EQ(reader.app->settings.PassWord, QString("plain secret"));
}

TEST(SaveSettings, ASaveThatChangesNothingLeavesTheFileAsItWas)
{
    AppFixture f;
    f.WriteSettings(kFullOptions);
    LoadSettings(*f.app, f.dialogs);
    SaveSettings(*f.app, f.dialogs); // seals the hand-written password
    // Taken after the first save, because that one does change the file by replacing the plain
    // password. Only from this state on can a save be expected to change nothing.
    const QByteArray sealed = f.ReadSettings();

    // The next start reads the sealed password and, changing nothing, writes nothing.
    NextStart next(f);
    ASSERT_EQ(next.app.settings.PassWord, QString("plain secret"));
    SaveSettings(next.app, next.dialogs);
    // Comparing the bytes is enough to detect a needless new seal, since sealing the same password
    // again gives different text.
    EXPECT_EQ(f.ReadSettings(), sealed);

    // A new password is sealed anew and opens to the new one.
    next.app.settings.PassWord = QString("new secret");
    SaveSettings(next.app, next.dialogs);
    EXPECT_NE(Stored(f, "PassWord"), Profile::GetValue(sealed, "options", "PassWord").value_or(""));
    // The temporary start lives until the whole statement ends, so its settings can still be
    // compared here. It reads the file afresh and does not rely on what next holds in memory.
    EXPECT_EQ(NextStart(f).app.settings.PassWord, QString("new secret"));
}

// A sealed password that cannot be opened must not be lost. Loading stays silent, the login check
// explains the refusal once, and a save leaves the stored text alone, so restoring the right key
// file would bring the password back.
TEST(SaveSettings, UnreadableProtectedPasswordIsKeptAndReportedAtLogin)
{
    AppFixture writer;
    writer.WriteSettings(kFullOptions);
    LoadSettings(*writer.app, writer.dialogs);
    SaveSettings(*writer.app, writer.dialogs);
    // The three cases share this one sealed value, and each fixture below gets the file without
    // the writer's key.
    const QString sealed = Stored(writer, "PassWord");

    // The second key has a usable length but is not the one that sealed the password, while the
    // third is too short to be a key.
    const struct {
        const char* name;
        QByteArray key; // empty: no key file at all
    } cases[] = {{"key-missing", {}},
                 {"another-users-key", QByteArray(32, 'k')},
                 {"damaged-key", QByteArray(5, 'k')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.WriteSettings(writer.ReadSettings());
        if (!c.key.isEmpty())
            WriteFile(f.app->paths.KeyFilePath(), c.key);
        LoadSettings(*f.app, f.dialogs);
        // The failure is not reported at loading. It is held back until a login needs the
        // password.
        EXPECT_TRUE(f.dialogs.messages.isEmpty()) << c.name;
        EXPECT_FALSE(f.app->settings.PassWord.has_value()) << c.name;
        EXPECT_FALSE(PasswordUsableForLogin(*f.app, f.dialogs)) << c.name;
        // The test must stop on a wrong count, because the next line takes the first message from
        // the list.
        ASSERT_EQ(f.dialogs.messages.size(), 1) << c.name;
        EXPECT_TRUE(f.dialogs.messages[0].contains(f.app->SettingsFilePath())) << c.name;
        SaveSettings(*f.app, f.dialogs);
        // The password is unset in memory, yet its key stays in the file. An ordinary unset
        // setting, such as DirUp in the round-trip test, has its key removed by a save.
        EXPECT_EQ(Stored(f, "PassWord"), sealed) << c.name;
        EXPECT_EQ(f.dialogs.messages.size(), 1) << c.name;
    }
}

TEST(SaveSettings, NewPasswordReplacesAnUnreadableOne)
{
    AppFixture f;
    // The value carries the prefix of a sealed password but its content cannot be opened, so the
    // instance starts with an unreadable password.
    f.WriteSettings("[options]\nPassWord=enc1:AAAA\n");
    LoadSettings(*f.app, f.dialogs);
    // The answers are in prompt order, so the third is the password. All eight are needed, since
    // an empty one would end the series before the save.
    f.dialogs.answers = {"host", "user", "new secret", "/site", "/www", "CDUP", "news/", "/t.html"};
    AskSettings(*f.app, f.dialogs);
    // Loading again makes the next check test the stored password instead of the answer still held
    // in memory.
    LoadSettings(*f.app, f.dialogs);
    EXPECT_EQ(f.app->settings.PassWord, QString("new secret"));
    EXPECT_FALSE(f.ReadSettings().contains("new secret"));
}

TEST(SaveSettings, UnusableSettingsDirectoryIsIgnored)
{
    // The settings directory is a regular file: every read finds nothing, every write fails,
    // and neither stops the program.
    AppFixture f;
    // The directory has to go first, as a file cannot be written under a name that a directory
    // still holds.
    QDir(f.SettingsDir()).removeRecursively();
    WriteFile(f.SettingsDir(), "not a directory");
    LoadSettings(*f.app, f.dialogs);
    EXPECT_EQ(f.dialogs.messages, kAllMessages);
    f.app->settings.FTPHost = QString("host");
    f.app->settings.PassWord = QString("secret");
    SaveSettings(*f.app, f.dialogs);
    // The failed save must not overwrite the file that stands in the directory's place.
    EXPECT_EQ(ReadFile(f.SettingsDir()), QByteArray("not a directory"));
    // A save that fails leaves the values in memory, so the running program can go on using them.
    EXPECT_EQ(f.app->settings.FTPHost, QString("host"));
}

// Each prompt starts with the value already loaded, and the answers reach the file only after the
// eighth.
TEST(AskSettings, EightPromptsInOrderThenSave)
{
    AppFixture f;
    f.WriteSettings(kFullOptions);
    LoadSettings(*f.app, f.dialogs);
    f.dialogs.answers = {"h2", "u2", "p2", "/d2", "/w2", "  ", "n2/", "/l2"};
    AskSettings(*f.app, f.dialogs);

    const QStringList texts = {
        "What is the hostname?",
        "What is the username?",
        "What is the password?",
        "What is the datapath?",
        "What is the hostname www-directory?",
        "What is the command to move to a higher directory?",
        "What is the location of the 'What's new' page on the server?",
        "What is the location and name of the Local WhatsNew file?",
    };
    // These are the values of kFullOptions in prompt order. The password is offered in its plain
    // form, in a prompt that is masked.
    const QStringList presets = {
        "ftp.example.net",        "ann", "plain secret", "/home/ann/site", "/www", "CDUP", "/news/",
        "/home/ann/whatsnew.html"};
    // Checked before the loop, which would otherwise index past the end of the prompts if the
    // series had stopped early.
    ASSERT_EQ(f.dialogs.prompts.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.dialogs.prompts[i].text, texts[i]);
        EXPECT_EQ(f.dialogs.prompts[i].title, QString("tolvane"));
        EXPECT_EQ(f.dialogs.prompts[i].preset, presets[i]);
        // Only the third prompt, the password, hides what is typed.
        EXPECT_EQ(f.dialogs.prompts[i].masked, i == 2);
    }
    EXPECT_EQ(Stored(f, "FTPHost"), QString("h2"));
    EXPECT_EQ(Stored(f, "DirUp"), QString("  ")); // blanks are an answer
    EXPECT_EQ(Stored(f, "localwhatsnew"), QString("/l2"));
}

// An empty answer ends the series at that prompt, so three answers lead to four prompts. Two
// blanks, as used in the test above, are not empty and do not end it.
TEST(AskSettings, CancelEndsTheSeriesWithoutSaving)
{
    // Cancels at the first prompt, in the middle and at the last one, where seven new answers are
    // already given and still none may be saved.
    for (int answered : {0, 3, 7}) {
        AppFixture f;
        f.WriteSettings(kFullOptions);
        LoadSettings(*f.app, f.dialogs);
        for (int i = 0; i < answered; ++i)
            f.dialogs.answers.push_back(QString("a%1").arg(i));
        f.dialogs.answers.push_back(""); // Cancel, or OK on an empty field
        AskSettings(*f.app, f.dialogs);
        EXPECT_EQ(int(f.dialogs.prompts.size()), answered + 1);
        // Even the plain password is still there, which shows that no save took place, for a save
        // would have sealed it.
        EXPECT_EQ(f.ReadSettings(), kFullOptions) << answered;
        // Answers given before the cancel stay in memory although the file is unchanged. With
        // three answers the host is "a0", and with none it is still the loaded one.
        EXPECT_EQ(f.app->settings.FTPHost, answered > 0 ? QString("a0") : "ftp.example.net");
    }
}

// A save creates the whole missing path, and the parents it makes are as private as the last
// directory.
TEST(SaveSettings, MakesAMissingSettingsDirectoryPrivate)
{
    // Each case names the settings directory below the fixture's root, and the directories
    // that the save has to make (none of them exists before).
    const struct {
        const char* name;
        QString settingsDir;
        QStringList made;
    } cases[] = {
        {"config-missing", "config", {"config"}},
        {"home-without-dot-config", "home/.config", {"home", "home/.config"}},
        {"xdg-dir-three-deep", "a/b/c", {"a", "a/b", "a/b/c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        // The fixture's own directory is removed and the path then pointed elsewhere, so nothing
        // from the setup can provide a directory the save should make.
        QDir(f.SettingsDir()).removeRecursively();
        f.app->paths.settingsDir = f.Path(c.settingsDir);
        f.app->settings.FTPHost = QString("ftp.example.net");
        f.app->settings.PassWord = QString("secret");
        SaveSettings(*f.app, f.dialogs);

        // Parents are checked too, so making only the last directory private would fail in the two
        // deeper cases.
        for (const QString& dir : c.made)
            EXPECT_EQ(ModeOf(f.Path(dir)), 0700u) << dir.toStdString();
        EXPECT_EQ(ModeOf(f.app->paths.KeyFilePath()), 0600u);
        NextStart next(f);
        EXPECT_EQ(next.app.settings.FTPHost, QString("ftp.example.net"));
        EXPECT_EQ(next.app.settings.PassWord, QString("secret"));
        // Only the host and the password were set, so the next start reports the other six of the
        // eight keys.
        EXPECT_EQ(next.dialogs.messages.size(), 6) << next.dialogs.messages.join("|").toStdString();
    }
}

// Removing keys from a file that does not exist needs no directory, so a save with nothing to
// store must leave no trace on disk.
TEST(SaveSettings, NothingToWriteMakesNoDirectory)
{
    AppFixture f;
    QDir(f.SettingsDir()).removeRecursively();
    SaveSettings(*f.app, f.dialogs); // all eight unset: every key is only removed
    EXPECT_FALSE(QFileInfo::exists(f.SettingsDir()));
}

// The limit of 254 characters for plain values must not apply to sealed text, which is longer than
// the password it holds. The lengths lie on both sides of that limit, for the sealed form and for
// the password itself.
TEST(SaveSettings, LongPasswordsReadBackWhole)
{
    // This character takes two QChar units in a QString, so the constructor that repeats one QChar
    // cannot build the text. The result has 2000 units and takes 4000 bytes in UTF-8.
    QString fourByte;
    for (int i = 0; i < 1000; ++i)
        fourByte += QString::fromUcs4(U"\U0001F511", 1);
    // The last password holds a leading blank, quotes, a section header, a semicolon and equals
    // signs, which could be trimmed or misread if they reached the file unsealed.
    const struct {
        const char* name;
        QString password;
    } cases[] = {
        {"146-ascii", QString(146, 'p')}, // its sealed form is 253 characters long
        {"147-ascii", QString(147, 'p')}, // 257: the first one a cut at 254 would spoil
        {"254-ascii", QString(254, 'p')},
        {"255-ascii", QString(255, 'p')},
        {"1000-ascii", QString(1000, 'p')},
        {"1000-two-byte", QString(1000, QChar(0x00FC))},
        {"1000-four-byte", fourByte},
        {"ini-characters", QString(" \"[options]\" ;x=y ") + QString(300, '=')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.WriteSettings(kFullOptions);
        LoadSettings(*f.app, f.dialogs);
        f.app->settings.PassWord = c.password; // as given through Options
        SaveSettings(*f.app, f.dialogs);
        // The password is compared in its UTF-8 form because the file is read as bytes.
        EXPECT_FALSE(f.ReadSettings().contains(c.password.toUtf8()));

        // A value cut on reading would be reported, lost and written back cut: two starts
        // in a row, each saving at its end, must keep the password whole.
        for (int start = 1; start <= 2; ++start) {
            NextStart next(f);
            EXPECT_TRUE(next.dialogs.messages.isEmpty())
                << start << ": " << next.dialogs.messages.join("|").toStdString();
            EXPECT_EQ(next.app.settings.PassWord, c.password) << start;
            // The second start reads what this save left behind, so damage done by the save shows
            // in the next round of the loop.
            SaveSettings(next.app, next.dialogs);
        }
    }
}

// The sealed passwords of the previous test come back whole at any of their lengths, but one typed
// into the file by hand gets the plain limit, here 254 of 300 characters.
TEST(LoadSettings, HandWrittenPasswordIsCutLikeAnyPlainValue)
{
    AppFixture f;
    f.WriteSettings("[options]\nPassWord=" + QByteArray(300, 'p') + "\n");
    LoadSettings(*f.app, f.dialogs);
    EXPECT_EQ(f.app->settings.PassWord, QString(254, 'p'));
}

TEST(PasswordUsableForLogin, OnlyASavedPasswordThatCannotBeOpenedStopsALogin)
{
    AppFixture writer;
    writer.WriteSettings(kFullOptions);
    LoadSettings(*writer.app, writer.dialogs);
    SaveSettings(*writer.app, writer.dialogs);
    // Sealed once and used in several cases, with the key copied only where a case asks for it.
    // That lets the same line stand for both a readable and an unreadable password.
    const QByteArray sealed = "PassWord=" + Stored(writer, "PassWord").toUtf8();

    // Having no password at all does not stop a login here. Only a stored one that cannot be
    // opened does, and the reason tells a missing key from a damaged value.
    const struct {
        const char* name;
        QByteArray passwordLine;
        bool withKey;
        QString reason; // empty: the login may go ahead
    } cases[] = {
        {"hand-written", "PassWord=plain secret", false, ""},
        {"sealed-with-its-key", sealed, true, ""},
        {"no-password-key", "", false, ""},
        {"key-missing", sealed, false, "is missing"},
        {"damaged-value", "PassWord=enc1:AAAA", true, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.WriteSettings("[options]\nFTPHost=ftp.example.net\n" + c.passwordLine + "\n");
        if (c.withKey)
            QFile::copy(writer.app->paths.KeyFilePath(), f.app->paths.KeyFilePath());
        LoadSettings(*f.app, f.dialogs);
        // The file holds only a host and perhaps a password, so loading does give messages about
        // other keys. The filter looks just for the one about the saved password.
        EXPECT_TRUE(f.dialogs.messages.filter("saved password").isEmpty()); // not at start-up
        // Without this the messages from loading would be counted with those of the login check.
        f.dialogs.messages.clear();

        const bool usable = PasswordUsableForLogin(*f.app, f.dialogs);
        EXPECT_EQ(usable, c.reason.isEmpty());
        if (usable) {
            EXPECT_TRUE(f.dialogs.messages.isEmpty());
            continue;
        }
        ASSERT_EQ(f.dialogs.messages.size(), 1);
        EXPECT_TRUE(f.dialogs.messages[0].startsWith("Not logging in: "))
            << f.dialogs.messages[0].toStdString();
        EXPECT_TRUE(f.dialogs.messages[0].contains(f.app->SettingsFilePath()));
        EXPECT_TRUE(f.dialogs.messages[0].contains(c.reason))
            << f.dialogs.messages[0].toStdString();

        // A password given again through Options ends the refusal.
        f.dialogs.answers = {"h", "u", "new secret", ""};
        AskSettings(*f.app, f.dialogs);
        EXPECT_TRUE(PasswordUsableForLogin(*f.app, f.dialogs));
        EXPECT_EQ(f.app->settings.PassWord, QString("new secret"));
    }
}

// The program works with the expanded path, while the file keeps the form the user wrote. With
// home "/home/ann", "~/site" is used as "/home/ann/site", becomes "/home/ann/site/" when the slash
// is added, and is saved as "~/site/".
TEST(HomeInPaths, UsedExpandedAndSavedAsWritten)
{
    // The third case uses the same path as the first but was written absolute and must stay so.
    // The form to save therefore depends on how the value was written, not only on whether it lies
    // under the home directory.
    const struct {
        const char* name;
        QString home;
        // The second name ends in an underscore because template is a C++ keyword.
        QByteArray dataPad, template_;
        QString dataPadUsed, templateUsed;
        QByteArray dataPadSaved; // after the run has appended its slash
    } cases[] = {
        {"tilde-slash", "/home/ann", "~/site", "~/pages/whatsnew.html", "/home/ann/site",
         "/home/ann/pages/whatsnew.html", "~/site/"},
        {"tilde-alone", "/home/ann", "~", "~/t.html", "/home/ann", "/home/ann/t.html", "~/"},
        {"absolute-stays-absolute", "/home/ann", "/home/ann/site", "/home/ann/t.html",
         "/home/ann/site", "/home/ann/t.html", "/home/ann/site/"},
        {"other-users-home-not-expanded", "/home/ann", "~bob/site", "~bob/t.html", "~bob/site",
         "~bob/t.html", "~bob/site/"},
        {"no-home-taken-literally", "", "~/site", "~/t.html", "~/site", "~/t.html", "~/site/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        // Set before the load, which is when "~" is expanded. An empty home leaves the path as it
        // was written.
        f.app->paths.homeDir = c.home;
        f.WriteSettings("[options]\nDataPad=" + c.dataPad +
                        "\nWWWDir=~/www\nlocalwhatsnew=" + c.template_ + "\n");
        LoadSettings(*f.app, f.dialogs);
        EXPECT_EQ(f.app->settings.DataPad, c.dataPadUsed);
        EXPECT_EQ(f.app->settings.localwhatsnew, c.templateUsed);
        EXPECT_EQ(f.app->settings.WWWDir, QString("~/www")); // a server path: never expanded

        f.app->settings.DataPad = *f.app->settings.DataPad + '/'; // as the update run does
        SaveSettings(*f.app, f.dialogs);
        EXPECT_EQ(Stored(f, "DataPad"), QString(c.dataPadSaved));
        // This value was not changed during the run, so it must come back exactly as written.
        EXPECT_EQ(Stored(f, "localwhatsnew"), QString(c.template_));
        EXPECT_EQ(Stored(f, "WWWDir"), QString("~/www"));
    }
}

TEST(HomeInPaths, OptionsShowAndTakeTheWrittenForm)
{
    AppFixture f;
    f.app->paths.homeDir = "/home/ann";
    f.WriteSettings(kFullOptions);
    // Replaces just this one value in the file, so the other seven keep their usual text.
    Profile::WritePrivateProfileString("options", "DataPad", QString("~/site"),
                                       f.app->SettingsFilePath());
    LoadSettings(*f.app, f.dialogs);
    f.dialogs.answers = {"h", "u", "p", "~/other", "/www", "CDUP", "news/", "~/t.html"};
    AskSettings(*f.app, f.dialogs);

    ASSERT_EQ(f.dialogs.prompts.size(), 8u);
    // The prompt shows the written form although the program holds the expanded path at this
    // point.
    EXPECT_EQ(f.dialogs.prompts[3].preset, QString("~/site"));
    EXPECT_EQ(f.app->settings.DataPad, QString("/home/ann/other"));
    EXPECT_EQ(f.app->settings.localwhatsnew, QString("/home/ann/t.html"));
    EXPECT_EQ(Stored(f, "DataPad"), QString("~/other"));
    EXPECT_EQ(Stored(f, "localwhatsnew"), QString("~/t.html"));

    // An absolute answer for a value once written with "~" is kept absolute.
    f.dialogs.prompts.clear();
    f.dialogs.answers = {"h", "u", "p", "/home/ann/third", "/www", "CDUP", "news/", "~/t.html"};
    AskSettings(*f.app, f.dialogs);
    EXPECT_EQ(f.dialogs.prompts[3].preset, QString("~/other"));
    EXPECT_EQ(f.dialogs.prompts[7].preset, QString("~/t.html"));
    // The path lies under the home directory and the value before it had a "~", but the user's
    // latest way of writing it decides.
    EXPECT_EQ(Stored(f, "DataPad"), QString("/home/ann/third"));
}

// Editors on other systems save UTF-8 with a byte order mark before "[options]".
TEST(LoadSettings, AFileWithAByteOrderMarkReadsAndKeepsItsMark)
{
    AppFixture f;
    const QByteArray bom = "\xEF\xBB\xBF";
    // The mark directly precedes the section header. A reader that took it as part of that line
    // would not find [options], and all eight values would be reported.
    f.WriteSettings(bom + kFullOptions + "[connection]\r\nMode=passive\r\n");
    LoadSettings(*f.app, f.dialogs);
    EXPECT_TRUE(f.dialogs.messages.isEmpty()) << f.dialogs.messages.join(", ").toStdString();
    EXPECT_EQ(f.app->settings.FTPHost, QString("ftp.example.net"));
    // The extension settings come from the same file through another function, which has to cope
    // with the mark as well.
    EXPECT_EQ(LoadExtensionSettings(f.app->SettingsFilePath()).connection.mode,
              ConnectionSettings::Mode::Passive);

    f.app->settings.UserName = QString("bob");
    // Saves the one setting that the member pointer names. The new value must take the place of
    // the old line, directly after FTPHost.
    ASSERT_TRUE(SaveSetting(*f.app, f.dialogs, &Settings::UserName));
    const QByteArray saved = f.ReadSettings();
    EXPECT_TRUE(saved.startsWith(bom + "[options]\r\nFTPHost=ftp.example.net\r\nUserName=bob\r\n"))
        << saved.toStdString();
    // The mark must be neither lost nor written a second time.
    EXPECT_EQ(saved.count(bom), 1);
    EXPECT_EQ(NextStart(f).app.settings.UserName, QString("bob"));
}
