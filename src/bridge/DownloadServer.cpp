// DownloadServer: starts and stops the listener on the server thread and carries
// accepted downloads over to the manager on the main thread; the browser is answered once the
// manager has the download in its list on disk, never after its probe.
#include "DownloadServer.h"

#include "BridgeListener.h"
#include "HandOffPolicy.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"

#include <QCoreApplication>

DownloadServer &DownloadServer::shared()
{
    static DownloadServer *instance = new DownloadServer(kDefaultPort, nullptr, QCoreApplication::instance());
    return *instance;
}

DownloadServer::DownloadServer(quint16 port, DownloadManager *manager, QObject *parent)
    : QObject(parent), m_port(port), m_manager(manager), m_policy(std::make_shared<HandOffPolicy>())
{
    m_thread.setObjectName(QStringLiteral("com.kestrify.server"));
}

DownloadServer::~DownloadServer()
{
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(m_listener, [this] { delete m_listener; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

void DownloadServer::setManager(DownloadManager *manager) { m_manager = manager; }

void DownloadServer::setRequestDeadline(int milliseconds) { m_deadlineMs = milliseconds; }

void DownloadServer::setSettings(const BridgeSettings &settings) { m_policy->setSettings(settings); }

BridgeSettings DownloadServer::settings() const { return m_policy->settings(); }

void DownloadServer::start()
{
    if (!m_thread.isRunning()) {
        m_listener = new BridgeListener(m_deadlineMs, [this](const BridgeRequest &request, BridgeListener::Answer answer) {
            QMetaObject::invokeMethod(
                this,
                [this, url = request.url, cookies = request.cookies, headers = request.headers, answer] {
                    handOff(url, cookies, headers, answer);
                },
                Qt::QueuedConnection);
        });
        m_listener->setHandOffPolicy(m_policy);
        m_listener->moveToThread(&m_thread);
        m_thread.start();
    }
    QMetaObject::invokeMethod(
        m_listener, [this] { m_boundPort = m_listener->listen(m_port) ? m_listener->port() : 0; },
        Qt::BlockingQueuedConnection);
}

void DownloadServer::stop()
{
    if (m_thread.isRunning())
        QMetaObject::invokeMethod(m_listener, [this] { m_listener->close(); }, Qt::BlockingQueuedConnection);
    m_boundPort = 0;
    Log::line(QStringLiteral("🛑 Download server stopped"));
}

bool DownloadServer::isListening() const { return serverPort() != 0; }

quint16 DownloadServer::serverPort() const { return m_boundPort; }

void DownloadServer::handOff(const QUrl &url, const QString &cookies, const HeaderList &headers,
                             const std::function<void(bool)> &answer)
{
    emit downloadRequested(url, cookies, headers);
    // The listener lives as long as this server: an answer after that is dropped.
    auto answerWhileServing = [server = QPointer<DownloadServer>(this), answer](bool kept) {
        if (server)
            answer(kept);
    };
    // Without a manager nothing would keep it: the browser keeps it.
    if (m_manager)
        m_manager->addDownload(url, cookies, headers, {}, answerWhileServing);
    else
        answer(false);
}
