// TLS in front of a TestHttpServer: accepts TLS connections on a free loopback port with a
// certificate and key from PEM files, and relays each one's bytes to and from the plain server,
// which answers every request as it would without TLS (HEAD and ranges included).
// Owned by and used on one thread (the test's), whose event loop must run while clients talk.
#pragma once

#include <QObject>
#include <QSslServer>
#include <QString>

class TestTlsFront : public QObject {
public:
    TestTlsFront(quint16 backendPort, const QString &certificateFile, const QString &keyFile);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

private:
    void relay(QSslSocket *client);

    QSslServer m_server;
    quint16 m_backendPort;
};
