// One connection to the bridge: reads one request (or gives up at the size limit or
// the deadline), sends one answer and closes.
#pragma once

#include "BridgeRequestReader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

class QTcpSocket;

class BridgeConnection : public QObject {
    Q_OBJECT

public:
    enum class Ending {
        Complete,  // the whole request arrived
        TooLarge,  // the request is larger than the limit
        TimedOut,  // the deadline passed with part of a request
    };
    using RequestHandler = std::function<void(BridgeConnection &, const QByteArray &raw, Ending)>;

    // Takes ownership of the socket. A deadline passing before any byte arrived closes
    // the connection without calling `handler`.
    BridgeConnection(QTcpSocket *socket, int deadlineMs, RequestHandler handler, QObject *parent = nullptr);

    // Sends the answer, then closes once the peer has had it. May come before any request byte;
    // the request is then not read.
    void answer(const QByteArray &bytes);
    // The port the peer connected to.
    quint16 localPort() const;
    // Milliseconds since the connection was accepted while not a byte has come; -1 once one has.
    qint64 silentMs() const;
    // Closes at once, without an answer.
    void drop();

signals:
    void closed(BridgeConnection *connection);

private:
    void readAvailable();
    void deadlinePassed();
    void finishSending();
    void release();

    QTcpSocket *m_socket;
    RequestHandler m_handler;
    BridgeRequestReader m_reader;
    QTimer m_deadline;
    QTimer m_linger;
    QElapsedTimer m_opened;
    bool m_delivered = false;
    bool m_answered = false;
    bool m_released = false;
};
