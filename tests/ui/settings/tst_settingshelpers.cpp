// The settings pages' computations: opacity text and grid, connection bounds, locale numbers.
#include "SettingsHelpers.h"

#include <QLocale>
#include <QtTest>

// Checks the settings pages' pure computations with no window or store: one helpers object is
// called directly and its results are compared with tables. Each _data function fills the rows for
// the test of the same name, which fetches a row and makes its comparisons. The number tests
// depend on the process-wide default locale, so they set it before calling the helpers, and
// cleanup puts the C locale back after each row.
class TestSettingsHelpers : public QObject {
    Q_OBJECT
    SettingsHelpers helpers;

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void fixedLists()
    {
        QCOMPARE(helpers.tabTitles(), QStringList({"General", "Downloads", "Network"}));
        QCOMPARE(helpers.themeNames(), QStringList({"Light", "Dark", "Auto"}));
        // Parsed as a URL, so the check covers the scheme and port and leaves the host free to
        // change.
        const QUrl placeholder(helpers.proxyPlaceholder());
        QCOMPARE(placeholder.scheme(), QStringLiteral("http"));
        QCOMPARE(placeholder.port(), 8080);
    }

    void opacityPercent_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("text");
        QTest::newRow("default") << 0.85 << "85%";
        QTest::newRow("lowest step") << 0.05 << "5%";
        QTest::newRow("full") << 1.0 << "100%";
        QTest::newRow("zero") << 0.0 << "0%";
        // 0.999 is 99.9 percent; the text drops the fraction and does not round up to 100.
        QTest::newRow("truncated, not rounded") << 0.999 << "99%";
        QTest::newRow("half a percent") << 0.855 << "85%";
        QTest::newRow("just below a step") << 0.2999 << "29%";
        // In binary 0.29 * 100 comes out as 28.999999999999996, so cutting off the fraction alone
        // would show 28%.
        QTest::newRow("product a hair below 29") << 0.29 << "29%";
        QTest::newRow("stored above one") << 1.5 << "150%";
        // Every value the slider can take reads as its whole percent.
        for (int step = 0; step <= 20; ++step) {
            // Built as a product to get the same kind of noise: 3 * 0.05 is slightly above 0.15
            // and must still read 15%.
            const double value = step * 0.05;
            QTest::addRow("slider step %d", step) << value << QString::number(step * 5) + "%";
        }
    }
    void opacityPercent()
    {
        QFETCH(double, opacity);
        QFETCH(QString, text);
        QCOMPARE(helpers.opacityPercentText(opacity), text);
    }

    void snapOpacity_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("snapped");
        QTest::newRow("on the grid") << 0.85 << 0.85;
        QTest::newRow("noise of a step product") << 3 * 0.05 << 0.15;
        // The steps 0.85 and 0.9 meet at 0.875, so this row and the next lie just on either side
        // of the midpoint.
        QTest::newRow("nearer the lower step") << 0.874 << 0.85;
        QTest::newRow("nearer the upper step") << 0.876 << 0.9;
        QTest::newRow("below the range") << -0.2 << 0.0;
        QTest::newRow("above the range") << 1.3 << 1.0;
    }
    void snapOpacity()
    {
        QFETCH(double, value);
        QFETCH(double, snapped);
        QCOMPARE(helpers.snapOpacity(value), snapped);
    }

    // Clamping forces a value into 1 to 128, but stepping does not clamp: it moves by one, or
    // returns the value unchanged at or beyond the bound in that direction. So 500 stays 500 going
    // up and becomes 499 going down, while -3 becomes -2 going up and stays -3 going down.
    void connectionBounds_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("clamped");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("down");
        QTest::newRow("far above") << qint64(500) << qint64(128) << qint64(500) << qint64(499);
        QTest::newRow("one above") << qint64(129) << qint64(128) << qint64(129) << qint64(128);
        QTest::newRow("upper bound") << qint64(128) << qint64(128) << qint64(128) << qint64(127);
        QTest::newRow("below the upper bound") << qint64(127) << qint64(127) << qint64(128) << qint64(126);
        QTest::newRow("default") << qint64(16) << qint64(16) << qint64(17) << qint64(15);
        QTest::newRow("two") << qint64(2) << qint64(2) << qint64(3) << qint64(1);
        QTest::newRow("lower bound") << qint64(1) << qint64(1) << qint64(2) << qint64(1);
        QTest::newRow("zero") << qint64(0) << qint64(1) << qint64(1) << qint64(0);
        QTest::newRow("negative") << qint64(-3) << qint64(1) << qint64(-2) << qint64(-3);
    }
    void connectionBounds()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, clamped);
        QFETCH(qint64, up);
        QFETCH(qint64, down);
        QCOMPARE(helpers.clampConnections(value), clamped);
        QCOMPARE(helpers.connectionsUp(value), up);
        QCOMPARE(helpers.connectionsDown(value), down);
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("parsed");  // invalid: not a number

        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        QTest::newRow("plain") << us << "128" << QVariant(qint64(128));
        QTest::newRow("grouped, US") << us << "1,500" << QVariant(qint64(1500));
        QTest::newRow("grouped, German") << de << "1.500" << QVariant(qint64(1500));
        QTest::newRow("ungrouped in a grouping locale") << de << "1500" << QVariant(qint64(1500));
        QTest::newRow("negative") << us << "-3" << QVariant(qint64(-3));
        QTest::newRow("surrounding blanks") << us << " 42 " << QVariant(qint64(42));
        // Exceeds 32 bits, so parsing through an int would fail here.
        QTest::newRow("large") << us << "9,000,000,000" << QVariant(qint64(9000000000));
        QTest::newRow("fraction") << us << "12.5" << QVariant();
        QTest::newRow("letters") << us << "abc" << QVariant();
        QTest::newRow("empty") << us << "" << QVariant();
        // Twenty digits pass the qint64 maximum of about 9.2 * 10^18; the result is invalid, not a
        // wrapped or capped number.
        QTest::newRow("too large for 64 bits") << us << "99999999999999999999" << QVariant();
    }
    void wholeNumbers()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QFETCH(QVariant, parsed);
        // The helpers take no locale argument, so the default is how a row's locale reaches them.
        // The same text "1.500" is 1500 only because German groups digits with a dot.
        QLocale::setDefault(locale);
        QCOMPARE(helpers.parseWholeNumber(text), parsed);
        // Rows whose text is no number have nothing to format, so the round trip is left out for
        // them.
        if (parsed.isValid())  // formatting gives text that parses back to the same number
            QCOMPARE(helpers.parseWholeNumber(helpers.formatWholeNumber(parsed.toLongLong())), parsed);
    }

    void formatGroupsDigits_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("US") << QLocale(QLocale::English, QLocale::UnitedStates) << qint64(2500) << "2,500";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << qint64(2500) << "2.500";
        QTest::newRow("small") << QLocale(QLocale::English, QLocale::UnitedStates) << qint64(16) << "16";
        QTest::newRow("negative") << QLocale(QLocale::English, QLocale::UnitedStates) << qint64(-1000) << "-1,000";
    }
    void formatGroupsDigits()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QLocale::setDefault(locale);
        QCOMPARE(helpers.formatWholeNumber(value), text);
    }
};

// Runs on a core application without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestSettingsHelpers)
#include "tst_settingshelpers.moc"
