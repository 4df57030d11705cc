// The local endpoint through which a browser extension hands downloads to the engine:
// HTTP on the loopback, served from a thread of its own.
#pragma once

#include "BridgeSettings.h"
#include "http/HeaderList.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

class BridgeListener;
class DownloadManager;
class HandOffPolicy;

class DownloadServer : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = 8765;
    static constexpr int kDefaultRequestDeadlineMs = 10000;

    // Port 8765, created on first use; the app gives it its manager (setManager) before start().
    static DownloadServer &shared();

    // Lives on the manager's thread, the main thread; the manager must outlive it.
    DownloadServer(quint16 port, DownloadManager *manager, QObject *parent = nullptr);
    ~DownloadServer() override;

    // Where accepted downloads go; without one each is declined as not kept (the browser keeps it).
    void setManager(DownloadManager *manager);

    // How long a connection may take to deliver its whole request; set before start().
    void setRequestDeadline(int milliseconds);
    int requestDeadline() const { return m_deadlineMs; }

    // The user's choices on which browser downloads to take; any thread, at any time.
    void setSettings(const BridgeSettings &settings);
    BridgeSettings settings() const;

    // Both block only until the listener is up or closed.
    void start();
    void stop();
    bool isListening() const;
    // The port listened on (the real one when constructed with 0), 0 when not listening.
    quint16 serverPort() const;

signals:
    // On the main thread, just before the download is handed to the manager.
    void downloadRequested(const QUrl &url, const QString &cookies, const HeaderList &headers);

private:
    // `answer` answers the browser: once the manager has the download in its list on disk.
    void handOff(const QUrl &url, const QString &cookies, const HeaderList &headers,
                 const std::function<void(bool kept)> &answer);

    quint16 m_port;
    QPointer<DownloadManager> m_manager;
    int m_deadlineMs = kDefaultRequestDeadlineMs;
    QThread m_thread;
    BridgeListener *m_listener = nullptr;
    std::atomic<quint16> m_boundPort = 0;
    std::shared_ptr<HandOffPolicy> m_policy;
};
