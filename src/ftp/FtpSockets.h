// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "ftp/Socket.h"

#include <QObject>
#include <array>

class FtpClient;
class FtpDataChannel;
class SocketLayer;

// The hidden holder of the FTP client's control socket, and the event handlers of it and of
// the data channel's two sockets (index 0: the active-mode listener, 1: the data connection).
// Nothing of it is ever shown.
class FtpSockets : public QObject {
    Q_OBJECT
public:
    FtpSockets(FtpClient& ftp, SocketLayer& layer, FtpDataChannel& channel,
               QObject* parent = nullptr);

    Socket controlSocket;

    // Puts the control connection into line mode.
    void Load();

    void OnControlConnected();
    void OnControlClosed(int errorCode, const QString& errorText);
    void OnControlSendReady();
    void OnControlData(const QByteArray& received);

    void OnDataConnected(int socketIndex);
    void OnDataClosed(int socketIndex, int errorCode, const QString& errorText);
    void OnDataSendReady(int socketIndex);
    void OnDataReceived(int socketIndex, const QByteArray& received);
    void OnDataAccepted(int socketIndex, int pendingId);

private:
    FtpClient& ftp_;
    SocketLayer& layer_;
};
