#pragma once
#include <QString>

// The server named by the FTPHost setting: a host name or dotted address, optionally followed
// by ":" and a port number; without one the control connection goes to port 21.
struct FtpHost {
    QString host;
    int port = 21;
};

FtpHost SplitFtpHost(const QString& setting);
