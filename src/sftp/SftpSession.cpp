// SPDX-License-Identifier: GPL-3.0-or-later
#include "sftp/SftpSession.h"

#include "settings/FtpHost.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <utility>

SftpSession::SftpSession(SftpClient::Login login) : login_(std::move(login)) {}

Outcome<> SftpSession::LogIn()
{
    return client_.Connect(login_);
}

Outcome<> SftpSession::TakeUpAgain(int timeoutSeconds)
{
    SftpClient::Timeouts timeouts;
    timeouts.connectSeconds = timeoutSeconds;
    client_.SetTimeouts(timeouts);
    return LogIn();
}

// Relative paths go to the server as they are, so that it takes them from the login
// directory as an FTP server does: a site's settings mean the same over either protocol.
QString SftpSession::OnServer(const QString& path) const
{
    return path;
}

// SFTP has no current directory, and FTP servers refuse the plain program's change to the
// site's directory, so nothing FTP sends depends on it: taking it as a prefix here would put
// every relative path one directory deeper than FTP puts it. Each request waits for its status.
QStringList SftpSession::EnsureDirectories(const QString&, const QStringList& paths)
{
    QStringList made;
    for (const QString& path : paths)
        if (client_.MakeDirectory(OnServer(path)))
            made << path;
    return made;
}

// One request for both names: its status cannot say which of them was refused.
Outcome<> SftpSession::Rename(const QString& from, const QString& to)
{
    return client_.Rename(OnServer(from), OnServer(to));
}

Outcome<> SftpSession::DeleteFile(const QString& path)
{
    return client_.DeleteFile(OnServer(path));
}

Outcome<> SftpSession::RemoveDirectory(const QString& path)
{
    return client_.RemoveDirectory(OnServer(path));
}

Outcome<int> SftpSession::BeginUpload(const QString& localPath, const QString& remotePath,
                                      std::shared_ptr<QFile> opened, const QString& placeAt)
{
    ++upload_;
    uploadedBytes_ = 0;
    const SftpClient::Progress progress = UploadProgress();
    outcome_ = opened ? client_.UploadOpenedFile(opened->handle(), localPath, OnServer(remotePath),
                                                 progress)
                      : client_.UploadFile(localPath, OnServer(remotePath), progress);
    placed_ = {};
    if (outcome_ && !placeAt.isEmpty())
        placed_ = Rename(remotePath, placeAt);
    return upload_;
}

Outcome<> SftpSession::PlaceOutcome(int upload)
{
    if (upload != upload_)
        return {};
    return std::exchange(placed_, Outcome<>());
}

SftpClient::Progress SftpSession::UploadProgress()
{
    return [this](int64_t confirmed, int64_t) {
        uploadedBytes_ = confirmed;
        if (onProgress_)
            onProgress_();
        QCoreApplication::processEvents();
    };
}

// One upload at a time, done whole: only the last one's outcome is asked for.
Outcome<> SftpSession::UploadOutcome(int upload)
{
    if (upload != upload_)
        return Failure{QStringLiteral("No such upload on this session")};
    return outcome_;
}

std::optional<qint64> SftpSession::UploadedBytes(int upload) const
{
    if (upload != upload_)
        return std::nullopt;
    return uploadedBytes_;
}

SftpClient::Login SftpLoginFor(const QString& ftpHost, const QString& user, const QString& password,
                               const QString& keyFile, const QString& hostKeyPin)
{
    SftpClient::Login login;
    const FtpHost target = SplitFtpHost(ftpHost);
    login.host = target.host;
    // FTPHost says 21 when it names no port; SSH's own port is 22.
    static const QRegularExpression withPort(QStringLiteral("^([^:]*|\\[.*\\]):\\d+$"));
    const bool portWritten = withPort.match(ftpHost.trimmed()).hasMatch();
    login.port = portWritten ? uint16_t(target.port) : uint16_t(22);
    login.user = user;
    login.password = password;
    login.keyFile = keyFile;
    login.hostKeyPin = hostKeyPin;
    login.useAgent = true;
    // ~ is $HOME here as for every other path of the settings, so known_hosts is the file of
    // the home the program runs with.
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        login.knownHostsFile = home + "/.ssh/known_hosts";
    return login;
}
