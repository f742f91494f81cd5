/*
 * Connects the signals of the control and data sockets to handlers that run in the event loop. The
 * handlers forward events to modFTP, set flags in the shared SocketLayer, or do both.
 * SocketConnect waits by dispatching events, so it learns through the Connected flag set here that
 * its connection is up.
 */
#include "ftp/frmFTP.h"

#include "ftp/modDSSock.h"
#include "ftp/modFTP.h"

// modFTP builds this object as one of its own members, before its later ones exist, so only the
// reference may be kept here.
frmFTP::frmFTP(modFTP& ftp, modDSSock::SocketLayer& layer, QObject* parent)
    : QObject(parent), ftp_(ftp), layer_(layer)
{
    connect(&dsSocket1, &DsSocket::Connect, this, &frmFTP::dsSocket1_Connect);
    connect(&dsSocket1, &DsSocket::Close, this, &frmFTP::dsSocket1_Close);
    connect(&dsSocket1, &DsSocket::SendReady, this, &frmFTP::dsSocket1_SendReady);
    connect(&dsSocket1, &DsSocket::Receive, this, &frmFTP::dsSocket1_Receive);
    // The index is captured by value because the lambdas outlive the loop.
    for (int i = 0; i < 2; ++i) {
        DsSocket* s = &dsSocket2[i];
        connect(s, &DsSocket::Connect, this, [this, i] { dsSocket2_Connect(i); });
        connect(s, &DsSocket::Close, this,
                [this, i](int code, const QString& desc) { dsSocket2_Close(i, code, desc); });
        connect(s, &DsSocket::SendReady, this, [this, i] { dsSocket2_SendReady(i); });
        connect(s, &DsSocket::Receive, this,
                [this, i](const QByteArray& data) { dsSocket2_Receive(i, data); });
        connect(s, &DsSocket::Accept, this, [this, i](int id) { dsSocket2_Accept(i, id); });
    }
}

void frmFTP::Form_Load()
{
    // modFTP treats each delivery on this socket as one reply line.
    dsSocket1.SetLineMode(true);
    ftp_.SetStartValues();
}

void frmFTP::dsSocket1_Connect()
{
    layer_.Connected = true;
    ftp_.ControlConnected();
}

void frmFTP::dsSocket1_Close(int, const QString&)
{
    // A pending transfer is failed through the socket's Ended signal, which modFTP connects
    // itself.
    layer_.Connected = false;
}

void frmFTP::dsSocket1_SendReady()
{
    layer_.SendReadyFlag = true;
}

void frmFTP::dsSocket1_Receive(const QByteArray& ReceiveData)
{
    ftp_.dsSocket1_Receive(ReceiveData);
}

void frmFTP::dsSocket2_Connect(int Index)
{
    layer_.Connected = true;
    ftp_.dsSocket2_Connect(Index);
}

void frmFTP::dsSocket2_Close(int Index, int ErrorCode, const QString& ErrorDesc)
{
    ftp_.dsSocket2_Close(Index, ErrorCode, ErrorDesc);
}

void frmFTP::dsSocket2_SendReady(int)
{
    layer_.SendReadyFlag = true;
}

void frmFTP::dsSocket2_Receive(int Index, const QByteArray& ReceiveData)
{
    ftp_.dsSocket2_Receive(Index, ReceiveData);
}

void frmFTP::dsSocket2_Accept(int Index, int SocketID)
{
    ftp_.dsSocket2_Accept(Index, SocketID);
}
