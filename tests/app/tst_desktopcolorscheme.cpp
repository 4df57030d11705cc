// The desktop's light or dark answer, read from the palette where Qt has no scheme hint.
#include "app/DesktopColorScheme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QtTest>

using Scheme = ThemeManager::ColorScheme;

// Checks the answer at two levels: forWindowColor() with plain colours, and current() through the
// application's palette.
class TestDesktopColorScheme : public QObject {
    Q_OBJECT

private slots:
    void windowColor_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<Scheme>("scheme");
        QTest::newRow("black") << QColor(0, 0, 0) << Scheme::dark;
        QTest::newRow("dark grey desktop") << QColor(0x2a, 0x2e, 0x32) << Scheme::dark;
        QTest::newRow("light grey desktop") << QColor(0xef, 0xf0, 0xf1) << Scheme::light;
        QTest::newRow("white") << QColor(255, 255, 255) << Scheme::light;
        // 128 and 127 are the two greys on either side of the middle of 0 to 255, so these rows
        // pin the threshold exactly.
        QTest::newRow("just above mid grey") << QColor(128, 128, 128) << Scheme::light;
        QTest::newRow("just below mid grey") << QColor(127, 127, 127) << Scheme::dark;
        // Yellow and blue share the HSL lightness (255 + 0) / 2 = 127.5, so a measure using only
        // the highest and lowest channel cannot pass both rows. With qGray's weights of 11, 16 and
        // 5 over 32, yellow gives 215 and blue 39.
        QTest::newRow("saturated yellow looks light") << QColor(255, 255, 0) << Scheme::light;
        QTest::newRow("saturated blue looks dark") << QColor(0, 0, 255) << Scheme::dark;
    }
    void windowColor()
    {
        QFETCH(QColor, window);
        QFETCH(Scheme, scheme);
        QCOMPARE(DesktopColorScheme::forWindowColor(window), scheme);
    }

    void followsTheApplicationPalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<Scheme>("scheme");
        QTest::newRow("dark palette") << QColor(0x23, 0x26, 0x29) << Scheme::dark;
        QTest::newRow("light palette") << QColor(0xf5, 0xf5, 0xf5) << Scheme::light;
    }
    void followsTheApplicationPalette()
    {
        QFETCH(QColor, window);
        QFETCH(Scheme, scheme);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // A platform with a hint of its own would answer in place of the palette set below.
        if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Unknown)
            QSKIP("this platform answers with its own colour-scheme hint");
#endif
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Window, window);
        // The palette is application-wide and outlives the row, so each row sets its own window
        // colour.
        QGuiApplication::setPalette(palette);
        QCOMPARE(DesktopColorScheme::current(), std::optional<Scheme>(scheme));
    }
};

QTEST_MAIN(TestDesktopColorScheme)
#include "tst_desktopcolorscheme.moc"
