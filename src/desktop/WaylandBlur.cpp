// The blur manager is found and bound on an event queue of our own, so a round trip here never
// dispatches Qt's events; the blur objects made from it share that queue (they have no events).
#include "WaylandBlur.h"

#include "blur-client-protocol.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstring>

namespace {

// The application's Wayland connection to the blur manager, while the compositor advertises
// it. Closed, every blur made from it released first, before Qt's platform plugin closes the
// display.
class BlurGlobal : public QObject {
    Q_OBJECT
public:
    // The one for this application's Wayland display, made on first use; null when there is none.
    static BlurGlobal *instance();
    // The one made so far, if any.
    static BlurGlobal *existing() { return s_instance; }
    ~BlurGlobal() override;

    // The bound manager after taking in what the registry said since; null while not advertised.
    org_kde_kwin_blur_manager *manager();
    void flush() { wl_display_flush(m_display); }

signals:
    // The queue is about to go: blur objects made from it are released now.
    void closing();

private:
    explicit BlurGlobal(wl_display *display);
    static void announced(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void removed(void *data, wl_registry *registry, uint32_t name);
    static void close();

    static inline BlurGlobal *s_instance = nullptr;
    static constexpr wl_registry_listener kRegistryListener = {&BlurGlobal::announced, &BlurGlobal::removed};

    wl_display *m_display;
    wl_event_queue *m_queue;
    wl_registry *m_registry = nullptr;
    org_kde_kwin_blur_manager *m_manager = nullptr;
    uint32_t m_managerName = 0;
};

BlurGlobal *BlurGlobal::instance()
{
    if (s_instance || !qGuiApp)
        return s_instance;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display)
        return nullptr;
    s_instance = new BlurGlobal(display);
    // Post routines run while the application still has its platform plugin, hence its display.
    qAddPostRoutine(&BlurGlobal::close);
    return s_instance;
}

void BlurGlobal::close()
{
    delete s_instance;
    s_instance = nullptr;
}

BlurGlobal::BlurGlobal(wl_display *display) : m_display(display), m_queue(wl_display_create_queue(display))
{
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), m_queue);
    m_registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(m_registry, &kRegistryListener, this);
    // The globals as they are now; later changes wait on the queue until manager() is asked.
    wl_display_roundtrip_queue(m_display, m_queue);
}

BlurGlobal::~BlurGlobal()
{
    emit closing();
    if (m_manager)
        org_kde_kwin_blur_manager_destroy(m_manager);
    wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    wl_event_queue_destroy(m_queue);
}

org_kde_kwin_blur_manager *BlurGlobal::manager()
{
    wl_display_dispatch_queue_pending(m_display, m_queue);
    return m_manager;
}

void BlurGlobal::announced(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *self = static_cast<BlurGlobal *>(data);
    if (self->m_manager || std::strcmp(interface, org_kde_kwin_blur_manager_interface.name) != 0)
        return;
    self->m_manager = static_cast<org_kde_kwin_blur_manager *>(
        wl_registry_bind(registry, name, &org_kde_kwin_blur_manager_interface, 1));
    self->m_managerName = name;
}

// The compositor stopped blurring (its effect was turned off): nothing more is made from the old
// manager; blur objects made before stay valid and are released as usual.
void BlurGlobal::removed(void *data, wl_registry *, uint32_t name)
{
    auto *self = static_cast<BlurGlobal *>(data);
    if (!self->m_manager || name != self->m_managerName)
        return;
    org_kde_kwin_blur_manager_destroy(self->m_manager);
    self->m_manager = nullptr;
    self->m_managerName = 0;
}

wl_surface *surfaceOf(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!window->handle() || !native)
        return nullptr;
    return static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window));
}

// Keeps one blur object on the window's current surface. Qt destroys the surface when the
// window is hidden and makes a new one when it is shown: the blur goes with the old one and is
// asked for again once the new one is exposed.
class BlurFollower : public QObject {
    Q_OBJECT
public:
    explicit BlurFollower(QWindow *window) : QObject(window), m_window(window) { window->installEventFilter(this); }
    ~BlurFollower() override { release(); }

    // Asks for the blur on the current surface unless it has it already; true when it has it.
    bool follow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();

    QWindow *m_window;
    org_kde_kwin_blur *m_blur = nullptr;
    wl_surface *m_surface = nullptr;
};

bool BlurFollower::follow()
{
    wl_surface *surface = surfaceOf(m_window);
    if (!surface)
        return false;
    if (m_blur && surface == m_surface)
        return true;
    release();
    BlurGlobal *global = BlurGlobal::instance();
    org_kde_kwin_blur_manager *manager = global ? global->manager() : nullptr;
    if (!manager)
        return false;
    m_blur = org_kde_kwin_blur_manager_create(manager, surface);
    m_surface = surface;
    // No region set: the whole surface.
    org_kde_kwin_blur_commit(m_blur);
    // Blur is surface state and applies with the surface's next commit. Made here, not left to
    // the next frame, which a window with nothing new to show may never draw; Qt leaves no
    // other state pending between its own commits.
    wl_surface_commit(surface);
    global->flush();
    connect(global, &BlurGlobal::closing, this, &BlurFollower::release, Qt::UniqueConnection);
    return true;
}

void BlurFollower::release()
{
    if (!m_blur)
        return;
    org_kde_kwin_blur_release(m_blur);
    m_blur = nullptr;
    m_surface = nullptr;
    if (BlurGlobal *global = BlurGlobal::existing())
        global->flush();
}

bool BlurFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Expose:
        if (m_window->isExposed())
            follow();
        break;
    case QEvent::Hide:
        // The hidden window's surface is gone already.
        release();
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            release();
        break;
    default:
        break;
    }
    return false;
}

}  // namespace

namespace WaylandBlur {

bool isOffered()
{
    BlurGlobal *global = BlurGlobal::instance();
    return global && global->manager();
}

bool request(QWindow *window)
{
    if (!window || !isOffered())
        return false;
    auto *follower = window->findChild<BlurFollower *>(QString(), Qt::FindDirectChildrenOnly);
    if (!follower)
        follower = new BlurFollower(window);
    return follower->follow();
}

}  // namespace WaylandBlur

#include "WaylandBlur.moc"
