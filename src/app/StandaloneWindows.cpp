// Opening on downloadAdded, closing on completion, on failure (once its retries gave up),
// on leaving the registry and when the setting goes off. Windows are ordinary top-level
// windows titled with the file name; only the tray's own window stays on top.
#include "StandaloneWindows.h"

#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"

#include <QEvent>
#include <QQuickView>
#include <functional>

const QUrl StandaloneWindows::kView(QStringLiteral("qrc:/Kestrify/Ui/StandaloneDownloadView.qml"));

namespace {
// A failed download has no more retries coming (while one waits its status stays downloading);
// its row in the main window offers Retry.
bool isFinished(DownloadStatus status)
{
    return status == DownloadStatus::completed || status == DownloadStatus::failed;
}

// Tells its owner when the user closes it; the owner deletes it.
class DownloadWindow : public QQuickView {
public:
    std::function<void()> onClose;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Close && onClose) {
            event->accept();
            QMetaObject::invokeMethod(this, onClose, Qt::QueuedConnection);
            return true;
        }
        return QQuickView::event(event);
    }
};
}  // namespace

StandaloneWindows::StandaloneWindows(DownloadManager &manager, AppSettings &settings, QObject *parent)
    : QObject(parent), m_manager(manager), m_settings(settings)
{
    connect(&m_manager, &DownloadManager::downloadAdded, this, [this](Download *download) {
        if (m_settings.enableStandaloneWindows())
            open(download);
    });
    connect(&m_manager, &DownloadManager::activeDownloadsChanged, this, &StandaloneWindows::closeFinished);
    connect(&m_settings, &AppSettings::enableStandaloneWindowsChanged, this, [this] {
        if (!m_settings.enableStandaloneWindows())
            closeAll();
    });
}

StandaloneWindows::~StandaloneWindows()
{
    // No event loop may be left to run deleteLater.
    for (const QPointer<QQuickView> &view : std::as_const(m_windows))
        delete view.data();
}

QQuickView *StandaloneWindows::window(const QUuid &id) const { return m_windows.value(id); }

void StandaloneWindows::open(Download *download)
{
    if (!download || m_windows.contains(download->id()))
        return;
    const QUuid id = download->id();
    auto *view = new DownloadWindow;
    view->onClose = [this, id] { close(id); };
    view->setTitle(download->filename());
    view->setFlags(Qt::Window);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{"download", QVariant::fromValue<QObject *>(download)},
                                {"downloadManager", QVariant::fromValue<QObject *>(&m_manager)}});
    view->setSource(kView);
    view->resize(380, 150);
    m_windows.insert(id, view);
    connect(download, &Download::filenameChanged, view, [view, download] { view->setTitle(download->filename()); });
    connect(download, &Download::statusChanged, this, [this, id, download] {
        if (isFinished(download->status()))
            close(id);
    });
    connect(download, &QObject::destroyed, this, [this, id] { close(id); });
    view->show();
    emit opened(view);
    if (isFinished(download->status()))
        close(id);
}

void StandaloneWindows::close(const QUuid &id)
{
    const QPointer<QQuickView> view = m_windows.take(id);
    if (!view)
        return;
    view->hide();
    view->deleteLater();
    emit closed(id);
}

void StandaloneWindows::closeAll()
{
    const QList<QUuid> ids = m_windows.keys();
    for (const QUuid &id : ids)
        close(id);
}

void StandaloneWindows::closeFinished()
{
    const QList<QUuid> ids = m_windows.keys();
    for (const QUuid &id : ids)
        if (!m_manager.download(id))
            close(id);
}
