// Accepting connections on the loopback, refusing those of other users at once, serving at
// most 64 of our user's at a time (others wait in the backlog), and turning each classified
// request into its answer and log lines.
#include "BridgeListener.h"

#include "BridgeResponse.h"
#include "SocketOwner.h"
#include "engine/Log.h"
#include "model/ShownUrl.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <unistd.h>

namespace {
// Text from the request goes into the log without control characters.
QString printable(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return text;
}

constexpr qint64 kOwnerUnknown = -1;

// The uid of the process at the other end; kOwnerUnknown when that cannot be established.
qint64 peerOwner(const QTcpSocket &socket)
{
    const std::optional<uid_t> owner = SocketOwner::peerOwner(
        {socket.peerAddress(), socket.peerPort(), socket.localAddress(), socket.localPort()});
    return owner ? qint64(*owner) : kOwnerUnknown;
}
}  // namespace

BridgeListener::BridgeListener(int deadlineMs, DownloadHandler handler, QObject *parent)
    : QObject(parent), m_deadlineMs(deadlineMs), m_handler(std::move(handler))
{
    m_silenceCheck = new QTimer(this);
    m_silenceCheck->setInterval(100);
    connect(m_silenceCheck, &QTimer::timeout, this, &BridgeListener::dropSilentConnections);
}

BridgeListener::~BridgeListener() { close(); }

bool BridgeListener::listen(quint16 port)
{
    if (isListening())
        return true;
    auto *ipv4 = new QTcpServer(this);
    ipv4->setListenBacklogSize(kListenBacklog);
    if (!ipv4->listen(QHostAddress::LocalHost, port)) {
        Log::line(QStringLiteral("❌ Failed to start server: %1").arg(ipv4->errorString()));
        delete ipv4;
        return false;
    }
    m_servers.append(ipv4);
    auto *ipv6 = new QTcpServer(this);
    ipv6->setListenBacklogSize(kListenBacklog);
    if (ipv6->listen(QHostAddress::LocalHostIPv6, ipv4->serverPort()))
        m_servers.append(ipv6);
    else
        delete ipv6;  // no IPv6 loopback here

    for (QTcpServer *server : std::as_const(m_servers)) {
        connect(server, &QTcpServer::newConnection, this, &BridgeListener::acceptPending);
        connect(server, &QTcpServer::acceptError, this, [server](QAbstractSocket::SocketError) {
            Log::line(QStringLiteral("❌ Server failed: %1").arg(server->errorString()));
        });
    }
    updateAccepting();
    Log::line(QStringLiteral("🌐 Download server running on http://localhost:%1").arg(this->port()));
    return true;
}

void BridgeListener::close()
{
    qDeleteAll(m_servers);
    m_servers.clear();
}

bool BridgeListener::isListening() const { return !m_servers.isEmpty(); }

quint16 BridgeListener::port() const { return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort(); }

void BridgeListener::acceptPending()
{
    for (QTcpServer *server : std::as_const(m_servers))
        while (m_connections.size() < kMaxConnections && server->hasPendingConnections())
            handleConnection(server->nextPendingConnection());
    updateAccepting();
}

void BridgeListener::updateAccepting()
{
    const bool full = m_connections.size() >= kMaxConnections;
    for (QTcpServer *server : std::as_const(m_servers)) {
        if (full)
            server->pauseAccepting();
        else
            server->resumeAccepting();
    }
    // Idle sockets must not keep waiting clients out for a whole deadline each.
    if (full && !m_silenceCheck->isActive())
        m_silenceCheck->start();
    else if (!full)
        m_silenceCheck->stop();
}

void BridgeListener::dropSilentConnections()
{
    QList<BridgeConnection *> silent;
    for (BridgeConnection *connection : std::as_const(m_connections))
        if (connection->silentMs() >= kSilentGraceMs)
            silent.append(connection);
    for (BridgeConnection *connection : silent)
        connection->drop();  // each one gives its place to a waiting client
}

void BridgeListener::handleConnection(QTcpSocket *socket)
{
    // Asked at once, while the peer surely still holds its socket.
    const qint64 owner = peerOwner(*socket);
    if (owner != qint64(::geteuid())) {
        refuseOtherOwner(socket, owner);
        return;
    }
    auto *connection = new BridgeConnection(
        socket, m_deadlineMs,
        [this](BridgeConnection &c, const QByteArray &raw, BridgeConnection::Ending ending) {
            processRequest(c, raw, ending);
        },
        this);
    m_connections.insert(connection);
    connect(connection, &BridgeConnection::closed, this, &BridgeListener::connectionClosed);
}

// Other accounts of the machine reach the loopback too; only the desktop's own user may add
// downloads. Their connections never wait for a request, and never take one of our places.
void BridgeListener::refuseOtherOwner(QTcpSocket *socket, qint64 owner)
{
    Log::line(QStringLiteral("🚫 Download request refused: another user's connection"));
    const QByteArray answer = BridgeResponse::withBody(403, QString::fromLatin1(BridgeResponse::kForbidden));
    QSet<BridgeConnection *> &refusals = m_refusals[owner];
    if (refusals.size() >= kRefusalsPerOwner) {
        // That owner's places are taken: the answer goes out and the socket closes now.
        socket->write(answer);
        socket->flush();
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto *connection = new BridgeConnection(socket, m_deadlineMs, {}, this);
    refusals.insert(connection);
    connect(connection, &BridgeConnection::closed, this, [this, owner](BridgeConnection *closed) {
        const auto refusals = m_refusals.find(owner);
        if (refusals == m_refusals.end())
            return;
        refusals->remove(closed);
        if (refusals->isEmpty())
            m_refusals.erase(refusals);
    });
    connection->answer(answer);
}

void BridgeListener::connectionClosed(BridgeConnection *connection)
{
    m_connections.remove(connection);
    acceptPending();
}

void BridgeListener::processRequest(BridgeConnection &connection, const QByteArray &raw,
                                    BridgeConnection::Ending ending)
{
    if (ending == BridgeConnection::Ending::TooLarge) {
        sendResponse(connection, 400, QString::fromLatin1(BridgeResponse::kInvalid));
        return;
    }
    const BridgeRequest request = parseBridgeRequest(raw, connection.localPort());
    switch (request.kind) {
    case BridgeRequest::Kind::Preflight:
        sendCORSPreflightResponse(connection);
        return;
    case BridgeRequest::Kind::NotFound:
        sendResponse(connection, 404, QString::fromLatin1(BridgeResponse::kNotFound));
        return;
    case BridgeRequest::Kind::Invalid:
        sendResponse(connection, 400, QString::fromLatin1(BridgeResponse::kInvalid));
        return;
    case BridgeRequest::Kind::Forbidden:
        Log::line(QStringLiteral("🚫 Download request refused: %1").arg(request.refusal));
        sendResponse(connection, 403, QString::fromLatin1(BridgeResponse::kForbidden));
        return;
    case BridgeRequest::Kind::Download:
        if (const std::optional<QString> reason = m_policy ? m_policy->declineReason(request) : std::nullopt) {
            Log::line(QStringLiteral("↩️ Left to the browser: %1 (%2)").arg(printable(request.filename), *reason));
            sendResponse(connection, 200, BridgeResponse::declined(*reason));
            return;
        }
        Log::line(QStringLiteral("📥 Download request: %1").arg(printable(request.filename)));
        Log::line(QStringLiteral("🔗 URL: %1").arg(printable(withoutUserInfo(request.urlText))));
        Log::line(QStringLiteral("🍪 Cookies: %1").arg(request.cookies.isEmpty() ? "none" : "present"));
        // Answered once the download is in the list on disk: accepted means kept.
        m_handler(request, [this, target = QPointer<BridgeConnection>(&connection)](bool kept) {
            QMetaObject::invokeMethod(this, [this, target, kept] { answerAccepted(target, kept); }, Qt::QueuedConnection);
        });
        return;
    }
}

void BridgeListener::answerAccepted(const QPointer<BridgeConnection> &connection, bool kept)
{
    // The peer may have gone meanwhile.
    if (!connection || !m_connections.contains(connection.data()))
        return;
    sendResponse(*connection, 200,
                 kept ? QString::fromLatin1(BridgeResponse::kAccepted)
                      : BridgeResponse::declined(QString::fromLatin1(BridgeResponse::kNotKept)));
}

void BridgeListener::sendResponse(BridgeConnection &connection, int statusCode, const QString &body)
{
    connection.answer(BridgeResponse::withBody(statusCode, body));
}

void BridgeListener::sendCORSPreflightResponse(BridgeConnection &connection)
{
    connection.answer(BridgeResponse::preflight());
}
