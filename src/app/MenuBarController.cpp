// Tray icon, window toggling and placement, menu, About and Quit.
#include "MenuBarController.h"

#include "PopoverWindow.h"
#include "StatusItemIcon.h"
#include "TrayToolTip.h"
#include "WindowPlacement.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QQuickItem>
#include <QScreen>
#include <QWindow>

const QUrl MenuBarController::kContentView(QStringLiteral("qrc:/Kestrify/Ui/ContentView.qml"));

MenuBarController &MenuBarController::shared()
{
    static MenuBarController *instance = new MenuBarController(kContentView, qApp);
    return *instance;
}

MenuBarController::MenuBarController(const QUrl &rootView, QObject *parent) : QObject(parent), m_rootView(rootView) {}

MenuBarController::~MenuBarController() = default;

void MenuBarController::setManager(DownloadManager *manager) { m_manager = manager; }

bool MenuBarController::hasTray() const { return m_statusItem && QSystemTrayIcon::isSystemTrayAvailable(); }

void MenuBarController::setupMenuBar()
{
    m_statusItem = new QSystemTrayIcon(StatusItemIcon::icon(), this);
    m_statusItem->setToolTip(QStringLiteral("Kestrify"));
    // While downloads run: how many, how far together, how fast.
    if (m_manager)
        new TrayToolTip(*m_manager, *m_statusItem, m_statusItem);
    connect(m_statusItem, &QSystemTrayIcon::activated, this, &MenuBarController::handleClick);
    m_statusItem->show();

    // Without a tray the window needs a taskbar entry, and closing it ends the app.
    const bool tray = hasTray();
    m_popoverWindow = std::make_unique<PopoverWindow>(m_rootView, !tray);
    if (!tray)
        connect(m_popoverWindow.get(), &PopoverWindow::closedByUser, this, &MenuBarController::quitApp);
    // Ctrl+Q in the window quits as the menu's "Quit Kestrify" does; Ctrl+N and Ctrl+,
    // act in the window itself.
    if (QQuickItem *root = m_popoverWindow->rootObject())
        connect(root, SIGNAL(quitRequested()), this, SLOT(quitApp()), Qt::QueuedConnection);
    // The window goes before the GUI does, after the shutdown sequence has run.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_popoverWindow.reset(); });
}

void MenuBarController::handleClick(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        showMenu();
        break;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:  // the second click of a quick pair
        toggleWindow();
        break;
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void MenuBarController::toggleWindow()
{
    if (!m_popoverWindow)
        return;
    const bool minimized = m_popoverWindow->windowStates().testFlag(Qt::WindowMinimized);
    if (m_popoverWindow->isVisible() && !minimized) {
        m_popoverWindow->hide();
        return;
    }
    // A minimized window counts as hidden: the click brings it back.
    if (minimized)
        m_popoverWindow->setWindowStates(m_popoverWindow->windowStates() & ~Qt::WindowMinimized);
    placeWindow();
    if (m_manager)
        m_manager->removeDownloadsWithMissingFiles();
    m_popoverWindow->show();
    m_popoverWindow->raise();
    m_popoverWindow->requestActivate();
}

void MenuBarController::showWindow() { toggleWindow(); }

void MenuBarController::placeWindow()
{
    const QRect icon = m_statusItem ? m_statusItem->geometry() : QRect();
    QScreen *screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (!screen)
        screen = m_popoverWindow->screen() ? m_popoverWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;

    // A native window first, so that its frame is known.
    m_popoverWindow->create();
    const QMargins frame = m_popoverWindow->frameMargins();
    const QSize withFrame = m_popoverWindow->size().grownBy(frame);
    const QRect placed =
        WindowPlacement::placeWindow(icon, withFrame, screen->geometry(), screen->availableGeometry());
    if (placed.size() != withFrame)
        m_popoverWindow->resize(placed.size().shrunkBy(frame));
    m_popoverWindow->setFramePosition(placed.topLeft());
}

std::unique_ptr<QMenu> MenuBarController::buildMenu()
{
    auto menu = std::make_unique<QMenu>();
    const struct {
        const char *title;
        void (MenuBarController::*action)();
        QKeySequence shortcut;
    } items[] = {
        {"Add Download", &MenuBarController::showWindow, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"Show Kestrify", &MenuBarController::toggleWindow, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"Settings...", &MenuBarController::openSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"About Kestrify", &MenuBarController::showAbout, QKeySequence()},
        {"Quit Kestrify", &MenuBarController::quitApp, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto &item : items) {
        if (!menu->isEmpty())
            menu->addSeparator();
        QAction *action = menu->addAction(QString::fromUtf8(item.title));
        action->setShortcut(item.shortcut);
        // Queued, so that the menu's own loop has ended before the action runs.
        connect(action, &QAction::triggered, this, item.action, Qt::QueuedConnection);
    }
    return menu;
}

void MenuBarController::showMenu()
{
    std::unique_ptr<QMenu> menu = buildMenu();
    if (!m_statusItem)
        return;
    const QRect icon = m_statusItem->geometry();
    menu->exec(icon.isEmpty() ? QCursor::pos() : icon.bottomLeft() + QPoint(0, 1));
}

void MenuBarController::openSettings()
{
    Log::line(QStringLiteral("Settings clicked"));
    if (!m_popoverWindow)
        return;
    if (QQuickItem *root = m_popoverWindow->rootObject())
        root->setProperty("showSettings", true);
    if (!m_popoverWindow->isVisible())
        toggleWindow();
}

void MenuBarController::showAbout()
{
    // The About sheet of the window, in the window's own look.
    if (!m_popoverWindow)
        return;
    if (QQuickItem *root = m_popoverWindow->rootObject())
        root->setProperty("showAbout", true);
    if (!m_popoverWindow->isVisible())
        toggleWindow();
}

void MenuBarController::quitApp() { QCoreApplication::quit(); }
