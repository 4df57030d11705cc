// Every symbol the views name has an icon-theme name and a bundled drawing that
// loads and shows something; the rounded face is picked from what is installed.
#include "FontChoice.h"
#include "SymbolIcons.h"

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTest>

// Checks the symbol lookup and the font choice against the bundled resources. One test walks
// knownSymbols() and renders each drawing, while another scans the QML sources for quoted symbol
// names, so a name used in a view but lacking a drawing is caught too. The rounded-face rows pass
// their own lists of installed families, so the result does not hang on which fonts the machine
// has.
class TestSymbolIcons : public QObject {
    Q_OBJECT
private slots:
    void everySymbolHasAnIcon_data();
    void everySymbolHasAnIcon();
    void unknownSymbolFallsBackToDocument();
    void everyNamedSymbolHasADrawing();
    void roundedFace_data();
    void roundedFace();
};

void TestSymbolIcons::everySymbolHasAnIcon_data()
{
    QTest::addColumn<QString>("symbol");
    for (const QString &symbol : knownSymbols())
        QTest::newRow(qPrintable(symbol)) << symbol;
}

void TestSymbolIcons::everySymbolHasAnIcon()
{
    QFETCH(QString, symbol);
    QVERIFY(!themeIconName(symbol).isEmpty());

    const QString url = fallbackIconUrl(symbol);
    QCOMPARE(url, QStringLiteral("qrc:/Kestrify/Ui/icons/") + symbol + QStringLiteral(".svg"));
    // Dropping the first three characters turns "qrc:/…" into ":/…", the form in which
    // QImageReader opens a resource.
    QImageReader reader(url.mid(3));
    // Must be set before read(), so that the drawing comes out at the 24 by 24 pixels the limits
    // below count on.
    reader.setScaledSize(QSize(24, 24));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));

    // Some of the drawing is opaque and some is clear (a shape, not a filled square).
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128;
    // Of 576 pixels, 25 to 518 must be more than half opaque: a blank drawing gives 0 and a filled
    // square 576, and both fail.
    QVERIFY2(opaque > 24 && opaque < 24 * 24 * 0.9, qPrintable(QString::number(opaque)));
}

void TestSymbolIcons::unknownSymbolFallsBackToDocument()
{
    QVERIFY(themeIconName(QStringLiteral("no.such.symbol")).isEmpty());
    QCOMPARE(fallbackIconUrl(QStringLiteral("no.such.symbol")), fallbackIconUrl(QStringLiteral("doc")));
}

void TestSymbolIcons::everyNamedSymbolHasADrawing()
{
    // Matches only a quoted literal directly after "symbol:" or "icon:"; a name chosen by an
    // expression is not seen.
    static const QRegularExpression named(QStringLiteral("(?:symbol|icon):\\s*\"([^\"]+)\""));
    int files = 0;
    QDirIterator it(QStringLiteral(":/Kestrify/Ui"), {QStringLiteral("*.qml")});
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        ++files;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = named.globalMatch(text); match.hasNext();) {
            const QString symbol = match.next().captured(1);
            const QString drawing = QStringLiteral(":/Kestrify/Ui/icons/") + symbol + QStringLiteral(".svg");
            QVERIFY2(QFile::exists(drawing), qPrintable(it.fileName() + u' ' + symbol));
        }
    }
    // With a wrong resource path the loop would run zero times and the test would pass without
    // checking anything.
    QVERIFY(files > 0);
}

void TestSymbolIcons::roundedFace_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("chosen");

    const QString system = QGuiApplication::font().family();
    QTest::newRow("the only rounded face") << QStringList{"DejaVu Sans", "Quicksand"} << "Quicksand";
    // The preferred face is listed second, so taking the first match in the installed list would
    // fail here.
    QTest::newRow("the preferred of two") << QStringList{"Quicksand", "Nunito"} << "Nunito";
    QTest::newRow("case of the family name") << QStringList{"quicksand"} << "Quicksand";
    QTest::newRow("none installed") << QStringList{"DejaVu Sans"} << system;
}

void TestSymbolIcons::roundedFace()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, chosen);
    QCOMPARE(roundedFontFamily(installed), chosen);
}

QTEST_MAIN(TestSymbolIcons)
#include "tst_symbol_icons.moc"
