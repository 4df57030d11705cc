// The tray icon and the main window it shows and hides; its right-click menu and the
// About sheet. One shared instance, given its manager and set up once at launch by the app.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>
#include <memory>

class DownloadManager;
class QMenu;
class PopoverWindow;

class MenuBarController : public QObject {
    Q_OBJECT
public:
    // The root view hosted by the shared instance's window.
    static const QUrl kContentView;

    static MenuBarController &shared();
    explicit MenuBarController(const QUrl &rootView, QObject *parent = nullptr);
    ~MenuBarController() override;

    // The downloads the tray's tooltip sums up, whose vanished files leave the list each time the
    // window is shown; set before setupMenuBar(). Without one the tooltip stays "Kestrify".
    void setManager(DownloadManager *manager);

    // Creates the tray icon and the hidden main window.
    void setupMenuBar();

    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    PopoverWindow *popoverWindow() const { return m_popoverWindow.get(); }
    // False when the desktop has no tray: the window is then the app's only presence.
    bool hasTray() const;

    // The right-click menu, built anew for every click.
    std::unique_ptr<QMenu> buildMenu();

public slots:
    void handleClick(QSystemTrayIcon::ActivationReason reason);
    void toggleWindow();
    void showMenu();
    void showWindow();
    void openSettings();
    void showAbout();
    void quitApp();

private:
    void placeWindow();

    QUrl m_rootView;
    QPointer<DownloadManager> m_manager;
    QSystemTrayIcon *m_statusItem = nullptr;
    std::unique_ptr<PopoverWindow> m_popoverWindow;
};
