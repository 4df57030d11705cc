// Blur behind the window under a Wayland compositor without KDE's blur protocol (Weston's
// headless backend, started by the test): blur is not offered, nothing is asked, and the
// window shows, hides and shows again on a healthy connection.
#include "CompositorBlur.h"
#include "TestEnvironment.h"
#include "RunOnCompositor.h"
#include "TranslucentWindow.h"
#include "WaylandCompositor.h"

#include <QGuiApplication>
#include <QtTest>

class TestWaylandBlurWeston : public QObject {
    Q_OBJECT
public:
    explicit TestWaylandBlurWeston(const WaylandCompositor &compositor) : m_compositor(compositor) {}

private slots:
    void initTestCase()
    {
        if (!m_compositor.isRunning())
            QSKIP(qPrintable(QStringLiteral("Weston did not start here: ") + m_compositor.failure()));
        QVERIFY2(QGuiApplication::platformName().startsWith(QLatin1String("wayland")),
                 "Qt's Wayland platform plugin did not connect to Weston (Debian package qt6-wayland)");
    }

    void nothingAskedAndTheWindowWorks()
    {
        QVERIFY(!CompositorBlur::isOffered());
        TranslucentWindow window;
        // As the app does: ask whenever the window becomes visible, and once it is.
        QList<bool> askedWhenVisible;
        connect(&window, &QWindow::visibleChanged, &window, [&](bool visible) {
            if (visible)
                askedWhenVisible.append(CompositorBlur::request(&window));
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 60000));
        QVERIFY(!CompositorBlur::request(&window));
        window.hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 60000));
        QVERIFY(!CompositorBlur::request(&window));
        QCOMPARE(askedWhenVisible, QList<bool>({false, false}));

        QVERIFY(WaylandCompositor::settle());
        QCOMPARE(m_compositor.requests().filter(QStringLiteral("org_kde_kwin_blur")), QStringList());
        QCOMPARE(m_compositor.events().filter(QRegularExpression(QStringLiteral(R"(^wl_display@1\.error\()"))),
                 QStringList());
        // The window did reach the compositor, twice.
        QVERIFY(m_compositor.requests()
                    .filter(QRegularExpression(QStringLiteral(R"(^xdg_wm_base@\d+\.get_xdg_surface\()")))
                    .size() >= 2);
    }

private:
    const WaylandCompositor &m_compositor;
};

int main(int argc, char *argv[])
{
    return runOnCompositor<TestWaylandBlurWeston>(WaylandCompositor::Kind::Weston, argc, argv);
}

#include "tst_wayland_blur_weston.moc"
