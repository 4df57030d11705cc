// Blur behind the window on a real X server (Xvfb started by the test): nothing is asked
// while no compositor announces blur; once the atom exists, the window carries the
// whole-window blur region.
#include "CompositorBlur.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>
#include <QtTest>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Assigned before Xvfb is launched, so it is non-null even when the start failed. main() stops the
// process and deletes it once the application is gone.
QProcess *xvfb = nullptr;

// Starts Xvfb on a display number of its own choosing and points DISPLAY at it.
bool startXvfb()
{
    xvfb = new QProcess;
    xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                         QStringLiteral("tcp")});
    if (!xvfb->waitForStarted(10000))
        return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // With -displayfd 1, Xvfb writes its display number and a newline to standard output once it
    // takes clients. The number may arrive in pieces, so reading goes on until the newline, for 30
    // seconds at most, or until the process ends.
    while (!out.contains('\n') && timer.elapsed() < 30000 && xvfb->state() == QProcess::Running) {
        xvfb->waitForReadyRead(200);
        out += xvfb->readAllStandardOutput();
    }
    const QByteArray number = out.trimmed();
    if (number.isEmpty())
        return false;
    // Both variables must be set before main() constructs QGuiApplication, which picks its
    // platform and connects at that moment. An output of "7\n" becomes the display ":7".
    qputenv("DISPLAY", ":" + number);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// The defaults describe a property that isn't there. A length of -1 keeps that apart from a
// property that exists but is empty, which has length 0.
struct WindowProperty {
    bool present = false;
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 0;
    int length = -1;
};

// Asks the server over a connection of its own, so the answer is what the server holds and not
// what Qt believes it set.
WindowProperty readProperty(xcb_window_t window, const char *name)
{
    WindowProperty result;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even when it fails, and that object has to be released with
    // xcb_disconnect() too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return result;
    }
    // The 1 means "only if it exists". Without it, looking for the property would create the atom,
    // which is the very sign of a compositor offering blur here.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        // For a property the window lacks, the server still replies, with type None. The reply is
        // null if the request failed.
        if (reply && reply->type != XCB_ATOM_NONE) {
            result = {true, reply->type, reply->format, xcb_get_property_value_length(reply)};
        }
        std::free(reply);
    }
    std::free(atom);
    xcb_disconnect(connection);
    return result;
}

// What KWin does while its blur effect runs: the atom comes to exist.
bool announceBlur()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const char *name = "_KDE_NET_WM_BLUR_BEHIND_REGION";
    // The 0 creates the atom if it is missing, unlike the lookup in readProperty().
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const bool ok = atom && atom->atom != XCB_ATOM_NONE;
    std::free(atom);
    // The atom outlives the connection: atoms stay for the server's lifetime.
    xcb_disconnect(connection);
    return ok;
}

}  // namespace

class TestCompositorBlur : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(xvfb && QGuiApplication::platformName() == QLatin1String("xcb"), "no X server for the test");
    }
    // Has to stay ahead of wholeWindowBlurOnceOffered(): Qt Test runs the slots in the order they
    // are declared, and the atom created there can't be taken back.
    void nothingAskedWithoutACompositor()
    {
        QWindow window;
        window.resize(200, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QVERIFY(!CompositorBlur::isOffered());
        QVERIFY(!CompositorBlur::request(&window));
        QVERIFY(!readProperty(xcb_window_t(window.winId()), "_KDE_NET_WM_BLUR_BEHIND_REGION").present);
    }
    void wholeWindowBlurOnceOffered()
    {
        QVERIFY(announceBlur());
        QVERIFY(CompositorBlur::isOffered());
        QWindow window;
        // Not yet a native window: nothing to ask for.
        QVERIFY(!CompositorBlur::request(&window));
        window.resize(200, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QVERIFY(CompositorBlur::request(&window));
        const WindowProperty region = readProperty(xcb_window_t(window.winId()), "_KDE_NET_WM_BLUR_BEHIND_REGION");
        QVERIFY(region.present);
        QCOMPARE(region.type, xcb_atom_t(XCB_ATOM_CARDINAL));
        QCOMPARE(region.format, 32);
        QCOMPARE(region.length, 0);  // no rectangles: the whole window
    }
    void cleanupTestCase() {}
};

int main(int argc, char *argv[])
{
    TestEnvironment::setUp();
    const bool started = startXvfb();
    int result = 1;
    {
        // The inner scope destroys the application, and with it Qt's connection, before the X
        // server is stopped below.
        QGuiApplication app(argc, argv);
        TestCompositorBlur test;
        if (!started)
            qWarning("Xvfb did not start");
        result = QTest::qExec(&test, argc, argv);
    }
    if (xvfb) {
        xvfb->terminate();
        if (!xvfb->waitForFinished(10000))
            xvfb->kill();
        // Collects the process after a kill(); returns at once if it had already ended.
        xvfb->waitForFinished(5000);
        delete xvfb;
    }
    return result;
}

#include "tst_compositor_blur.moc"
