// Single instance, hand-over and desktop services, wired to the engine and the window.
#include "DesktopSession.h"

#include "CompositorBlur.h"
#include "FolderChooser.h"
#include "MenuBarController.h"
#include "PopoverWindow.h"
#include "UrlInput.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"
#include "model/ShownUrl.h"

#include <QDBusConnection>
#include <QFileDialog>
#include <QTimer>
#include <QQuickItem>

// Lets one running instance serve later launches: the constructor first offers its URLs to that
// instance, and only when nobody takes them does it listen itself. URLs from this launch and from
// later ones all end in activate. That needs the manager and menu bar which start supplies, so
// whatever comes earlier collects in m_launchUrls and start passes it on as its last step.
QStringList DesktopSession::urlArguments(const QStringList &arguments)
{
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(u'-'))
            urls.append(arguments[i]);
    }
    return urls;
}

DesktopSession::DesktopSession(const QStringList &urls, QObject *parent)
    : QObject(parent),
      m_files(QDBusConnection::sessionBus()),
      m_notifier(QDBusConnection::sessionBus(), m_files),
      m_folderChoice(QDBusConnection::sessionBus(),
                     [](const QString &title, const QUrl &current, DownloadFolderChoice::Done done) {
                         // After the click that asked, outside its handler: the dialog runs its own loop.
                         QTimer::singleShot(0, qApp, [title, current, done] {
                             const QString folder = QFileDialog::getExistingDirectory(
                                 nullptr, title, current.toLocalFile(), QFileDialog::ShowDirsOnly);
                             // An empty path means the dialog was cancelled; done still gets its
                             // call, with nothing in it.
                             done(folder.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(folder)));
                         });
                     }),
      m_launchUrls(urls)
{
    if (m_instance.handOver(urls)) {
        m_handedOver = true;
        return;
    }
    // Not fatal: this instance runs on, and the log line is the only sign of it.
    if (!m_instance.listen())
        Log::line(QStringLiteral("⚠️ Another launch cannot reach this instance: %1").arg(m_instance.socketPath()));
    connect(&m_instance, &SingleInstance::activated, this, &DesktopSession::activate);
    FolderChooser::setBackend([this](const QString &title, const QUrl &current, FolderChooser::Done done) {
        m_folderChoice.choose(title, current, std::move(done));
    });
}

// The backend captured this, so it must not outlive the object.
DesktopSession::~DesktopSession() { FolderChooser::setBackend({}); }

void DesktopSession::start(DownloadManager &manager, MenuBarController &menuBar)
{
    // Both pointers have to be set before the activate at the end, which would otherwise put the
    // URLs back in the queue.
    m_manager = &manager;
    m_menuBar = &menuBar;
    connect(&manager, &DownloadManager::downloadFinished, this, [this](Download *download) {
        if (download)
            m_notifier.notifyFinished(*download);
    });
    if (PopoverWindow *window = menuBar.popoverWindow()) {
        // Blur behind the glass where the compositor offers it, from the first showing on.
        connect(window, &QWindow::visibleChanged, this, [window](bool visible) {
            if (visible)
                CompositorBlur::request(window);
        });
        // visibleChanged reports only later changes, so a window already showing needs its request
        // here.
        if (window->isVisible())
            CompositorBlur::request(window);
        if (QQuickItem *root = window->rootObject()) {
            // Connected by name, as the root is known here only as a QQuickItem: a renamed signal
            // still compiles and fails only at run time.
            connect(root, SIGNAL(openFileRequested(QString)), &m_files, SLOT(open(QString)));
            connect(root, SIGNAL(showInFolderRequested(QString)), &m_files, SLOT(showInFolder(QString)));
        }
    }
    // activate also brings up the window, so a launch without URLs leaves it as it is.
    if (!m_launchUrls.isEmpty())
        activate(m_launchUrls);
}

void DesktopSession::activate(const QStringList &urls)
{
    // A launch handing over its URLs before this one is started waits for the start.
    if (!m_manager || !m_menuBar) {
        m_launchUrls.append(urls);
        return;
    }
    for (const QString &text : urls) {
        // Each text is judged alone, so a bad one is logged and the rest still start. The log gets
        // it without the user info, which may hold a password.
        if (const std::optional<QUrl> url = parseDownloadUrl(text))
            m_manager->addDownloadRequest(*url);
        else
            Log::line(QStringLiteral("⚠️ Not a download URL: %1").arg(withoutUserInfo(text)));
    }
    // Reached with an empty list too, so a later launch without URLs still brings the window up.
    PopoverWindow *window = m_menuBar->popoverWindow();
    if (window && !window->isVisible())
        m_menuBar->toggleWindow();
    else if (window)
        window->requestActivate();
}
