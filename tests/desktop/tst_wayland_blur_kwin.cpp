// Blur behind the window under Wayland, against a real KWin (virtual output, blur effect on)
// started by the test: what the compositor receives for a window asked to blur, through its
// hide and show (a new surface each time) and its end; what KWin then shows on its screen
// (read back over D-Bus: the stripes behind the window smoothed out); and the blur effect
// turned off and on again over KWin's D-Bus interface. After every case the connection is
// healthy: KWin sent no protocol error.
#include "CompositorBlur.h"
#include "KWinScreenshot.h"
#include "TestEnvironment.h"
#include "RunOnCompositor.h"
#include "TranslucentWindow.h"
#include "WaylandCompositor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QtTest>
#include <memory>

namespace {

constexpr int kExposeTimeout = 60000;
constexpr char kBusName[] = "kwin-under-test";

QRegularExpression exactly(const QString &request) { return QRegularExpression(QRegularExpression::escape(request)); }

// A blur object made for the surface:
// "org_kde_kwin_blur_manager@20.create(new id org_kde_kwin_blur@31, wl_surface@12)".
QRegularExpression blurCreatedFor(uint surface,
                                  const QString &manager = QStringLiteral(R"(org_kde_kwin_blur_manager@\d+)"))
{
    return QRegularExpression(
        manager + QStringLiteral(R"(\.create\(new id (org_kde_kwin_blur@\d+), wl_surface@%1\))").arg(surface));
}

QString createdBlur(const QString &request)
{
    static const QRegularExpression newBlur(QStringLiteral(R"(new id (org_kde_kwin_blur@\d+))"));
    return newBlur.match(request).captured(1);
}

// Black and white stripes two pixels wide: sharp through a clear window, an even grey through a
// blurred one.
class StripedBackdrop : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int x = 0; x < width(); x += 2)
            painter.fillRect(x, 0, 2, height(), (x / 2) % 2 ? Qt::white : Qt::black);
    }
};

// How the backdrop shows through a TranslucentWindow on the screen: the pixels with the
// window's blue tint, and how much horizontal neighbours among them differ on average.
struct SeenThrough {
    qsizetype pixels = 0;
    double contrast = 0;
};

SeenThrough seenThrough(const QImage &screen)
{
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    const auto tinted = [](QRgb pixel) { return qBlue(pixel) - qRed(pixel) >= 5; };
    SeenThrough seen;
    qint64 difference = 0;
    qsizetype pairs = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x + 1 < image.width(); ++x) {
            if (!tinted(row[x]))
                continue;
            ++seen.pixels;
            if (tinted(row[x + 1])) {
                difference += qAbs(qRed(row[x]) - qRed(row[x + 1]));
                ++pairs;
            }
        }
    }
    seen.contrast = pairs ? double(difference) / double(pairs) : 0;
    return seen;
}

}  // namespace

class TestWaylandBlurKWin : public QObject {
    Q_OBJECT
public:
    explicit TestWaylandBlurKWin(const WaylandCompositor &compositor) : m_compositor(compositor) {}

private slots:
    void initTestCase();
    void offeredWhileTheEffectRuns();
    void wholeSurfaceAskedOncePerSurface();
    void askedAgainWhenShownAgain();
    void releasedWithTheWindow();
    void blursWhatIsBehindTheWindow_data();
    void blursWhatIsBehindTheWindow();
    void followsTheEffectTurnedOffAndOn();
    void cleanup();
    void cleanupTestCase();

private:
    // The blur made for the surface from request `from` on, committed with no region and then
    // applied by a commit of the surface; or what is missing.
    struct AppliedBlur {
        int created = -1;
        QString blur;
        QString failure;
    };
    AppliedBlur waitForAppliedBlur(uint surface, int from) const;
    QDBusInterface effects() const;

    const WaylandCompositor &m_compositor;
};

void TestWaylandBlurKWin::initTestCase()
{
    if (!m_compositor.isRunning())
        QSKIP(qPrintable(QStringLiteral("KWin did not start here: ") + m_compositor.failure()));
    QVERIFY2(QGuiApplication::platformName().startsWith(QLatin1String("wayland")),
             "Qt's Wayland platform plugin did not connect to KWin (Debian package qt6-wayland)");
    QVERIFY(QDBusConnection::connectToBus(m_compositor.busAddress(), QString::fromLatin1(kBusName)).isConnected());
}

void TestWaylandBlurKWin::cleanupTestCase() { QDBusConnection::disconnectFromBus(QString::fromLatin1(kBusName)); }

void TestWaylandBlurKWin::cleanup()
{
    QVERIFY(WaylandCompositor::settle());
    QCOMPARE(m_compositor.events().filter(QRegularExpression(QStringLiteral(R"(^wl_display@1\.error\()"))),
             QStringList());
}

QDBusInterface TestWaylandBlurKWin::effects() const
{
    return QDBusInterface(QStringLiteral("org.kde.KWin"), QStringLiteral("/Effects"),
                          QStringLiteral("org.kde.kwin.Effects"), QDBusConnection(QString::fromLatin1(kBusName)));
}

TestWaylandBlurKWin::AppliedBlur TestWaylandBlurKWin::waitForAppliedBlur(uint surface, int from) const
{
    AppliedBlur applied;
    const auto fail = [&](const QString &what) {
        applied.failure = what + QStringLiteral("; requests since:\n  ") +
                          m_compositor.requests().mid(from).join(QStringLiteral("\n  "));
        return applied;
    };
    applied.created = m_compositor.waitForRequest(blurCreatedFor(surface), from);
    if (applied.created < 0)
        return fail(QStringLiteral("no blur made for wl_surface@%1").arg(surface));
    applied.blur = createdBlur(m_compositor.requests().at(applied.created));
    const int committed =
        m_compositor.waitForRequest(exactly(applied.blur + QStringLiteral(".commit()")), applied.created);
    if (committed < 0)
        return fail(applied.blur + QStringLiteral(" not committed"));
    // The whole surface is asked for by setting no region.
    if (m_compositor.indexOfRequest(
            QRegularExpression(QRegularExpression::escape(applied.blur) + QStringLiteral(R"(\.set_region\(.*)")),
            applied.created) >= 0)
        return fail(applied.blur + QStringLiteral(" has a region"));
    if (m_compositor.waitForRequest(exactly(QStringLiteral("wl_surface@%1.commit()").arg(surface)), committed) < 0)
        return fail(QStringLiteral("wl_surface@%1 not committed after ").arg(surface) + applied.blur);
    return applied;
}

void TestWaylandBlurKWin::offeredWhileTheEffectRuns()
{
    QDBusReply<bool> loaded = effects().call(QStringLiteral("isEffectLoaded"), QStringLiteral("blur"));
    QVERIFY2(loaded.isValid(), qPrintable(loaded.error().message()));
    QVERIFY(loaded.value());
    QVERIFY(CompositorBlur::isOffered());
}

void TestWaylandBlurKWin::wholeSurfaceAskedOncePerSurface()
{
    const int start = m_compositor.requests().size();
    TranslucentWindow window;
    // As the app does: a native window first, asked before it is first shown.
    window.create();
    const uint surface = WaylandCompositor::surfaceId(window);
    QVERIFY(surface != 0);
    QVERIFY(CompositorBlur::request(&window));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kExposeTimeout));
    const AppliedBlur applied = waitForAppliedBlur(surface, start);
    QVERIFY2(applied.failure.isEmpty(), qPrintable(applied.failure));

    // Asked again on the same surface: the blur it has is kept, no second object is made.
    QVERIFY(CompositorBlur::request(&window));
    QVERIFY(WaylandCompositor::settle());
    QCOMPARE(m_compositor.requests().mid(start).filter(blurCreatedFor(surface)).size(), 1);
}

void TestWaylandBlurKWin::askedAgainWhenShownAgain()
{
    const int start = m_compositor.requests().size();
    TranslucentWindow window;
    // As the app does: ask whenever the window becomes visible. Under Wayland the surface does
    // not exist yet at that point; the blur is asked for once it does.
    connect(&window, &QWindow::visibleChanged, &window, [&window](bool visible) {
        if (visible)
            CompositorBlur::request(&window);
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kExposeTimeout));
    const uint first = WaylandCompositor::surfaceId(window);
    const AppliedBlur firstBlur = waitForAppliedBlur(first, start);
    QVERIFY2(firstBlur.failure.isEmpty(), qPrintable(firstBlur.failure));

    window.hide();
    const int released =
        m_compositor.waitForRequest(exactly(firstBlur.blur + QStringLiteral(".release()")), firstBlur.created);
    QVERIFY(released > firstBlur.created);
    QVERIFY(m_compositor.waitForRequest(exactly(QStringLiteral("wl_surface@%1.destroy()").arg(first)),
                                        firstBlur.created) >= 0);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kExposeTimeout));
    const uint second = WaylandCompositor::surfaceId(window);
    QVERIFY(second != 0);
    const AppliedBlur secondBlur = waitForAppliedBlur(second, released);
    QVERIFY2(secondBlur.failure.isEmpty(), qPrintable(secondBlur.failure));
}

void TestWaylandBlurKWin::releasedWithTheWindow()
{
    const int start = m_compositor.requests().size();
    auto window = std::make_unique<TranslucentWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kExposeTimeout));
    QVERIFY(CompositorBlur::request(window.get()));
    const AppliedBlur applied = waitForAppliedBlur(WaylandCompositor::surfaceId(*window), start);
    QVERIFY2(applied.failure.isEmpty(), qPrintable(applied.failure));

    window.reset();
    QVERIFY(m_compositor.waitForRequest(exactly(applied.blur + QStringLiteral(".release()")), applied.created) >
            applied.created);
}

void TestWaylandBlurKWin::blursWhatIsBehindTheWindow_data()
{
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("shownAgain");
    QTest::newRow("asked") << true << false;
    QTest::newRow("asked, then hidden and shown again") << true << true;
    QTest::newRow("not asked") << false << false;
}

void TestWaylandBlurKWin::blursWhatIsBehindTheWindow()
{
    QFETCH(bool, asked);
    QFETCH(bool, shownAgain);
    StripedBackdrop backdrop;
    backdrop.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop, kExposeTimeout));
    TranslucentWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kExposeTimeout));
    if (asked)
        QVERIFY(CompositorBlur::request(&window));
    if (shownAgain) {
        window.hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kExposeTimeout));
    }

    // Most of the window in sight, and the stripes behind it smoothed out (contrast near 0) or
    // plain to see (about 67: every other pair of neighbours differs by 135).
    const qsizetype inSight = qsizetype(window.width()) * window.height() / 2;
    constexpr double kSmooth = 10;
    constexpr double kSharp = 30;
    SeenThrough seen;
    QString error;
    const bool shown = QTest::qWaitFor(
        [&] {
            seen = seenThrough(
                KWinScreenshot::captureActiveScreen(QDBusConnection(QString::fromLatin1(kBusName)), &error));
            return seen.pixels >= inSight && (asked ? seen.contrast < kSmooth : seen.contrast > kSharp);
        },
        60000);
    QVERIFY2(
        shown,
        qPrintable(QStringLiteral("%1 tinted pixels, contrast %2 %3").arg(seen.pixels).arg(seen.contrast).arg(error)));
}

void TestWaylandBlurKWin::followsTheEffectTurnedOffAndOn()
{
    QDBusInterface kwinEffects = effects();
    QDBusMessage unloaded = kwinEffects.call(QStringLiteral("unloadEffect"), QStringLiteral("blur"));
    QVERIFY2(unloaded.type() == QDBusMessage::ReplyMessage, qPrintable(unloaded.errorMessage()));
    // KWin withdraws the global a moment after the effect goes.
    QTRY_VERIFY_WITH_TIMEOUT(!CompositorBlur::isOffered(), 60000);

    const int start = m_compositor.requests().size();
    TranslucentWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kExposeTimeout));
    const uint surface = WaylandCompositor::surfaceId(window);
    QVERIFY(!CompositorBlur::request(&window));
    QVERIFY(WaylandCompositor::settle());
    QCOMPARE(m_compositor.requests().mid(start).filter(blurCreatedFor(surface)).size(), 0);

    QDBusReply<bool> loaded = kwinEffects.call(QStringLiteral("loadEffect"), QStringLiteral("blur"));
    QVERIFY2(loaded.isValid() && loaded.value(), qPrintable(loaded.error().message()));
    QTRY_VERIFY_WITH_TIMEOUT(CompositorBlur::isOffered(), 60000);
    const int before = m_compositor.requests().size();
    QVERIFY(CompositorBlur::request(&window));

    // Made from the manager bound after the global came back, not from the withdrawn one.
    QVERIFY(WaylandCompositor::settle());
    const QStringList requests = m_compositor.requests();
    static const QRegularExpression bind(
        QStringLiteral(R"(wl_registry@\d+\.bind\(\d+, "org_kde_kwin_blur_manager", 1, new id \[unknown\]@(\d+)\))"));
    const int bound = requests.lastIndexOf(bind);
    QVERIFY(bound >= 0);
    const QString manager = QStringLiteral("org_kde_kwin_blur_manager@") + bind.match(requests.at(bound)).captured(1);
    QVERIFY(m_compositor.waitForRequest(blurCreatedFor(surface, QRegularExpression::escape(manager)), before) >= 0);
    const AppliedBlur applied = waitForAppliedBlur(surface, before);
    QVERIFY2(applied.failure.isEmpty(), qPrintable(applied.failure));
}

int main(int argc, char *argv[])
{
    return runOnCompositor<TestWaylandBlurKWin>(WaylandCompositor::Kind::KWin, argc, argv);
}

#include "tst_wayland_blur_kwin.moc"
