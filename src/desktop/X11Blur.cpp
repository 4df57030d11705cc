// The property is a list of rectangles (x, y, width, height), empty for the whole window.
#include "X11Blur.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kBlurAtom[] = "_KDE_NET_WM_BLUR_BEHIND_REGION";

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The atom when someone (the compositor) has created it, else XCB_ATOM_NONE.
xcb_atom_t existingAtom(xcb_connection_t *connection)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, std::strlen(kBlurAtom), kBlurAtom);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

namespace X11Blur {

bool isOffered()
{
    xcb_connection_t *connection = x11Connection();
    return connection && existingAtom(connection) != XCB_ATOM_NONE;
}

bool request(QWindow *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!window || !connection || !window->handle())
        return false;
    const xcb_atom_t atom = existingAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom, XCB_ATOM_CARDINAL,
                        32, 0, nullptr);
    xcb_flush(connection);
    return true;
}

}  // namespace X11Blur
