// The bridge's listener and its connections; lives on the server thread. It answers
// every request itself and passes accepted downloads on through a callback. A connection's
// owner is looked up at accept: only the desktop user's connections take request places;
// another account's are answered 403 at once and closed on places of that account's own.
#pragma once

#include "BridgeConnection.h"
#include "BridgeRequestParser.h"
#include "HandOffPolicy.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpServer;

class BridgeListener : public QObject {
    Q_OBJECT

public:
    // Places for our user's requests.
    static constexpr int kMaxConnections = 64;
    // While every place is taken, a connection that has sent nothing for this long gives its place up.
    static constexpr int kSilentGraceMs = 2000;
    // Refused connections of one other owner waiting for their peer to read the 403; beyond
    // these the 403 is written and the socket closed at once.
    static constexpr int kRefusalsPerOwner = 16;
    // Room for bursts of connections in the kernel while the server thread turns.
    static constexpr int kListenBacklog = 4096;

    // Runs on the server thread for an accepted download; the connection is answered once
    // `answer` has been called (from any thread, while the listener lives): 200 and success when
    // the download was kept, else 200 and a decline, so that the browser keeps it.
    using Answer = std::function<void(bool kept)>;
    using DownloadHandler = std::function<void(const BridgeRequest &, Answer answer)>;

    BridgeListener(int deadlineMs, DownloadHandler handler, QObject *parent = nullptr);
    ~BridgeListener() override;

    // Decides which acceptable downloads are declined; none are without one.
    void setHandOffPolicy(std::shared_ptr<const HandOffPolicy> policy) { m_policy = std::move(policy); }

    // Listens on 127.0.0.1, and on ::1 where the machine has it. Logs the outcome.
    bool listen(quint16 port);
    void close();
    bool isListening() const;
    quint16 port() const;

private:
    void acceptPending();
    void handleConnection(QTcpSocket *socket);
    void processRequest(BridgeConnection &connection, const QByteArray &raw, BridgeConnection::Ending ending);
    // The 403 to a connection of another owner (or of one that cannot be found), at accept.
    void refuseOtherOwner(QTcpSocket *socket, qint64 owner);
    void sendResponse(BridgeConnection &connection, int statusCode, const QString &body);
    void sendCORSPreflightResponse(BridgeConnection &connection);
    // The answer to an accepted download, once it is kept (or could not be), to a connection still open.
    void answerAccepted(const QPointer<BridgeConnection> &connection, bool kept);
    void connectionClosed(BridgeConnection *connection);
    void updateAccepting();
    void dropSilentConnections();

    int m_deadlineMs;
    DownloadHandler m_handler;
    std::shared_ptr<const HandOffPolicy> m_policy;
    QList<QTcpServer *> m_servers;
    QSet<BridgeConnection *> m_connections;  // our user's, at most kMaxConnections
    QHash<qint64, QSet<BridgeConnection *>> m_refusals;  // by owner uid, -1 where none was found
    QTimer *m_silenceCheck = nullptr;
};
