// Starts the compositor and waits, by connecting to it, until it advertises what the test needs.
#include "WaylandCompositor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>

namespace {

// Runs KWin or Weston without a real screen, in a temporary runtime folder and with libwayland's
// protocol trace going to a log file. The constructor does the whole start and blocks until the
// wanted global is advertised; on failure m_failure tells why. useForThisProcess then points Qt at
// the socket, which has to happen before the QGuiApplication exists. From there on tests read the
// trace back as lists of requests and events, with surfaceId and settle linking Qt's own
// connection to what the log shows.
constexpr char kSocketName[] = "wayland-test";
constexpr int kStartSeconds = 120;

// Carries the wanted interface into the registry callback and the result back out. It lives on the
// stack of advertises, so callbacks may use it only during that call.
struct GlobalSearch {
    const char *interface;
    bool found = false;
};

void globalAnnounced(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    auto *search = static_cast<GlobalSearch *>(data);
    if (std::strcmp(interface, search->interface) == 0)
        search->found = true;
}

// Has nothing to do but must exist, since libwayland aborts when an event arrives for a null
// handler.
void globalRemoved(void *, wl_registry *, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {&globalAnnounced, &globalRemoved};

// True when a new client connection at path sees the global; false while it cannot connect yet.
bool advertises(const QByteArray &path, const char *interface)
{
    wl_display *display = wl_display_connect(path.constData());
    if (!display)
        return false;
    GlobalSearch search{interface};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &search);
    // The server announces its globals before it answers the roundtrip's sync, so one roundtrip is
    // enough to have seen them.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && search.found;
}

QString lastLines(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return lines.mid(qMax(0, lines.size() - count)).join(u'\n');
}

}  // namespace

WaylandCompositor::WaylandCompositor(Kind kind) { m_running = start(kind); }

WaylandCompositor::~WaylandCompositor()
{
    // True also when start gave up before launching anything.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // The process has to be gone before the members it uses, such as the folder with its socket
    // and log, are destroyed.
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool WaylandCompositor::start(Kind kind)
{
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    m_runtimeDir = m_dir.filePath(QStringLiteral("runtime"));
    const QString configDir = m_dir.filePath(QStringLiteral("config"));
    QDir().mkpath(m_runtimeDir);
    QDir().mkpath(configDir);
    // A runtime folder is expected to be accessible to its owner alone.
    QFile::setPermissions(m_runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_logPath = m_dir.filePath(QStringLiteral("compositor.log"));

    // The variables removed here would lead the compositor to the surrounding desktop session,
    // where it could open as a nested window or talk to the real session bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    // Makes libwayland print the server's side of the protocol, which is the text that logLines
    // parses.
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("server"));

    QString program;
    QStringList arguments;
    const char *readyGlobal = nullptr;
    if (kind == Kind::KWin) {
        program = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
        if (program.isEmpty()) {
            m_failure = QStringLiteral("kwin_wayland is not installed (Debian package kwin-wayland)");
            return false;
        }
        // KWin leaves its blur off by default where it renders in software, as it does here.
        QFile config(configDir + QStringLiteral("/kwinrc"));
        // Has to be on disk before KWin starts, which finds it through the XDG_CONFIG_HOME set
        // above.
        if (!config.open(QIODevice::WriteOnly) || config.write("[Plugins]\nblurEnabled=true\n") < 0) {
            m_failure = QStringLiteral("cannot write kwinrc: ") + config.errorString();
            return false;
        }
        config.close();
        // Kept as a member because KWin needs the bus for as long as it runs.
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->isRunning()) {
            m_failure = QStringLiteral("no session bus for KWin: ") + m_bus->errors();
            return false;
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        // Lets the test read the screen back over ScreenShot2 (KWinScreenshot).
        environment.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        arguments = {QStringLiteral("--virtual"),
                     QStringLiteral("--socket"),
                     QString::fromLatin1(kSocketName),
                     QStringLiteral("--width=1024"),
                     QStringLiteral("--height=768"),
                     QStringLiteral("--no-lockscreen"),
                     QStringLiteral("--no-global-shortcuts"),
                     QStringLiteral("--no-kactivities")};
        // Waiting for this global, and not just for the socket, keeps tests from starting before
        // blur is available.
        readyGlobal = "org_kde_kwin_blur_manager";
    } else {
        program = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (program.isEmpty()) {
            m_failure = QStringLiteral("weston is not installed (Debian package weston)");
            return false;
        }
        arguments = {QStringLiteral("--backend=headless-backend.so"),
                     QStringLiteral("--socket=") + QString::fromLatin1(kSocketName),
                     QStringLiteral("--idle-time=0"),
                     QStringLiteral("--no-config"),
                     QStringLiteral("--width=1024"),
                     QStringLiteral("--height=768")};
        // Clients need this global to create ordinary windows, so its presence means that a test
        // window can be shown.
        readyGlobal = "xdg_wm_base";
    }

    m_process.setProcessEnvironment(environment);
    // Ends with the test even when the test itself is killed or crashes.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Both streams share one file. Appending keeps them from overwriting each other, and keeps the
    // output of a first attempt when KWin is started a second time.
    m_process.setStandardOutputFile(m_logPath, QIODevice::Append);
    m_process.setStandardErrorFile(m_logPath, QIODevice::Append);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(30000) && kind == Kind::KWin) {
        // kwin_wayland carries a file capability; where the capability bounding set lacks it
        // (containers) exec is refused. A copy of the same program without it runs.
        const QString copy = m_dir.filePath(QStringLiteral("kwin_wayland"));
        // The capability is stored in an extended attribute of the file, which QFile::copy does
        // not carry over.
        if (QFile::copy(program, copy)) {
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            m_process.start(copy, arguments);
            m_process.waitForStarted(30000);
        }
    }
    // Covers both the first attempt and the one with the copy.
    if (m_process.state() != QProcess::Running) {
        m_failure = program + QStringLiteral(" did not start: ") + m_process.errorString();
        return false;
    }
    return waitForGlobal(readyGlobal);
}

bool WaylandCompositor::waitForGlobal(const char *interface)
{
    // libwayland takes an absolute path as it is, so the XDG_RUNTIME_DIR of this process, which is
    // a different one, plays no part.
    const QByteArray path = QFile::encodeName(m_runtimeDir + u'/' + QString::fromLatin1(kSocketName));
    const QDeadlineTimer deadline(kStartSeconds * 1000);
    while (!advertises(path, interface)) {
        // No event loop runs here, so waitForFinished(0) is what lets QProcess notice an exit. It
        // returns false for a process already known to have ended, hence the check of the state as
        // well.
        if (m_process.waitForFinished(0) || m_process.state() != QProcess::Running) {
            m_failure = QStringLiteral("the compositor exited: ") + lastLines(m_logPath, 20);
            return false;
        }
        // Checked after an attempt, so the compositor is tried at least once.
        if (deadline.hasExpired()) {
            m_failure = QStringLiteral("the compositor did not advertise %1 within %2 s: ")
                            .arg(QString::fromLatin1(interface))
                            .arg(kStartSeconds) +
                        lastLines(m_logPath, 20);
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

void WaylandCompositor::useForThisProcess() const
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    // The full path spares changing XDG_RUNTIME_DIR for the rest of the process.
    qputenv("WAYLAND_DISPLAY", QFile::encodeName(m_runtimeDir + u'/' + QString::fromLatin1(kSocketName)));
}

// Parses the whole log anew on each call. The file only grows, so an index found earlier stays
// valid, but requests and events are numbered separately.
QStringList WaylandCompositor::logLines(bool events) const
{
    // "[1234567.890] wl_surface@12.commit()" for a request, "[1234567.890]  -> wl_callback@9.done(5)" for an event.
    static const QRegularExpression message(
        QStringLiteral(R"(^\[[^\]]*\]\s*(-> )?\s*([A-Za-z_0-9]+@\d+\.[A-Za-z_0-9]+\(.*\))\s*$)"));
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> complete = file.readAll().split('\n');
    complete.removeLast();  // empty, or a line still being written
    QStringList lines;
    for (const QByteArray &line : complete) {
        const QRegularExpressionMatch match = message.match(QString::fromUtf8(line));
        if (match.hasMatch() && match.hasCaptured(1) == events)
            lines.append(match.captured(2));
    }
    return lines;
}

QStringList WaylandCompositor::requests() const { return logLines(false); }

QStringList WaylandCompositor::events() const { return logLines(true); }

int WaylandCompositor::indexOfRequest(const QRegularExpression &pattern, int from) const
{
    // QStringList matches the pattern against the whole entry, so it has to cover the arguments
    // and the closing bracket too.
    return requests().indexOf(pattern, from);
}

int WaylandCompositor::waitForRequest(const QRegularExpression &pattern, int from, int timeoutMs) const
{
    int index = -1;
    // qWaitFor keeps processing events, so the application goes on drawing and sending requests
    // meanwhile. To find the following match, pass the returned index plus one as from.
    const bool found = QTest::qWaitFor([&] { return (index = indexOfRequest(pattern, from)) >= 0; }, timeoutMs);
    return found ? index : -1;
}

// The number that stands after the @ in the log, for building patterns. It is 0, which is no valid
// object id, while the window has no platform window or surface yet.
uint WaylandCompositor::surfaceId(QWindow &window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native || !window.handle())
        return 0;
    auto *surface = static_cast<wl_proxy *>(native->nativeResourceForWindow("surface", &window));
    return surface ? wl_proxy_get_id(surface) : 0;
}

// Once the roundtrip is answered, the compositor has handled the requests sent before it on this
// connection, so a test can look for them in the log.
bool WaylandCompositor::settle()
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display)
        return false;
    // A queue of its own waits for the answer without dispatching Qt's pending events from inside
    // this call.
    wl_event_queue *queue = wl_display_create_queue(display);
    const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
    wl_event_queue_destroy(queue);
    return answered && wl_display_get_error(display) == 0;
}
