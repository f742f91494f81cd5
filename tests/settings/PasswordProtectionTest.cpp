// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "Unprivileged.h"
#include "settings/PasswordProtection.h"
#include "settings/Profile.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A good key elsewhere and a password sealed with it; the place where the program looks for
// its key is then filled by each case.
struct KeyFixture : AppFixture {
    // Initialized before the constructor body runs, so Protect can already use it there.
    QString goodKey = Path("good.key");
    QString sealed;

    // No key exists at goodKey yet; Protect leaves one there, which the cases later copy or link
    // to. A failed seal shows up as an empty string.
    KeyFixture() { sealed = PasswordProtection::Protect("s3cret", goodKey).text.value_or(""); }
    QString KeyPath() const { return app->paths.KeyFilePath(); }
    QByteArray NativeKeyPath() const { return QFile::encodeName(KeyPath()); }
    // QFile::copy does not overwrite, so the key path must still be free when this is called. The
    // mode is set by a separate chmod because that is not narrowed by the umask: 0620 arrives as
    // 0620.
    void CopyGoodKey(mode_t mode) const
    {
        QFile::copy(goodKey, KeyPath());
        ::chmod(NativeKeyPath().constData(), mode);
    }
};

// What is at a path, without following a link: to show that a refused key file is left alone.
struct Look {
    // When nothing is at the path, all fields keep their defaults, so two looks at a missing file
    // compare equal.
    bool exists = false;
    // The whole st_mode, file type bits as well as permissions: a link replaced by a regular file,
    // or a changed permission, makes two looks differ.
    unsigned mode = 0;
    QByteArray target, content;
    bool operator==(const Look& o) const
    {
        return exists == o.exists && mode == o.mode && target == o.target && content == o.content;
    }
};

// Uses lstat, so a link is described by itself and its target name, not by the file it leads to.
Look LookAt(const QString& path)
{
    Look look;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return look;
    look.exists = true;
    look.mode = st.st_mode;
    // Content is read from regular files only; opening a FIFO that has no writer would block the
    // test. FIFOs and directories are therefore compared by mode alone.
    if (S_ISLNK(st.st_mode))
        look.target = QFile::encodeName(QFile::symLinkTarget(path));
    else if (S_ISREG(st.st_mode))
        look.content = ReadFile(path);
    return look;
}

struct KeyCase {
    const char* name;
    // Puts the case's object at the key path. The fixture is const here because only the disk
    // changes, not the fixture's members.
    std::function<void(const KeyFixture&)> make;
    QString wrong; // what the refusal says after the file's name; empty: the key is used
};

// The table is built on the first call and shared by the two tests that loop over it. Its last two
// entries have an empty wrong text and show which modes are accepted, 0600 and 0400.
const std::vector<KeyCase>& KeyCases()
{
    static const std::vector<KeyCase> cases = {
        {"symbolic-link-to-a-good-key",
         [](const KeyFixture& f) {
             // The link leads to a key that works, so a refusal can only come from the link
             // itself. ASSERT_EQ is allowed here because the lambda returns void.
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(f.goodKey).constData(), f.NativeKeyPath().constData()),
                 0);
         },
         "is a symbolic link"},
        {"dangling-symbolic-link",
         [](const KeyFixture& f) {
             // Creating a key through this link would make the file "nowhere", which is why the
             // test looks at that path too.
             ASSERT_EQ(::symlink(QFile::encodeName(f.Path("nowhere")).constData(),
                                 f.NativeKeyPath().constData()),
                       0);
         },
         "is a symbolic link"},
        {"fifo", [](const KeyFixture& f) { ::mkfifo(f.NativeKeyPath().constData(), 0600); },
         "is not a regular file"},
        {"directory", [](const KeyFixture& f) { QDir().mkpath(f.KeyPath()); },
         "is not a regular file"},
        {"group-readable", [](const KeyFixture& f) { f.CopyGoodKey(0640); },
         "can be read or written by other users (mode 0640"},
        {"group-writable", [](const KeyFixture& f) { f.CopyGoodKey(0620); },
         "can be read or written by other users (mode 0620"},
        {"others-readable", [](const KeyFixture& f) { f.CopyGoodKey(0604); },
         "can be read or written by other users (mode 0604"},
        {"others-writable", [](const KeyFixture& f) { f.CopyGoodKey(0602); },
         "can be read or written by other users (mode 0602"},
        {"one-byte-too-long",
         [](const KeyFixture& f) {
             // The extra byte is the only thing wrong: mode 0600 rules out a refusal because of
             // permissions.
             WriteFile(f.KeyPath(), ReadFile(f.goodKey) + "x");
             ::chmod(f.NativeKeyPath().constData(), 0600);
         },
         "is damaged"},
        {"owner-only-0600", [](const KeyFixture& f) { f.CopyGoodKey(0600); }, ""},
        {"owner-read-only-0400", [](const KeyFixture& f) { f.CopyGoodKey(0400); }, ""},
    };
    return cases;
}

} // namespace

TEST(KeyFile, UnfitKeyFileIsNeitherReadNorWritten)
{
    for (const KeyCase& c : KeyCases()) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, since make needs a key path that is still free.
        KeyFixture f;
        ASSERT_FALSE(f.sealed.isEmpty());
        c.make(f);
        // Taken after make and before either call, so that a change made by opening or by sealing
        // shows in the comparison at the end.
        const Look before = LookAt(f.KeyPath());
        const Look nowhere = LookAt(f.Path("nowhere"));

        // Both directions are tried, because sealing needs the key as much as opening does and
        // must not replace an unfit one with a new key.
        const auto opened = PasswordProtection::Unprotect(f.sealed, f.KeyPath());
        const auto sealedAgain = PasswordProtection::Protect("typed secret", f.KeyPath());
        if (c.wrong.isEmpty()) {
            EXPECT_EQ(opened.text, QString("s3cret")) << opened.error.toStdString();
            EXPECT_TRUE(sealedAgain.text.has_value()) << sealedAgain.error.toStdString();
            continue;
        }
        // Only the start of the error is compared, as the mode messages go on after the digits:
        // the expected text stops at "(mode 0640".
        const QString expected = "the key file " + f.KeyPath() + " " + c.wrong;
        for (const auto* result : {&opened, &sealedAgain}) {
            EXPECT_FALSE(result->text.has_value());
            EXPECT_TRUE(result->keyFileRefused);
            EXPECT_TRUE(result->error.startsWith(expected)) << result->error.toStdString();
        }
        EXPECT_EQ(LookAt(f.KeyPath()), before);
        // For the dangling link this shows that no file was created at the link's target.
        EXPECT_EQ(LookAt(f.Path("nowhere")), nowhere);
    }
}

// Follows one refused key through loading, login and saving in turn. The steps build on each
// other: saving starts from the settings file whose password could not be opened.
TEST(KeyFile, UnfitKeyFileGivesOneMessageAndNeverAPasswordInTheClear)
{
    for (const KeyCase& c : KeyCases()) {
        if (c.wrong.isEmpty())
            continue;
        SCOPED_TRACE(c.name);
        KeyFixture f;
        c.make(f);
        // Leaves out the words "the key file", since the dialogs are searched for this text
        // anywhere in a longer message.
        const QString what = f.KeyPath() + " " + c.wrong;

        // The sealed password is not opened with it, and the login that needs it says why.
        f.WriteSettings("[options]\nFTPHost=ftp.example.net\nPassWord=" + f.sealed.toUtf8() + "\n");
        LoadSettings(*f.app, f.dialogs);
        EXPECT_FALSE(f.app->settings.PassWord.has_value());
        EXPECT_FALSE(PasswordUsableForLogin(*f.app, f.dialogs));
        // Counted after both loading and the login check, so the two together may name the key
        // file just once. Other messages are let through by the filter.
        const QStringList named = f.dialogs.messages.filter(f.KeyPath());
        ASSERT_EQ(named.size(), 1) << f.dialogs.messages.join("|").toStdString();
        EXPECT_TRUE(named[0].contains(f.app->SettingsFilePath()));
        EXPECT_TRUE(named[0].contains(what)) << named[0].toStdString();

        // A new password is not sealed with it, and not written in the clear either.
        f.app->settings.PassWord = QString("typed secret");
        // Emptied so that the count of one below covers saving alone.
        f.dialogs.messages.clear();
        SaveSettings(*f.app, f.dialogs);
        ASSERT_EQ(f.dialogs.messages.size(), 1) << f.dialogs.messages.join("|").toStdString();
        EXPECT_TRUE(f.dialogs.messages[0].contains(what)) << f.dialogs.messages[0].toStdString();
        EXPECT_TRUE(f.dialogs.messages[0].contains(f.app->SettingsFilePath()));
        // Searches the whole file, so the typed text would be found under any key or section.
        EXPECT_FALSE(f.ReadSettings().contains("typed secret"));
        // The old sealed value must stay: neither dropped nor replaced when the new one cannot be
        // sealed. The FTPHost check shows that the other setting is still there too.
        EXPECT_EQ(Profile::GetValue(f.ReadSettings(), "options", "PassWord"), f.sealed);
        EXPECT_EQ(Profile::GetValue(f.ReadSettings(), "options", "FTPHost"),
                  QString("ftp.example.net"));
    }
}

TEST(KeyFile, KeyFileOfAnotherUserIsRefused)
{
    // Only root can give the test a file of another owner: it makes the key and then checks
    // it under another identity.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a key file owned by another user";
    KeyFixture f;
    f.CopyGoodKey(0600);
    // The other identity must be able to pass through these directories to the key. Otherwise the
    // calls could fail for lack of access to the path, not because of the key's owner. The key
    // itself stays at 0600.
    for (const QString& dir : {f.root.path(), f.SettingsDir()})
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    const Look before = LookAt(f.KeyPath());
    {
        // The inner braces end this object's life before the last LookAt, which has to read the
        // content of a 0600 key again.
        Unprivileged user;
        // Stops the test if the identity did not change: the key would then belong to the caller
        // and the refusal would have no reason.
        ASSERT_TRUE(user.Effective());
        const auto opened = PasswordProtection::Unprotect(f.sealed, f.KeyPath());
        const auto sealed = PasswordProtection::Protect("typed secret", f.KeyPath());
        for (const auto* result : {&opened, &sealed}) {
            EXPECT_FALSE(result->text.has_value());
            EXPECT_TRUE(result->keyFileRefused);
            EXPECT_EQ(result->error, "the key file " + f.KeyPath() + " belongs to another user");
        }
    }
    EXPECT_EQ(LookAt(f.KeyPath()), before);
}
