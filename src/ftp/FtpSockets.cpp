// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FtpSockets.h"

#include "ftp/SocketLayer.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpDataChannel.h"

// Both data sockets share one set of handlers and are told apart by index: 0 is the channel's
// listener, 1 its data socket. The control socket has handlers of its own.
FtpSockets::FtpSockets(FtpClient& ftp, SocketLayer& layer, FtpDataChannel& channel, QObject* parent)
    : QObject(parent), ftp_(ftp), layer_(layer)
{
    connect(&controlSocket, &Socket::Connect, this, &FtpSockets::OnControlConnected);
    connect(&controlSocket, &Socket::Close, this, &FtpSockets::OnControlClosed);
    connect(&controlSocket, &Socket::SendReady, this, &FtpSockets::OnControlSendReady);
    connect(&controlSocket, &Socket::Receive, this, &FtpSockets::OnControlData);
    for (int i = 0; i < 2; ++i) {
        Socket* s = i == 0 ? &channel.Listener() : &channel.Data();
        // i is captured by value because the signals fire after the loop has ended; this as
        // context object drops the connections when FtpSockets is destroyed.
        connect(s, &Socket::Connect, this, [this, i] { OnDataConnected(i); });
        connect(s, &Socket::Close, this,
                [this, i](int code, const QString& desc) { OnDataClosed(i, code, desc); });
        connect(s, &Socket::SendReady, this, [this, i] { OnDataSendReady(i); });
        connect(s, &Socket::Receive, this,
                [this, i](const QByteArray& data) { OnDataReceived(i, data); });
        connect(s, &Socket::Accept, this, [this, i](int id) { OnDataAccepted(i, id); });
    }
}

void FtpSockets::Load()
{
    controlSocket.SetLineMode(true);
}

void FtpSockets::OnControlConnected()
{
    // Set before the client is called, so that whatever ControlConnected runs already finds the
    // flag true.
    layer_.Connected = true;
    ftp_.ControlConnected();
}

void FtpSockets::OnControlClosed(int, const QString&)
{
    // The client is not called here; the close shows only in the layer's flag.
    layer_.Connected = false;
}

void FtpSockets::OnControlSendReady()
{
    layer_.SendReadyFlag = true;
}

void FtpSockets::OnControlData(const QByteArray& received)
{
    ftp_.OnControlData(received);
}

void FtpSockets::OnDataConnected(int socketIndex)
{
    layer_.Connected = true;
    ftp_.OnDataConnected(socketIndex);
}

void FtpSockets::OnDataClosed(int socketIndex, int errorCode, const QString& errorText)
{
    ftp_.OnDataClosed(socketIndex, errorCode, errorText);
}

void FtpSockets::OnDataSendReady(int)
{
    // The index is dropped: control and data sockets raise the same flag, which does not tell
    // which of them became ready.
    layer_.SendReadyFlag = true;
}

void FtpSockets::OnDataReceived(int socketIndex, const QByteArray& received)
{
    ftp_.OnDataReceived(socketIndex, received);
}

void FtpSockets::OnDataAccepted(int socketIndex, int pendingId)
{
    // Nothing is accepted here: the client gets the pending id with the index of the socket that
    // reported it.
    ftp_.OnDataAccepted(socketIndex, pendingId);
}
