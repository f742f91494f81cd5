// SPDX-License-Identifier: GPL-3.0-or-later
// RunUpdate driven directly, without the window or a controller: scripted sessions behind the
// run's view of a server, and the program's clock only counted, so that the fixed pauses and the
// waits before a new login cost no real time.
#include "AppFixture.h"
#include "RecordingView.h"
#include "base/SessionPort.h"
#include "run/ChangeStore.h"
#include "run/Pacer.h"
#include "run/Reconnection.h"
#include "run/UpdateRun.h"
#include "settings/ExclusionRules.h"
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

namespace {

// What the scripted server holds, whichever session wrote it, and what was done to it.
struct ScriptedDisk {
    std::map<QString, QByteArray> files;
    QStringList log; // "session verb path"
};

// One session of a scripted server: uploads settle as soon as they begin (their bytes are
// read whole), and the script says which upload ends the session's connection and what a new
// login gets.
class ScriptedSession : public SessionPort {
public:
    ScriptedSession(ScriptedDisk& disk, QString name) : disk_(disk), name_(std::move(name)) {}

    int dieAtUpload = 0;                // the upload (1, 2, ...) during which the connection ends
    std::vector<Outcome<>> loginsAgain; // what each TakeUpAgain gives, in order; then refused
    int uploads = 0;
    int loginAttempts = 0;

    // The site's directory is noted as entered; each directory as asked for, and all made.
    QStringList EnsureDirectories(const QString& siteDirectory, const QStringList& paths) override
    {
        if (!siteDirectory.isEmpty())
            (void)Note("ENTER", siteDirectory);
        QStringList made;
        for (const QString& path : paths)
            if (Note("MKD", path))
                made << path;
        return made;
    }
    // With placeAt the file is renamed there as soon as it is stored, as a session that
    // renames on its own does.
    Outcome<int> BeginUpload(const QString& localPath, const QString& remotePath,
                             std::shared_ptr<QFile> opened, const QString& placeAt) override
    {
        if (!connected_)
            return Failure{"not connected", FailureKind::SessionLost};
        ++uploads;
        ++serial_;
        QByteArray bytes;
        if (opened) {
            opened->seek(0);
            bytes = opened->readAll();
        } else {
            bytes = ReadFile(localPath);
        }
        (void)Note("STOR", remotePath);
        if (uploads == dieAtUpload) {
            connected_ = false;
            outcome_ = Failure{"The control connection closed", FailureKind::SessionLost};
        } else {
            disk_.files[remotePath] = bytes;
            outcome_ = {};
            placed_ = placeAt.isEmpty() ? Outcome<>() : Rename(remotePath, placeAt);
        }
        return serial_;
    }
    bool UploadSettled(int) override { return true; }
    Outcome<> UploadOutcome(int upload) override
    {
        EXPECT_EQ(upload, serial_) << "only the upload begun last is asked for";
        return outcome_;
    }
    Outcome<> PlaceOutcome(int) override { return std::exchange(placed_, Outcome<>()); }
    Outcome<> Rename(const QString& from, const QString& to) override
    {
        if (!connected_)
            return Failure{"not connected", FailureKind::SessionLost};
        const auto found = disk_.files.find(from);
        if (found == disk_.files.end())
            return Failure{"550 No such file", FailureKind::Refused};
        disk_.files[to] = found->second;
        disk_.files.erase(from);
        return Note("RENAME", to);
    }
    Outcome<> DeleteFile(const QString& path) override
    {
        disk_.files.erase(path);
        return Note("DELE", path);
    }
    Outcome<> RemoveDirectory(const QString& path) override { return Note("RMD", path); }
    std::optional<qint64> UploadedBytes(int) const override { return std::nullopt; }
    void SetUploadProgress(std::function<void()>) override {}
    bool IsConnected() const override { return connected_; }
    Outcome<> TakeUpAgain(int) override
    {
        ++loginAttempts;
        Outcome<> result = Failure{"530 Login incorrect.", FailureKind::LoginDenied};
        if (!loginsAgain.empty()) {
            result = loginsAgain.front();
            loginsAgain.erase(loginsAgain.begin());
        }
        connected_ = result.Ok();
        return result;
    }
    void Close() override { connected_ = false; }

private:
    Outcome<> Note(const char* verb, const QString& path)
    {
        if (!connected_)
            return Failure{"not connected", FailureKind::SessionLost};
        disk_.log << name_ + " " + verb + " " + path;
        return {};
    }

    ScriptedDisk& disk_;
    QString name_;
    bool connected_ = true;
    int serial_ = 0;
    Outcome<> outcome_;
    Outcome<> placed_;
};

// A site of count files under /www on the scripted server, and the program on the counted
// clock: every pause is noted and lasts nothing.
struct ScriptedRun : AppFixture {
    RecordingView view;
    ScriptedDisk disk;
    std::vector<double> pauses;
    QStringList rels;

    ScriptedRun(int count, const QByteArray& run)
    {
        WriteFile(Path("template.html"), "<html><body>\r\n<!--changes-->\r\n</body></html>\r\n");
        for (int i = 0; i < count; ++i) {
            const QString rel = QStringLiteral("d%1/f%2.html").arg(i % 3).arg(i);
            WriteFile(Path("site/" + rel), RandomBytes(500 + i * 97, quint32(i + 1)));
            rels << rel;
        }
        WriteFile(Path("site/news/today.html"), "<html>today</html>\n");
        WriteSettings("[options]\r\nFTPHost=scripted.test\r\nUserName=ann\r\nDataPad=" +
                      Path("site").toUtf8() + "/\r\nWWWDir=/www\r\nDirUp=CDUP\r\nWhatsNew=/news/" +
                      "\r\nlocalwhatsnew=" + Path("template.html").toUtf8() +
                      "\r\n[run]\r\nRemoteRoot=/www\r\n" + run);
        app->SetView(&view);
        app->IniFileName = app->paths.baseName + ".ini";
        LoadSettings(*app, dialogs);
        app->extensions = LoadExtensionSettings(app->SettingsFilePath());
        app->StartDir = app->settings.DataPad.value_or(QString());
        clock.scale = 0;
        clock.observer = [this](double seconds) { pauses.push_back(seconds); };
    }

    UpdateRunResult Run(SessionPort& first, std::vector<SessionPort*> more = {})
    {
        ChangeStore store(app->paths.StorePath());
        EXPECT_TRUE(store.CreateAndOpen(dialogs));
        const QStringList none;
        QStringList changed;
        // Without a window: the run's lines go to the program's view, as the controller's do.
        return RunUpdate(Log(), {none, none, changed}, RunSiteOfApp(), app->activityLog, clock,
                         store, first, std::nullopt, std::move(more));
    }

    void ExpectSiteOnServer() const
    {
        for (const QString& rel : rels) {
            const auto found = disk.files.find("/www/" + rel);
            ASSERT_NE(found, disk.files.end()) << rel.toStdString();
            EXPECT_EQ(found->second, ReadFile(Path("site/" + rel))) << rel.toStdString();
        }
    }

    // The sessions that stored a file of the site (under its name or a temporary one).
    std::map<QString, int> UploadsBySession() const
    {
        std::map<QString, int> by;
        for (const QString& line : disk.log)
            if (line.section(' ', 1, 1) == "STOR" && !line.contains("whatsnew"))
                ++by[line.section(' ', 0, 0)];
        return by;
    }
};

} // namespace

// Fixed pacing is one session and its pauses: 2 seconds after each upload and 3 at the end, on
// the program's clock, which here only counts them.
TEST(ScriptedRun, FixedPacingPausesAfterEachUploadAndAtTheEndOnTheProgramsClock)
{
    ScriptedRun f(4, "Pacing=fixed\r\n");
    ScriptedSession only(f.disk, "s1");
    QElapsedTimer clock;
    clock.start();
    const UpdateRunResult r = f.Run(only);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(r.AllConfirmed()) << f.view.lines.join("\n").toStdString();
    f.ExpectSiteOnServer();
    // Four files, the news page and the what's-new page: each paused after; then the end.
    std::vector<double> expected(6, Pacer::kAfterUploadSeconds);
    expected.push_back(Pacer::kAtEndSeconds);
    EXPECT_EQ(f.pauses, expected);
    EXPECT_TRUE(f.disk.log.contains("s1 ENTER /www"));
}

// A session whose connection ends under a file hands that file back at once: it goes on
// another session, the dead one takes nothing more, and every file arrives.
TEST(ScriptedRun, AFileWhoseSessionDiesGoesOnAnotherSessionAtOnce)
{
    ScriptedRun f(12, "Pacing=confirmed\r\nConnections=3\r\n");
    ScriptedSession s1(f.disk, "s1"), s2(f.disk, "s2"), s3(f.disk, "s3");
    s2.dieAtUpload = 1;
    const UpdateRunResult r = f.Run(s1, {&s2, &s3});
    EXPECT_FALSE(r.connectionLost);
    EXPECT_TRUE(r.AllConfirmed()) << f.view.lines.join("\n").toStdString();
    EXPECT_EQ(r.files.size(), 13u); // the lost file counts once
    f.ExpectSiteOnServer();
    EXPECT_EQ(s2.uploads, 1);
    const auto by = f.UploadsBySession();
    EXPECT_GE(by.at("s1"), 3);
    EXPECT_GE(by.at("s3"), 3);
    // The file s2 lost went again before the files after it in the plan were all handed out.
    const QString lost = f.disk.log.filter("s2 STOR ").value(0).section(' ', 2);
    ASSERT_FALSE(lost.isEmpty());
    const qsizetype again = f.disk.log.lastIndexOf(
        QRegularExpression("^s[13] STOR " + QRegularExpression::escape(lost) + "$"));
    ASSERT_GE(again, 0) << f.disk.log.join("\n").toStdString();
    EXPECT_LT(again, f.disk.log.size() - 4) << f.disk.log.join("\n").toStdString();
}

// Every session dies and the server refuses the new login: the run ends at once with the
// server's words and every file not sent named, after one wait on the clock, not three.
TEST(ScriptedRun, WhenEverySessionIsGoneAndTheLoginIsRefusedTheRunEndsNamingEveryFile)
{
    ScriptedRun f(6, "Pacing=confirmed\r\nConnections=2\r\n");
    ScriptedSession s1(f.disk, "s1"), s2(f.disk, "s2");
    s1.dieAtUpload = 1;
    s2.dieAtUpload = 1;
    const UpdateRunResult r = f.Run(s1, {&s2});
    EXPECT_TRUE(r.connectionLost);
    EXPECT_EQ(r.loginRefused, "530 Login incorrect.");
    EXPECT_TRUE(r.Uploaded().isEmpty());
    EXPECT_EQ(r.Failed().size(), 7); // six files and news/today.html
    EXPECT_TRUE(f.view.lines.contains("FTP login failed: 530 Login incorrect."))
        << f.view.lines.join("\n").toStdString();
    EXPECT_TRUE(f.view.lines.contains("FTP connection lost: the remaining files are not uploaded"));
    EXPECT_EQ(f.pauses, std::vector<double>{BackOffSeconds(1)});
}

// Safe replacement is a step around each upload: each file goes to a temporary name and is
// renamed on the session that sent it, on every session.
TEST(ScriptedRun, SafeReplacementRenamesOnTheSessionThatSentEachFile)
{
    ScriptedRun f(9, "Pacing=confirmed\r\nConnections=3\r\nReplace=safe\r\n");
    ScriptedSession s1(f.disk, "s1"), s2(f.disk, "s2"), s3(f.disk, "s3");
    const UpdateRunResult r = f.Run(s1, {&s2, &s3});
    EXPECT_TRUE(r.AllConfirmed()) << f.view.lines.join("\n").toStdString();
    f.ExpectSiteOnServer();
    for (const auto& [path, bytes] : f.disk.files)
        EXPECT_FALSE(path.contains(".tolvane-")) << path.toStdString();
    for (const QString& rel : f.rels) {
        const QStringList renames = f.disk.log.filter(" RENAME /www/" + rel);
        ASSERT_EQ(renames.size(), 1) << rel.toStdString();
        const QString session = renames.first().section(' ', 0, 0);
        const QStringList stored = f.disk.log.filter(QRegularExpression(
            "^" + session + " STOR /www/" + QRegularExpression::escape(rel.section('/', 0, 0)) +
            "/\\." + QRegularExpression::escape(rel.section('/', 1)) + "\\.tolvane-"));
        EXPECT_EQ(stored.size(), 1) << rel.toStdString() << "\n"
                                    << f.disk.log.join("\n").toStdString();
    }
    EXPECT_EQ(f.UploadsBySession().size(), 3u);
}

// A session that dies while others carry the run, after the server confirmed a file of it,
// logs in again at once, without the pause a run with no session left takes, and takes files
// again; one the server then turns away is named with its number and takes no part in the
// rest, while the others finish the site. One that never had a file confirmed is not taken up
// again: the server does not carry that many sessions.
TEST(ScriptedRun, ADeadSessionLogsInAgainWhileTheOthersGoOn)
{
    struct Case {
        const char* name;
        int dieAtUpload;
        std::vector<Outcome<>> logins;
        int loginAttempts;
        bool takesFilesAgain;
    };
    const std::vector<Case> cases{
        {"login again accepted", 2, {Outcome<>()}, 1, true},
        {"login again refused",
         2,
         {Failure{"530 Login incorrect.", FailureKind::LoginDenied}},
         1,
         false},
        {"no file confirmed yet", 1, {Outcome<>()}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRun f(12, "Pacing=confirmed\r\nConnections=3\r\n");
        ScriptedSession s1(f.disk, "s1"), s2(f.disk, "s2"), s3(f.disk, "s3");
        s2.dieAtUpload = c.dieAtUpload;
        s2.loginsAgain = c.logins;
        const UpdateRunResult r = f.Run(s1, {&s2, &s3});
        const std::string lines = f.view.lines.join("\n").toStdString();
        EXPECT_TRUE(r.AllConfirmed()) << lines;
        EXPECT_TRUE(r.loginRefused.isEmpty());
        f.ExpectSiteOnServer();
        EXPECT_EQ(f.view.lines.contains(LoggingInAgainLine(1)), c.loginAttempts > 0) << lines;
        EXPECT_TRUE(f.pauses.empty());
        EXPECT_EQ(s2.loginAttempts, c.loginAttempts); // never again after a refusal
        if (c.takesFilesAgain)
            EXPECT_GE(s2.uploads, c.dieAtUpload + 2) << lines;
        else
            EXPECT_EQ(s2.uploads, c.dieAtUpload) << lines;
        EXPECT_EQ(
            f.view.lines.contains("FTP login failed for session 2 of 3: 530 Login incorrect."),
            c.loginAttempts > 0 && !c.takesFilesAgain)
            << lines;
    }
}

namespace {

// Every value a run could write into the settings, as text, so that two of them compare whole.
QStringList Snapshot(const Settings& s)
{
    QStringList out;
    for (const SettingMember m :
         {&Settings::FTPHost, &Settings::UserName, &Settings::PassWord, &Settings::DataPad,
          &Settings::WWWDir, &Settings::DirUp, &Settings::WhatsNew, &Settings::localwhatsnew})
        out << ((s.*m) ? "=" + *(s.*m) : QStringLiteral("unset"));
    out << QString::number(s.DataPadAtHome) << QString::number(s.localwhatsnewAtHome)
        << (s.unreadablePassword ? s.unreadablePassword->stored : QStringLiteral("readable"))
        << s.protectedAsRead.value_or(QStringLiteral("none"));
    return out;
}

} // namespace

// The run works with DataPad and WhatsNew ending in "/", but leaves the settings it was given,
// and the settings file, exactly as they were: it only tells its observer which forms it uses,
// for the holder of the settings to keep.
TEST(ScriptedRun, ARunLeavesTheSettingsAndTheirFileAsTheyWere)
{
    const struct {
        const char* name;
        bool slashes; // DataPad and WhatsNew end in "/" already
    } cases[] = {{"without-slashes", false}, {"with-slashes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRun f(2, "Pacing=confirmed\r\n");
        const QString site = f.Path("site");
        if (!c.slashes) {
            QByteArray text = f.ReadSettings();
            text.replace("DataPad=" + site.toUtf8() + "/\r\n", "DataPad=" + site.toUtf8() + "\r\n");
            text.replace("WhatsNew=/news/\r\n", "WhatsNew=/news\r\n");
            f.WriteSettings(text);
            f.app->settings = Settings{};
            LoadSettings(*f.app, f.dialogs);
        }
        const QByteArray fileBefore = f.ReadSettings();
        const QStringList before = Snapshot(f.app->settings);
        ASSERT_EQ(f.app->settings.DataPad, c.slashes ? site + "/" : site);

        ScriptedSession only(f.disk, "s1");
        const UpdateRunResult r = f.Run(only);
        EXPECT_TRUE(r.AllConfirmed()) << f.view.lines.join("\n").toStdString();
        EXPECT_EQ(r.page, UpdateRunResult::Page::Published);
        EXPECT_TRUE(f.disk.files.count("/www/news/whatsnew.html"));
        EXPECT_TRUE(f.disk.files.count("/www/d0/f0.html"));

        EXPECT_EQ(Snapshot(f.app->settings), before);
        EXPECT_EQ(f.ReadSettings(), fileBefore);
        using Form = std::pair<SettingMember, QString>;
        const std::vector<Form> told{{&Settings::DataPad, site + "/"},
                                     {&Settings::WhatsNew, QStringLiteral("/news/")}};
        EXPECT_EQ(f.Log().forms, c.slashes ? std::vector<Form>{} : told);
    }
}
