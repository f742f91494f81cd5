// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/RunOptions.h"
#include "ftp/CertificateText.h"
#include "run/RunObserver.h"
#include "run/RunSite.h"
#include "run/UpdateRun.h"

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class AppContext;
class ChangeStore;
class Dialogs;
class PauseClock;
class FtpClient;
class SftpSession;
class FtpSession;
class SessionPort;
class ProgramEnd;

// What a face (the window, or the terminal) shows of the controller: which commands are open
// and the caption of the second one. Activity lines, the pointer and progress reach the face
// through the ActivityView it gives the AppContext; messages and prompts through Dialogs.
class CommandFace {
public:
    virtual ~CommandFace() = default;
    // Character i of the five-character mask opens ("1") or closes ("0") command i.
    virtual void SetButtons(const QString& mask) = 0;
    // The second command reads "&Disconnect" while logged in, "&Connect" otherwise.
    virtual void ShowConnected(bool connected) = 0;
    // A chance for the face to redraw itself in the middle of a run.
    virtual void Repaint() {}
    // The server's certificate is not trusted (no authority vouches for it, or it names
    // another host) and no certificate is pinned yet: true when the user trusts exactly this
    // one. A face that cannot ask says no, and the login fails as before.
    virtual bool TrustCertificate(const CertificateDescription&, const QString& /*problems*/)
    {
        return false;
    }
    // The SSH server's host key is neither in known_hosts nor pinned: true when the user
    // trusts exactly this key (its fingerprint as `ssh-keygen -lf` prints it). A face that
    // cannot ask says no. A key that differs from the one on record is never offered.
    virtual bool TrustHostKey(const QString& /*host*/, const QString& /*why*/,
                              const QString& /*fingerprint*/)
    {
        return false;
    }
};

// The five commands and the rules between them: CheckSource, Connect/Disconnect, SendFiles,
// Options and Exit, ordered by the button masks alone. It holds the store, the FTP client, the
// exclusion lists and what the latest run achieved, and knows no widget.
class Controller : public RunObserver {
public:
    enum Command { CheckSource = 0, ConnectOrDisconnect = 1, SendFiles = 2, Options = 3, Exit = 4 };

    // The face's pieces: dialogs, for its messages and prompts; clock, for the pauses of its
    // runs; end, for how Exit ends the program.
    Controller(AppContext& app, Dialogs& dialogs, PauseClock& clock, ProgramEnd& end);
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    AppContext& App() { return app_; }
    Dialogs& UserDialogs() { return dialogs_; }
    // What a run or a plan reads of the program's settings, as they are now.
    RunSite Site() const;
    void SetFace(CommandFace* face) { face_ = face; }

    // Reads the settings and the exclusion lists, takes StartDir and opens the first command.
    // With welcomeWhenNew, a start without any settings file shows none of the messages of
    // the missing keys: the window sets the site up in its dialog instead.
    void Start(bool welcomeWhenNew = false);
    // The latest Start found no settings file at all.
    bool FirstStart() const { return firstStart_; }
    // Runs one command. Exit saves the settings and ends the program at once. options are
    // SendFiles' own and go with that one run.
    void Press(int command, const RunOptions& options = {});
    // The commands by name, for a face without buttons (the terminal): each runs as its
    // button would, and the two halves of Connect/Disconnect only when they apply.
    void OpenChangeStore() { Press(CheckSource); }
    void ConnectToServer()
    {
        if (!connected_)
            Press(ConnectOrDisconnect);
    }
    void SendChangedFiles(const RunOptions& options = {}) { Press(SendFiles, options); }
    void DisconnectFromServer()
    {
        if (connected_)
            Press(ConnectOrDisconnect);
    }
    // What the Exit command does; the window calls it when it is closed any other way too,
    // and a publish without a window when it is done, with its status.
    void SaveAndEnd(int status = 0);
    // Ends the program at once with status, the settings left as they are in the file.
    void EndAtOnce(int status);

    bool IsConnected() const { return connected_; }
    // Why the latest login failed, in words for the user; empty after a successful one.
    QString LoginFailure() const;
    // The mask applied last; a login under way closes the second command on top of it.
    QString Mask() const { return mask_; }
    // Where SendFiles puts the site: the user at the server, and the server directory the
    // site's folder maps to, e.g. "ann@ftp.example.org:21 public_html".
    QString Destination() const;
    // The destination of the last run the store remembers, when the site goes elsewhere now
    // (RemoteRoot, the server or the user changed): the store's "unchanged" then says nothing
    // about the new place. Empty while the store remembers none, or the same one.
    QString MovedFrom() const;
    // The store takes the present destination as its own: the user has said the files at the
    // old place need not follow.
    void KeepDestination();

    // The message Connect shows instead of connecting while an extension setting is not understood.
    QString SettingsNotUnderstood() const;

    // RunObserver: the run reaches either face through here; under way, only Disconnect is
    // open. Lines, progress and the pointer go to the face the program's context shows.
    void RunStarted() override { SetButtons("01000"); }
    void SetButtons(const QString& mask);
    bool IsCancelRequested() const override { return CancelRequested || StopRequested; }
    bool IsStopRequested() const override { return StopRequested; }
    void Repaint() override;
    void RunLine(const QString& line) override;
    void RunFailure(const QString& line) override;
    void RunProgressed(const RunProgress& progress) override;
    void RunProgressEnded() override;
    void RunBusy(bool busy) override;
    void RunUsesForm(SettingMember setting, const QString& form) override;

    bool CancelRequested = false;
    // Set once by a signal to --watch: the run under way ends after the file under way.
    bool StopRequested = false;

    // The exclusion lists, read once at start-up, and the run's what's-new entries.
    QStringList ExcludedExtensions;
    QStringList ForgottenFiles;
    QStringList ChangedFiles;

    // The change-tracking store, created by the first CheckSource.
    std::unique_ptr<ChangeStore> store;
    // The FTP client, created by the first Connect; or, with [connection] Protocol=sftp, the
    // SFTP session, made anew by each Connect.
    std::unique_ptr<FtpClient> ftp;
    // With [run] Pacing=confirmed and Connections=N: the other N-1 FTP sessions that
    // Connect logged in beside ftp, with the same settings; Disconnect ends them with it.
    std::vector<std::unique_ptr<FtpClient>> moreSessions;
    std::unique_ptr<SftpSession> sftp;
    // The FTP client's session for those who ask for Server(), over ftp.
    std::unique_ptr<FtpSession> ftpSession_;
    // The same for SFTP: the other N-1 SSH sessions, logged in after sftp with its login.
    std::vector<std::unique_ptr<SftpSession>> moreSftpSessions;
    // A client of either protocol is there, logged in or not: the latest Connect made it.
    bool HasSession() const;
    // The first session as a run sees it (the SFTP session, or the FTP client's); null before
    // the first Connect.
    SessionPort* Server();
    // What the latest SendFiles achieved, as the run reported it.
    UpdateRunResult lastRun;
    // A run decided just before SendFiles (a publish without a window decides before it
    // connects); the next SendFiles sends it instead of scanning again.
    std::optional<PreparedRun> preparedRun;

private:
    void OpenStore();
    void Connect();
    // Logs the first session in, and the others at the same time; false when the first fails.
    bool LogInSessions(int sessions);
    // The login of Connect over FTP; false, after the line that says why, when it failed.
    bool ConnectFtp();
    bool LogIn();
    // After a login refused for an untrusted certificate: asks the face, and pins the
    // certificate in the settings file when the user trusts it. True when it was pinned.
    bool OfferToTrust();
    // After an SFTP login that an unknown host key ended: the offer to pin that key.
    bool OfferToTrustHostKey(const QString& failure, const QString& fingerprint);
    // The login of Connect under Protocol=sftp; false, after the line that says why, when it
    // failed.
    bool ConnectSftp();
    void Connected();
    void Disconnect();
    void Send(const RunOptions& options);

    AppContext& app_;
    Dialogs& dialogs_;
    PauseClock& clock_;
    ProgramEnd& end_;
    CommandFace* face_ = nullptr;
    bool connected_ = false;
    bool firstStart_ = false;
    QString lastLoginFailure_; // of an SFTP login; the FTP client keeps its own
    QString mask_;
    // The commands whose work is under way. Every wait runs the event loop, so a click can
    // come in the middle of its own command; such a click does nothing.
    std::array<bool, 5> running_{};
};
