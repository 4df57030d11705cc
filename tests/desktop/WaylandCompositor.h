// A real Wayland compositor of the test's own: KWin on its virtual output (with its blur effect
// on and a private D-Bus session bus) or Weston's headless backend (no blur at all). It listens
// in a private runtime folder and logs every request it receives (WAYLAND_DEBUG=server) to a
// file the test reads. Start it before the QGuiApplication, which connects to it.
#pragma once

#include "PrivateBus.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QWindow;

class WaylandCompositor {
public:
    enum class Kind { KWin, Weston };

    explicit WaylandCompositor(Kind kind);
    ~WaylandCompositor();

    // Started and taking clients; otherwise failure() says why.
    bool isRunning() const { return m_running; }
    QString failure() const { return m_failure; }
    // The compositor's session bus (KWin only), for its D-Bus interface.
    QString busAddress() const { return m_bus ? m_bus->address() : QString(); }

    // Points this process's Qt at the compositor: QT_QPA_PLATFORM and WAYLAND_DISPLAY.
    void useForThisProcess() const;

    // The requests received so far from every client, as libwayland prints them without the
    // time: "wl_surface@12.commit()", "org_kde_kwin_blur_manager@20.create(new id org_kde_kwin_blur@31,
    // wl_surface@12)".
    QStringList requests() const;
    // The events sent so far, printed the same way ("wl_display@1.error(...)").
    QStringList events() const;
    // Where the first request from index `from` on matches the whole pattern, or -1.
    int indexOfRequest(const QRegularExpression &pattern, int from = 0) const;
    // The same, waiting until one comes; generous by default, the compositor renders in software.
    int waitForRequest(const QRegularExpression &pattern, int from = 0, int timeoutMs = 60000) const;

    // Waits until the compositor has handled every request this application sent so far (a round
    // trip on Qt's connection, through a queue of the test's own); false when the connection failed.
    static bool settle();
    // The id the compositor knows the window's current surface by; 0 while it has none.
    static uint surfaceId(QWindow &window);

private:
    bool start(Kind kind);
    bool waitForGlobal(const char *interface);
    QStringList logLines(bool events) const;

    QTemporaryDir m_dir;
    QString m_runtimeDir;
    QString m_logPath;
    std::unique_ptr<PrivateBus> m_bus;
    QProcess m_process;
    bool m_running = false;
    QString m_failure;
};
