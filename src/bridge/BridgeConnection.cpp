// Life of one bridge connection. After the answer the connection shuts its sending side
// and reads until the peer closes, so that unread request bytes cannot turn the close
// into a reset that would destroy the answer before the peer reads it.
#include "BridgeConnection.h"

#include <QTcpSocket>
#include <sys/socket.h>

namespace {
constexpr int kLingerMs = 2000;
}

// `handler` may be empty only if answer() is called before control returns to the event loop:
// answer() sets m_delivered, and without that a complete request would call the empty function,
// which throws.
BridgeConnection::BridgeConnection(QTcpSocket *socket, int deadlineMs, RequestHandler handler, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(std::move(handler))
{
    m_socket->setParent(this);
    m_deadline.setSingleShot(true);
    m_linger.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &BridgeConnection::deadlinePassed);
    connect(&m_linger, &QTimer::timeout, this, [this] { m_socket->abort(); release(); });
    connect(m_socket, &QTcpSocket::readyRead, this, &BridgeConnection::readAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &BridgeConnection::finishSending);
    connect(m_socket, &QTcpSocket::disconnected, this, &BridgeConnection::release);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            release();
    });
    m_deadline.start(deadlineMs);
    m_opened.start();
    // Bytes that came before readyRead was connected may raise no further signal. The call is
    // queued so that the handler cannot run before the creator has the pointer and has connected
    // to closed().
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &BridgeConnection::readAvailable, Qt::QueuedConnection);
}

quint16 BridgeConnection::localPort() const { return m_socket->localPort(); }

qint64 BridgeConnection::silentMs() const
{
    return m_reader.request().isEmpty() && !m_delivered ? m_opened.elapsed() : -1;
}

void BridgeConnection::drop()
{
    m_socket->abort();
    release();
}

void BridgeConnection::readAvailable()
{
    // Draining comes before the checks because it must go on after delivery, while the linger
    // timer waits for the peer to close.
    const QByteArray bytes = m_socket->readAll();
    if (m_delivered || m_released)
        return;  // after the request: discarded
    switch (m_reader.append(bytes)) {
    case BridgeRequestReader::State::Incomplete:
        return;
    case BridgeRequestReader::State::Complete:
        m_delivered = true;
        m_deadline.stop();
        m_handler(*this, m_reader.request(), Ending::Complete);
        return;
    case BridgeRequestReader::State::TooLarge:
        m_delivered = true;
        m_deadline.stop();
        m_handler(*this, m_reader.request(), Ending::TooLarge);
        return;
    }
}

void BridgeConnection::deadlinePassed()
{
    if (m_delivered || m_released)
        return;
    m_delivered = true;
    if (m_reader.request().isEmpty()) {
        m_socket->abort();
        release();
        return;
    }
    m_handler(*this, m_reader.request(), Ending::TimedOut);
}

void BridgeConnection::answer(const QByteArray &bytes)
{
    if (m_answered || m_released)
        return;
    m_answered = true;
    // Answered: whatever else the peer sends is read and dropped.
    m_delivered = true;
    m_deadline.stop();
    m_socket->write(bytes);
    m_socket->flush();
    // flush() may already have emptied the buffer, and bytesWritten may have run finishSending()
    // from inside it; the active linger timer then makes this call return at once.
    finishSending();
}

void BridgeConnection::finishSending()
{
    // Waits for the write buffer to empty, since shutting down earlier would cut off the answer's
    // tail.
    if (!m_answered || m_linger.isActive() || m_released || m_socket->bytesToWrite() > 0)
        return;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_linger.start(kLingerMs);
}

void BridgeConnection::release()
{
    // abort() on a connected socket emits disconnected, which lands here before the caller's own
    // release(); the flag keeps closed() to one emission.
    if (m_released)
        return;
    m_released = true;
    m_deadline.stop();
    m_linger.stop();
    emit closed(this);
    // Deferred because this can run inside a signal of m_socket, a child that would be destroyed
    // along with this object.
    deleteLater();
}
