#pragma once
#include "ftp/DsSocket.h"

#include <QObject>
#include <array>

class modFTP;
namespace modDSSock {
class SocketLayer;
}

// The hidden holder of the FTP client's three sockets and their event handlers: dsSocket1
// carries the control connection, dsSocket2[0] listens for active-mode data connections and
// dsSocket2[1] carries the data connection. Nothing of it is ever shown.
class frmFTP : public QObject {
    Q_OBJECT
public:
    frmFTP(modFTP& ftp, modDSSock::SocketLayer& layer, QObject* parent = nullptr);

    DsSocket dsSocket1;
    std::array<DsSocket, 2> dsSocket2;

    // Puts the control connection into line mode and gives the client its start values.
    void Form_Load();

    void dsSocket1_Connect();
    void dsSocket1_Close(int ErrorCode, const QString& ErrorDesc);
    void dsSocket1_SendReady();
    void dsSocket1_Receive(const QByteArray& ReceiveData);

    void dsSocket2_Connect(int Index);
    void dsSocket2_Close(int Index, int ErrorCode, const QString& ErrorDesc);
    void dsSocket2_SendReady(int Index);
    void dsSocket2_Receive(int Index, const QByteArray& ReceiveData);
    void dsSocket2_Accept(int Index, int SocketID);

private:
    modFTP& ftp_;
    modDSSock::SocketLayer& layer_;
};
