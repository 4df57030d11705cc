// The app's place in the desktop session: the single-instance socket, the launch's URLs,
// notifications for finished downloads, the window's open and show-in-folder requests, the
// settings' folder chooser (the desktop portal, else Qt's dialog), and blur behind the window
// where the compositor offers it.
#pragma once

#include "DesktopFiles.h"
#include "DesktopNotifier.h"
#include "DownloadFolderChoice.h"
#include "SingleInstance.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class DownloadManager;
class MenuBarController;

class DesktopSession : public QObject {
    Q_OBJECT
public:
    // The arguments that are not options.
    static QStringList urlArguments(const QStringList &arguments);

    // Hands the URLs to an instance already running, or becomes the running instance.
    explicit DesktopSession(const QStringList &urls, QObject *parent = nullptr);
    ~DesktopSession() override;

    // True when another instance took the URLs: this process should end.
    bool handedOver() const { return m_handedOver; }

    // Connects to the engine and the tray's window (both must outlive this session), and adds the
    // launch's own URLs. Once, after the window exists.
    void start(DownloadManager &manager, MenuBarController &menuBar);

private:
    // Adds each URL as the add sheet would and shows the window.
    void activate(const QStringList &urls);

    SingleInstance m_instance;
    DesktopFiles m_files;
    DesktopNotifier m_notifier;
    DownloadFolderChoice m_folderChoice;
    QStringList m_launchUrls;
    QPointer<DownloadManager> m_manager;
    QPointer<MenuBarController> m_menuBar;
    bool m_handedOver = false;
};
