// The style kit's pieces on screen: the glass card, the activity bars (which move at
// the beats they are given, never on their own), the turning arc, the scattered dots and the speed gauge's ring.
#include "TestEnvironment.h"
#include "ViewHarness.h"
#include "ViewSingletonsFixture.h"

#include <QDeadlineTimer>
#include <QQuickItem>
#include <QTest>

// Loads one view per test into a ViewHarness window, sets properties on its root and reads back
// properties, item sizes or grabbed pixels. Animations run in real time: the tests wait for an end
// value with a generous limit, then in places wait a little longer to show that nothing moves any
// more.
class TestStyleKit : public QObject {
    Q_OBJECT
    // What the views' singletons stand for, as the app provides them.
    ViewSingletonsFixture m_views;

private slots:
    void glassCardIgnoresBlur();
    void squareGlassCardHasBorderInItsCorner();
    void activityBarsStartFlatThenMoveWithinRange();
    void purpleArcTurnsOnceAndStops();
    void dotsStayInTheirSpace_data();
    void dotsStayInTheirSpace();
    void gaugeShowsSpeed_data();
    void gaugeShowsSpeed();
    void newGaugeGrowsFromAnEmptyRing();

private:
    static QImage card(double cornerRadius, double blur);
};

// Each call opens a fresh 120 by 80 window. Its black background shows wherever the card paints
// nothing, which the corner checks depend on.
QImage TestStyleKit::card(double cornerRadius, double blur)
{
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("GlassMorphic")),
                        {{"cornerRadius", cornerRadius}, {"blur", blur}}, QSize(120, 80));
    harness.window().setColor(Qt::black);
    return harness.grab();
}

void TestStyleKit::glassCardIgnoresBlur()
{
    QCOMPARE(card(16, 0), card(16, 20));
}

void TestStyleKit::squareGlassCardHasBorderInItsCorner()
{
    const QImage square = card(0, 20);
    const QImage rounded = card(16, 20);
    // A radius of 16 cuts the corner away, leaving the bare background at (0, 0). The square card
    // must paint that same pixel.
    QCOMPARE(rounded.pixelColor(0, 0), QColor(Qt::black));
    QVERIFY(square.pixelColor(0, 0).lightness() > 30);
    // The border is brighter than the glass inside it.
    QVERIFY(square.pixelColor(0, 40).lightness() > square.pixelColor(60, 40).lightness());
    // Columns 0 and 119 are the outermost of the 120, so the left and right borders must match in
    // colour.
    QCOMPARE(square.pixelColor(0, 40), square.pixelColor(119, 40));
}

void TestStyleKit::activityBarsStartFlatThenMoveWithinRange()
{
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("WaveformMini")), {}, QSize(40, 20));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    const QList<QQuickItem *> bars = harness.items(QStringLiteral("bar"));
    QCOMPARE(bars.size(), 5);
    // Reads the bars anew at each call, so a list saved earlier can be compared with the present
    // heights.
    const auto heights = [&bars] {
        QList<double> values;
        for (QQuickItem *bar : bars)
            values.append(bar->height());
        return values;
    };
    for (QQuickItem *bar : bars) {
        QCOMPARE(bar->height(), 4.0);
        QCOMPARE(bar->width(), 3.0);
    }
    // No beat, no movement.
    QTest::qWait(300);
    QCOMPARE(heights(), QList<double>(5, 4.0));

    // Each beat (bytes arrived) draws new heights, always within 4...12.
    bool moved = false;
    for (int beat = 1; beat <= 20; ++beat) {
        // The beat counts up because setting a property to the value it already has signals no
        // change, and the bars would see no beat.
        harness.root()->setProperty("beat", beat);
        for (double height : heights()) {
            QVERIFY(height >= 4.0 && height <= 12.0);
            // A single beat need not raise a bar above 4, so movement is asked for only over the
            // twenty beats together.
            moved |= height > 4.0;
        }
    }
    QVERIFY(moved);
    const QList<double> still = heights();
    QTest::qWait(300);
    // Without a beat the bars hold their last heights; they do not sink back to 4.
    QCOMPARE(heights(), still);

    // A hidden window's bars take no beats.
    harness.window().hide();
    // Hiding may reach the view with a delay. Sending the beat before onScreen turns false could
    // still move the bars.
    QTRY_VERIFY(!harness.root()->property("onScreen").toBool());
    harness.root()->setProperty("beat", 21);
    QCOMPARE(heights(), still);
}

void TestStyleKit::purpleArcTurnsOnceAndStops()
{
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("AnimatedPurpleBorder")), {}, QSize(300, 60));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    QQuickItem *arc = harness.root();
    // Read straight after loading, while the turn is still under way.
    QVERIFY(arc->rotation() < 360);
    QTRY_COMPARE_WITH_TIMEOUT(arc->rotation(), 360.0, 30000);
    QTest::qWait(300);
    // Still exactly 360 after a further 300 ms: the arc neither starts again nor jumps back to 0.
    QCOMPARE(arc->rotation(), 360.0);
}

void TestStyleKit::dotsStayInTheirSpace_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::newRow("window") << 800.0 << 800.0;
    QTest::newRow("no width") << 0.0 << 400.0;
    QTest::newRow("lower than the largest dot") << 600.0 << 100.0;
}

void TestStyleKit::dotsStayInTheirSpace()
{
    QFETCH(double, width);
    QFETCH(double, height);
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("BackgroundParticles")), {}, QSize(300, 300));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    // The root item is resized rather than the window, which stays 300 by 300, so that a width of
    // 0 can be tried. The dots are read only after this.
    harness.root()->setSize(QSizeF(width, height));

    const QVariantList dots = harness.root()->property("dots").toList();
    QCOMPARE(dots.size(), 20);
    for (const QVariant &value : dots) {
        const QVariantMap dot = value.toMap();
        const double diameter = dot.value("diameter").toDouble();
        // The height caps both ends of the range 50 to 150: at height 100 the diameters lie
        // between 50 and 100.
        QVERIFY(diameter >= std::min(50.0, height) && diameter <= std::min(150.0, height));
        // With a width of 0 the only x that passes is 0.
        QVERIFY(dot.value("x").toDouble() >= 0 && dot.value("x").toDouble() <= width);
        QVERIFY(dot.value("y").toDouble() >= 0 && dot.value("y").toDouble() <= height);
    }
}

void TestStyleKit::gaugeShowsSpeed_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("progress");
    QTest::newRow("stopped") << 0.0 << "0 B/s" << 0.0;
    // The text rounds 2.048 to 2 KB, while the ring gets the unrounded 2048 / 1e10.
    QTest::newRow("kilobytes") << 2048.0 << "2 KB/s" << 2048e-10;
    QTest::newRow("half the ring") << 5e9 << "5.00 GB/s" << 0.5;
    // The ring stops at 1 but the text goes on showing the real speed.
    QTest::newRow("past full") << 2e10 << "20.00 GB/s" << 1.0;
}

void TestStyleKit::gaugeShowsSpeed()
{
    QFETCH(double, speed);
    QFETCH(QString, text);
    QFETCH(double, progress);
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("SpeedGauge")), {{"speed", speed}}, QSize(160, 160));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    QCOMPARE(harness.item(QStringLiteral("speedText"))->property("text").toString(), text);
    // animatedProgress is the target and holds its value at once; arcProgress is what travels
    // towards it, so only that one is waited for.
    QCOMPARE(harness.root()->property("animatedProgress").toDouble(), progress);
    QTRY_COMPARE_WITH_TIMEOUT(harness.root()->property("arcProgress").toDouble(), progress, 30000);
}

void TestStyleKit::newGaugeGrowsFromAnEmptyRing()
{
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("SpeedGauge")), {{"speed", 5e9}}, QSize(160, 160));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    QQuickItem *gauge = harness.root();
    // Some slack above 0 is allowed, since the ring may already have begun to grow by the time it
    // is read.
    QVERIFY(gauge->property("arcProgress").toDouble() < 0.1);
    // On its way it passes values between empty and half, however slowly the machine draws it.
    QTRY_VERIFY_WITH_TIMEOUT(gauge->property("arcProgress").toDouble() > 0 &&
                                 gauge->property("arcProgress").toDouble() < 0.5,
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(gauge->property("arcProgress").toDouble(), 0.5, 30000);

    // Later speeds move the same ring on.
    gauge->setProperty("speed", 7.5e9);
    // 7.5e9 / 1e10 is 0.75. The target jumps there at once, and the ring follows from the 0.5 it
    // had reached.
    QCOMPARE(gauge->property("animatedProgress").toDouble(), 0.75);
    QTRY_COMPARE_WITH_TIMEOUT(gauge->property("arcProgress").toDouble(), 0.75, 30000);
    QCOMPARE(harness.item(QStringLiteral("speedText"))->property("text").toString(), QStringLiteral("7.50 GB/s"));
}

KESTRIFY_TEST_MAIN(TestStyleKit)
#include "tst_style_kit.moc"
