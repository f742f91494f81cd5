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
    void OnControlClosed(int ErrorCode, const QString& ErrorDesc);
    void OnControlSendReady();
    void OnControlData(const QByteArray& ReceiveData);

    void OnDataConnected(int Index);
    void OnDataClosed(int Index, int ErrorCode, const QString& ErrorDesc);
    void OnDataSendReady(int Index);
    void OnDataReceived(int Index, const QByteArray& ReceiveData);
    void OnDataAccepted(int Index, int SocketID);

private:
    FtpClient& ftp_;
    SocketLayer& layer_;
};
