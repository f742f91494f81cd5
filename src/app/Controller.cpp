// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controller.h"

#include "app/AskSettings.h"
#include "app/FtpSessionOptionsOf.h"
#include "app/ProgramEnd.h"
#include "base/Dialogs.h"
#include "ftp/FtpClient.h"
#include "settings/FtpHost.h"
#include "run/PathMapping.h"
#include "run/RemotePlaces.h"
#include "run/ChangeStore.h"
#include "settings/AppContext.h"
#include "settings/ExclusionRules.h"
#include "settings/ExtensionSettings.h"
#include "settings/HomePath.h"
#include "settings/Profile.h"
#include "settings/Settings.h"
#include "ftp/FtpSession.h"
#include "sftp/SftpSession.h"

#include <QFileInfo>
#include <QScopedValueRollback>
#include <utility>

Controller::Controller(AppContext& app, Dialogs& dialogs, PauseClock& clock, ProgramEnd& end)
    : app_(app), dialogs_(dialogs), clock_(clock), end_(end)
{}

Controller::~Controller() = default;

void Controller::Start(bool welcomeWhenNew)
{
    app_.IniFileName = app_.paths.baseName + ".ini";
    firstStart_ = !QFileInfo::exists(app_.SettingsFilePath());
    if (!(firstStart_ && welcomeWhenNew))
        LoadSettings(app_, dialogs_);
    app_.extensions = LoadExtensionSettings(app_.SettingsFilePath(), qEnvironmentVariable("HOME"));
    ExcludedExtensions = LoadExtensions(app_.SettingsFilePath());
    ForgottenFiles = LoadForgetList(app_.SettingsFilePath());
    app_.StartDir = app_.settings.DataPad.value_or(QString());
    SetButtons("10001");
}

void Controller::Press(int command, const RunOptions& options)
{
    if (command < 0 || command >= int(running_.size()) || running_[command])
        return;
    QScopedValueRollback<bool> running(running_[command], true);
    switch (command) {
    case CheckSource:
        OpenStore();
        break;
    case ConnectOrDisconnect:
        connected_ ? Disconnect() : Connect();
        break;
    case SendFiles:
        Send(options);
        break;
    case Options:
        AskSettings(app_, dialogs_);
        break;
    case Exit:
        SaveAndEnd();
        break;
    default:
        break;
    }
}

void Controller::SetButtons(const QString& mask)
{
    mask_ = mask;
    if (face_)
        face_->SetButtons(mask);
}

void Controller::RunLine(const QString& line)
{
    app_.LogLine(line);
}

// The program keeps the form the run works with from then on, so that Options shows it and
// Exit saves it, also when the window is closed in the middle of the run.
void Controller::RunUsesForm(SettingMember setting, const QString& form)
{
    app_.settings.*setting = form;
}

void Controller::RunFailure(const QString& line)
{
    app_.LogFailure(line);
}

void Controller::RunProgressed(const RunProgress& progress)
{
    app_.ShowProgress(progress);
}

void Controller::RunProgressEnded()
{
    app_.EndProgress();
}

void Controller::RunBusy(bool busy)
{
    if (busy)
        app_.ShowBusyPointer();
    else
        app_.ShowDefaultPointer();
}

void Controller::Repaint()
{
    if (face_)
        face_->Repaint();
}

void Controller::OpenStore()
{
    if (!store)
        store = std::make_unique<ChangeStore>(app_.paths.StorePath());
    if (!store->CreateAndOpen(dialogs_))
        return;
    SetButtons("01011");
    app_.LogLine("DataSource connected");
}

void Controller::Connect()
{
    // A value that is not understood never turns into a default unseen: the user is told,
    // and nothing connects until the file says what it means.
    if (!app_.extensions.problems.isEmpty()) {
        dialogs_.Message(AppContext::ProgramTitle, SettingsNotUnderstood());
        return;
    }
    if (!PasswordUsableForLogin(app_, dialogs_))
        return;
    // Connect stays closed while the login waits, so that a second click cannot start a
    // second login; the mask comes back as it was when the login fails.
    const QString maskBefore = mask_;
    QString waiting = maskBefore;
    if (waiting.size() > ConnectOrDisconnect)
        waiting[ConnectOrDisconnect] = '0';
    SetButtons(waiting);
    const bool loggedIn = app_.extensions.connection.protocol == ConnectionSettings::Protocol::Sftp
                              ? ConnectSftp()
                              : ConnectFtp();
    if (!loggedIn) {
        // The state stays as it was; the list says why, so the next try can be a better one.
        SetButtons(maskBefore);
        return;
    }
    Connected();
}

void Controller::Connected()
{
    connected_ = true;
    if (face_)
        face_->ShowConnected(true);
    SetButtons("01100");
    app_.LogLine("FTP connected: " + app_.settings.FTPHost.value_or(QString()));
}

bool Controller::ConnectFtp()
{
    if (!ftp)
        ftp = std::make_unique<FtpClient>();
    // A certificate nobody vouches for ends the handshake before the user name is sent; once
    // the user trusts it, the login starts again with it pinned.
    if (LogIn() || (OfferToTrust() && LogIn()))
        return true;
    app_.LogFailure("FTP login failed: " + ftp->LoginFailure());
    return false;
}

bool Controller::LogIn()
{
    const Settings& s = app_.settings;
    // Taken afresh at every login: a certificate trusted meanwhile is pinned in them.
    ftp->SetOptions(FtpSessionOptionsOf(app_.extensions, app_.dataRate,
                                        [this](const QString& text) { app_.LogToFile(text); }));
    if (const int sessions = app_.extensions.run.Sessions(); sessions > 1)
        return LogInSessions(sessions);
    app_.ShowBusyPointer();
    const bool loggedIn =
        ftp->FtpLogin(s.FTPHost.value_or(QString()), s.UserName.value_or(QString()),
                      s.PassWord.value_or(QString()), 15);
    app_.ShowDefaultPointer();
    return loggedIn;
}

bool Controller::OfferToTrust()
{
    const QSslCertificate certificate = ftp->UntrustedCertificate();
    if (!face_ || certificate.isNull() || !app_.extensions.connection.trustedCertificate.isEmpty())
        return false;
    if (!face_->TrustCertificate(DescribeCertificate(certificate), ftp->TlsErrors()))
        return false;
    const QString pin = TrustedCertificateValue(certificate);
    if (!Profile::WritePrivateProfileString("connection", "TrustedCertificate", pin,
                                            app_.SettingsFilePath())) {
        dialogs_.Message(AppContext::ProgramTitle,
                         "The certificate cannot be trusted: " + app_.SettingsFilePath() +
                             " cannot be written");
        return false;
    }
    app_.extensions = LoadExtensionSettings(app_.SettingsFilePath(), qEnvironmentVariable("HOME"));
    app_.LogLine("Certificate trusted: " + pin);
    return app_.extensions.connection.trustedCertificate == NormalizeFingerprint(pin);
}

bool Controller::ConnectSftp()
{
    const Settings& s = app_.settings;
    const ConnectionSettings& c = app_.extensions.connection;
    SftpClient::Login login =
        SftpLoginFor(s.FTPHost.value_or(QString()), s.UserName.value_or(QString()),
                     s.PassWord.value_or(QString()), c.keyFile, c.hostKey);
    sftp = std::make_unique<SftpSession>(login);
    app_.ShowBusyPointer();
    Outcome<> loggedIn = sftp->LogIn();
    // A key file locked with a passphrase: asked for (never kept), then tried once more.
    if (!loggedIn && !c.keyFile.isEmpty() && loggedIn.Kind() == FailureKind::PassphraseNeeded) {
        app_.ShowDefaultPointer();
        login.passphrase = dialogs_.Input(app_.paths.baseName,
                                          "Passphrase of the key file " + c.keyFile, {}, true);
        if (!login.passphrase.isEmpty()) {
            app_.ShowBusyPointer();
            sftp = std::make_unique<SftpSession>(login);
            loggedIn = sftp->LogIn();
        }
    }
    // An unknown host key, once the user trusts it, is pinned and the login made again.
    if (!loggedIn && loggedIn.Kind() == FailureKind::HostKeyUnknown &&
        OfferToTrustHostKey(loggedIn.Reason(), sftp->Client().ServerFingerprint())) {
        login.hostKeyPin = app_.extensions.connection.hostKey;
        app_.ShowBusyPointer();
        sftp = std::make_unique<SftpSession>(login);
        loggedIn = sftp->LogIn();
    }
    lastLoginFailure_.clear();
    moreSftpSessions.clear();
    if (!loggedIn) {
        app_.ShowDefaultPointer();
        app_.LogFailure("FTP login failed: " + loggedIn.Reason());
        lastLoginFailure_ = loggedIn.Reason();
        sftp.reset();
        return false;
    }
    sftp->Client().SetRateLimit(&app_.dataRate, app_.extensions.run.maxRateBytesPerSecond);
    // The other sessions log in as the first did, key passphrase and pinned key included;
    // one that fails leaves the run to the sessions it has.
    const int sessions = app_.extensions.run.Sessions();
    for (int i = 1; i < sessions; ++i) {
        auto session = std::make_unique<SftpSession>(login);
        session->Client().SetRateLimit(&app_.dataRate, app_.extensions.run.maxRateBytesPerSecond);
        if (const Outcome<> more = session->LogIn(); !more) {
            app_.LogLine(
                QStringLiteral("FTP login failed for session %1 of %2: ").arg(i + 1).arg(sessions) +
                more.Reason());
            continue;
        }
        moreSftpSessions.push_back(std::move(session));
    }
    app_.ShowDefaultPointer();
    return true;
}

bool Controller::OfferToTrustHostKey(const QString& failure, const QString& fingerprint)
{
    if (!face_ || fingerprint.isEmpty() || !app_.extensions.connection.hostKey.isEmpty())
        return false;
    app_.ShowDefaultPointer();
    if (!face_->TrustHostKey(app_.settings.FTPHost.value_or(QString()), failure, fingerprint))
        return false;
    if (!Profile::WritePrivateProfileString("connection", "HostKey", fingerprint,
                                            app_.SettingsFilePath())) {
        dialogs_.Message(AppContext::ProgramTitle,
                         "The host key cannot be trusted: " + app_.SettingsFilePath() +
                             " cannot be written");
        return false;
    }
    app_.extensions = LoadExtensionSettings(app_.SettingsFilePath(), qEnvironmentVariable("HOME"));
    app_.LogLine("Host key trusted: " + fingerprint);
    return app_.extensions.connection.hostKey == fingerprint;
}

QString Controller::LoginFailure() const
{
    if (app_.extensions.connection.protocol == ConnectionSettings::Protocol::Sftp)
        return lastLoginFailure_;
    return ftp ? ftp->LoginFailure() : QString();
}

bool Controller::HasSession() const
{
    return sftp || ftp;
}

SessionPort* Controller::Server()
{
    if (sftp)
        return sftp.get();
    if (!ftp)
        return nullptr;
    if (!ftpSession_ || &ftpSession_->Client() != ftp.get())
        ftpSession_ = std::make_unique<FtpSession>(*ftp, app_.extensions.run.pacing ==
                                                             RunSettings::Pacing::Fixed);
    return ftpSession_.get();
}

bool Controller::LogInSessions(int sessions)
{
    const Settings& s = app_.settings;
    app_.ShowBusyPointer();
    moreSessions.clear();
    std::vector<FtpClient*> all{ftp.get()};
    for (int i = 1; i < sessions; ++i) {
        moreSessions.push_back(std::make_unique<FtpClient>(ftp->Options()));
        all.push_back(moreSessions.back().get());
    }
    // Every exchange goes on while any one of them is waited for.
    for (FtpClient* client : all)
        client->BeginLogin(s.FTPHost.value_or(QString()), s.UserName.value_or(QString()),
                           s.PassWord.value_or(QString()), 15);
    const bool first = ftp->AwaitLogin();
    for (size_t i = 0; i < moreSessions.size(); ++i) {
        FtpClient& client = *moreSessions[i];
        if (!first) {
            client.CloseSession();
        } else if (!client.AwaitLogin()) {
            // The run goes on with the sessions it has.
            app_.LogLine(
                QStringLiteral("FTP login failed for session %1 of %2: ").arg(i + 2).arg(sessions) +
                client.LoginFailure());
        }
    }
    if (!first)
        moreSessions.clear();
    app_.ShowDefaultPointer();
    return first;
}

void Controller::Disconnect()
{
    app_.ShowBusyPointer();
    // At once, whatever transfer waits for its reply: that transfer fails and the update
    // run, which waits for it, goes on to notice the cancel.
    if (sftp) {
        for (auto& session : moreSftpSessions)
            session->Close();
        sftp->Close();
    } else if (ftp) {
        // Every session at once: none waits for its transfer, so none keeps the others going.
        // The others are kept until the next Connect: a run may be waiting on them.
        for (auto& session : moreSessions)
            session->Quit();
        ftp->Quit();
    }
    connected_ = false;
    if (face_)
        face_->ShowConnected(false);
    app_.ShowDefaultPointer();
    SetButtons("10011");
    app_.LogLine("FTP disconnected");
    CancelRequested = true;
}

QString Controller::SettingsNotUnderstood() const
{
    return "Not connecting: " + app_.SettingsFilePath() +
           " holds settings that are not understood: " + app_.extensions.problems.join("; ");
}

void Controller::Send(const RunOptions& options)
{
    CancelRequested = false;
    // SendFiles is open only once the store is open and the client logged in.
    if (!store || !HasSession())
        return;
    // FTP's clients are seen by the run through sessions made for this run; SFTP's sessions
    // are the run's sessions themselves.
    const bool fixed = app_.extensions.run.pacing == RunSettings::Pacing::Fixed;
    std::vector<std::unique_ptr<FtpSession>> ftpSessions;
    SessionPort* first = sftp.get();
    std::vector<SessionPort*> others;
    if (sftp) {
        for (auto& session : moreSftpSessions)
            if (session->IsConnected())
                others.push_back(session.get());
    } else {
        ftpSessions.push_back(std::make_unique<FtpSession>(*ftp, fixed));
        first = ftpSessions.back().get();
        for (auto& session : moreSessions)
            if (session->LoggedIn() && session->ControlConnectionOpen()) {
                ftpSessions.push_back(std::make_unique<FtpSession>(*session, fixed));
                others.push_back(ftpSessions.back().get());
            }
    }
    // Only a run that sends the whole site, or sends to where the store's files already are,
    // leaves the store in step with the destination: a run without --all to a new place
    // leaves the unchanged files behind, and the window asks again next time.
    const bool inStep = MovedFrom().isEmpty() || options.sendAll;
    lastRun = RunUpdate(*this, {ExcludedExtensions, ForgottenFiles, ChangedFiles}, Site(),
                        app_.activityLog, clock_, *store, *first,
                        std::exchange(preparedRun, std::nullopt), std::move(others), options);
    if (!lastRun.started)
        dialogs_.Message(AppContext::ProgramTitle, lastRun.started.Reason());
    else if (inStep && !lastRun.cancelled && !lastRun.connectionLost &&
             (lastRun.UploadCount() > 0 || lastRun.FailureCount() == 0))
        // A run whose every upload failed put nothing at the new place: the store keeps
        // the place its files are at, and a later move asks only about a place with files.
        KeepDestination();
}

void Controller::KeepDestination()
{
    if (!store || !store->IsOpen())
        return;
    if (const Outcome<> kept = store->SetPublishedTo(Destination()); !kept)
        app_.LogLine("Cannot record in the store " + store->StorePath() +
                     " where the site was published: " + kept.Reason());
}

RunSite Controller::Site() const
{
    return {app_.settings, app_.extensions.run, app_.StartDir, app_.paths.tempDir};
}

QString Controller::Destination() const
{
    const RunSettings& run = app_.extensions.run;
    const QString root =
        run.remoteRootSet ? run.remoteRoot : PathMapping::RemotePath(app_.StartDir);
    // The server part is the one each upload's row keeps, so that both name a server alike.
    return UploadDestination(app_.settings.UserName.value_or(QString()),
                             app_.settings.FTPHost.value_or(QString())) +
           ' ' + root;
}

QString Controller::MovedFrom() const
{
    if (!store || !store->IsOpen())
        return {};
    const Outcome<QString> before = store->PublishedTo();
    if (!before || before->isEmpty() || *before == Destination())
        return {};
    return *before;
}

void Controller::SaveAndEnd(int status)
{
    Settings& s = app_.settings;
    if (s.WhatsNew && s.WWWDir && !s.WWWDir->isEmpty() && s.WhatsNew->startsWith(*s.WWWDir))
        s.WhatsNew = s.WhatsNew->mid(s.WWWDir->size());
    SaveSettings(app_, dialogs_);
    EndAtOnce(status);
}

void Controller::EndAtOnce(int status)
{
    end_.Now(*this, status);
}
