// One small window per new download while enableStandaloneWindows is on; each closes
// when its download completes, fails for good (its retries gave up) or is cancelled
// (leaves the registry), or when the setting is turned off. Closing one by hand leaves its
// download running.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

class AppSettings;
class Download;
class DownloadManager;
class QQuickView;

class StandaloneWindows : public QObject {
    Q_OBJECT
public:
    static const QUrl kView;

    StandaloneWindows(DownloadManager &manager, AppSettings &settings, QObject *parent = nullptr);
    ~StandaloneWindows() override;

    int count() const { return int(m_windows.size()); }
    // The window showing `id`, or nullptr.
    QQuickView *window(const QUuid &id) const;

signals:
    void opened(QQuickView *window);
    void closed(const QUuid &id);

private:
    void open(Download *download);
    void close(const QUuid &id);
    void closeAll();
    void closeFinished();

    DownloadManager &m_manager;
    AppSettings &m_settings;
    QHash<QUuid, QPointer<QQuickView>> m_windows;
};
