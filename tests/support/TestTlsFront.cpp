// Each accepted connection gets its own plain socket to the backend; bytes are copied both ways
// as they arrive, and either side closing closes the other.
#include "TestTlsFront.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

namespace {
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

TestTlsFront::TestTlsFront(quint16 backendPort, const QString &certificateFile, const QString &keyFile)
    : m_backendPort(backendPort)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(contentsOf(certificateFile), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(contentsOf(keyFile), QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection())
            relay(static_cast<QSslSocket *>(client));
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

void TestTlsFront::relay(QSslSocket *client)
{
    auto *backend = new QTcpSocket(client);
    connect(client, &QIODevice::readyRead, backend, [client, backend] { backend->write(client->readAll()); });
    connect(backend, &QIODevice::readyRead, client, [client, backend] { client->write(backend->readAll()); });
    connect(backend, &QAbstractSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    connect(client, &QAbstractSocket::disconnected, client, [client, backend] {
        backend->disconnectFromHost();
        client->deleteLater();
    });
    // What the client sends before the backend is connected waits in the backend's write buffer.
    backend->connectToHost(QHostAddress::LocalHost, m_backendPort);
}
