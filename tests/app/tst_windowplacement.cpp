// Window placement under, above and away from the tray icon; always inside the usable area.
#include "app/WindowPlacement.h"

#include <QtTest>

// Checks one placement function against a table: icon rectangle, wished window size, whole screen
// and usable area go in, the window's rectangle comes out. The window is centred on the icon with
// a gap of 5, or put in a corner when the tray gives no rectangle, and is then shrunk and pushed
// until it fits the usable area. A second check holds the result itself to that area, so a wrong
// number in the table cannot pass unseen.
class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    void placement_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        const QRect screen(0, 0, 1920, 1080);
        // A panel is cut out of the usable area but not out of the screen: 24 at the top here, 32
        // at the bottom in the next one.
        const QRect topPanel(0, 24, 1920, 1056);
        const QRect bottomPanel(0, 0, 1920, 1048);
        const QSize window(900, 600);

        // Centred on the icon, top edge 5 below the icon's bottom edge.
        QTest::newRow("top panel, icon in the middle")
            << QRect(948, 0, 24, 24) << window << screen << topPanel << QRect(510, 29, 900, 600);
        QTest::newRow("resized window keeps its size and is centred")
            << QRect(948, 0, 24, 24) << QSize(1200, 800) << screen << topPanel << QRect(360, 29, 1200, 800);
        // The true centre is 960.5, which puts the left edge at 510.5; the expected value is
        // rounded down to 510.
        QTest::newRow("odd icon width")
            << QRect(949, 0, 23, 24) << window << screen << topPanel << QRect(510, 29, 900, 600);
        // Centring alone would give 1892 - 450 = 1442 and a right edge at 2342, so the window
        // moves left to 1920 - 900 = 1020.
        QTest::newRow("icon near the right edge: pulled onto the screen")
            << QRect(1880, 0, 24, 24) << window << screen << topPanel << QRect(1020, 29, 900, 600);
        QTest::newRow("icon near the left edge: pulled onto the screen")
            << QRect(10, 0, 24, 24) << window << screen << topPanel << QRect(0, 29, 900, 600);
        // In the lower half of the screen the window opens above the icon.
        QTest::newRow("bottom panel: above the icon")
            << QRect(948, 1052, 24, 24) << window << screen << bottomPanel << QRect(510, 447, 900, 600);
        // The bottom edge stays at 1052 - 5 = 1047, so a taller window grows upwards: 1047 - 800 =
        // 247.
        QTest::newRow("bottom panel, resized window")
            << QRect(948, 1052, 24, 24) << QSize(1200, 800) << screen << bottomPanel << QRect(360, 247, 1200, 800);
        // The icon's centre, 512, lies above the screen's middle at 540, so the window goes below
        // it. That would reach from 529 to 1129, so it is pulled up to 1080 - 600 = 480 and covers
        // the icon.
        QTest::newRow("icon just above the middle: below it, pulled up")
            << QRect(948, 500, 24, 24) << window << screen << screen << QRect(510, 480, 900, 600);
        // No geometry from the tray: the corner on the panel's side.
        QTest::newRow("no geometry, top panel: top right")
            << QRect() << window << screen << topPanel << QRect(1015, 29, 900, 600);
        QTest::newRow("zero rectangle counts as no geometry")
            << QRect(0, 0, 0, 0) << window << screen << topPanel << QRect(1015, 29, 900, 600);
        QTest::newRow("no geometry, bottom panel: bottom right")
            << QRect() << window << screen << bottomPanel << QRect(1015, 443, 900, 600);
        // The panel's side shows in where the usable area differs from the screen: here its left
        // edge is 48, and 48 + 5 = 53.
        QTest::newRow("no geometry, left panel: top left")
            << QRect() << window << screen << QRect(48, 0, 1872, 1080) << QRect(53, 5, 900, 600);
        QTest::newRow("no geometry, no panel: top right")
            << QRect() << window << screen << screen << QRect(1015, 5, 900, 600);
        // Too big for the screen: shrunk to the usable area.
        QTest::newRow("window larger than the screen")
            << QRect(948, 0, 24, 24) << QSize(2000, 2000) << screen << topPanel << QRect(0, 24, 1920, 1056);
        QTest::newRow("window wider than a small screen")
            << QRect() << QSize(900, 600) << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600)
            << QRect(0, 0, 800, 600);
        // A second screen to the right, and one left of the origin.
        QTest::newRow("second screen, top panel")
            << QRect(2548, 0, 24, 24) << window << QRect(1920, 0, 1280, 1024) << QRect(1920, 24, 1280, 1000)
            << QRect(2110, 29, 900, 600);
        // The icon's centre is -688, and -688 - 450 = -1138; above the icon the top is 992 - 5 -
        // 600 = 387. The row holds only if the screen is not taken to start at 0.
        QTest::newRow("screen at negative coordinates, bottom panel")
            << QRect(-700, 992, 24, 24) << window << QRect(-1280, 0, 1280, 1024) << QRect(-1280, 0, 1280, 990)
            << QRect(-1138, 387, 900, 600);
    }
    void placement()
    {
        QFETCH(QRect, icon);
        QFETCH(QSize, window);
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);

        const QRect placed = WindowPlacement::placeWindow(icon, window, screen, available);
        QCOMPARE(placed, expected);
        QVERIFY2(available.contains(placed), "the window must lie inside the usable area");
    }
};

QTEST_APPLESS_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
