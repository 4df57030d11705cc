// Picks the way to ask by Qt's platform plugin.
#include "CompositorBlur.h"

#include "WaylandBlur.h"
#include "X11Blur.h"

#include <QGuiApplication>

namespace {

enum class Platform { X11, Wayland, Other };

// Qt names its X11 plugin "xcb"; the Wayland plugins share a prefix, as in "wayland-egl", so they
// are matched by their start.
Platform platform()
{
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("xcb"))
        return Platform::X11;
    if (name.startsWith(QLatin1String("wayland")))
        return Platform::Wayland;
    return Platform::Other;
}

}  // namespace

namespace CompositorBlur {

// Hands the question to the backend of the running platform; elsewhere it answers false without
// asking anything.
bool isOffered()
{
    switch (platform()) {
    case Platform::X11:
        return X11Blur::isOffered();
    case Platform::Wayland:
        return WaylandBlur::isOffered();
    case Platform::Other:
        break;
    }
    return false;
}

// Follows the same branches as isOffered(), so the request goes to the backend that gave the
// answer.
bool request(QWindow *window)
{
    switch (platform()) {
    case Platform::X11:
        return X11Blur::request(window);
    case Platform::Wayland:
        return WaylandBlur::request(window);
    case Platform::Other:
        break;
    }
    return false;
}

}  // namespace CompositorBlur
