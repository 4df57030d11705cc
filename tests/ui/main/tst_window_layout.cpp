// The download window at the sizes it must hold up at: every control inside the
// window and clear of its neighbours, each sheet inside the window with its close
// button reachable, and Escape or a click beside a sheet closing it.
#include "TestEnvironment.h"
#include "ViewHarness.h"
#include "model/Download.h"
#include "ViewSingletonsFixture.h"

#include <QQuickItem>
#include <QTest>
#include <memory>

namespace {

// Maps the item's own rectangle into root's coordinates, so that items with different parents can
// be compared with each other and with the window.
QRectF rectIn(const QQuickItem *item, const QQuickItem *root)
{
    return item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height()));
}

// Inside, allowing half a pixel of rounding.
bool inside(const QRectF &inner, const QRectF &outer)
{
    return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

// Builds a fresh window for each data row and measures it from outside, through named items and
// the root's properties. init() remakes the downloads, window() hands them to the view, and the
// tests wait for the requested size before they compare rectangles. Layout and loading finish some
// time after a change, hence the QTRY_ macros wherever a result depends on them.
class TestWindowLayout : public QObject {
    Q_OBJECT
    // What the views' singletons stand for, as the app provides them.
    ViewSingletonsFixture m_views;

private slots:
    // Qt Test runs this before each data row, so no row sees downloads changed by an earlier one.
    void init();
    void controlsStayInsideAndApart_data();
    void controlsStayInsideAndApart();
    void sheetsFitAndClose_data();
    void sheetsFitAndClose();

private:
    void addSizes();
    std::unique_ptr<ViewHarness> window(QSize size);
    // Owns the downloads; the view gets bare pointers. They stay alive until the next init(), by
    // which time the harness, a local of the test, is gone.
    std::vector<std::unique_ptr<Download>> m_downloads;
};

void TestWindowLayout::init()
{
    m_downloads.clear();
    // The rows vary what takes up space: a long name, a paused download, an error text, and a
    // running download whose size of 0 leaves its total unknown.
    const struct {
        const char *name;
        DownloadStatus status;
        qint64 size, received;
    } rows[] = {
        {"debian-12-netinst-amd64-with-a-rather-long-name-for-its-row.iso", DownloadStatus::downloading, 658505728,
         241172480},
        {"Project Assets.zip", DownloadStatus::paused, 48230000, 30100000},
        {"recording.mp4", DownloadStatus::failed, 0, 0},
        {"field-recordings.flac", DownloadStatus::downloading, 0, 1534000},
    };
    for (const auto &row : rows) {
        auto download = std::make_unique<Download>(QUrl(QStringLiteral("https://example.com/") + row.name),
                                                   QString::fromUtf8(row.name), row.size);
        download->setDownloadedBytes(row.received);
        download->setStatus(row.status);
        if (row.status == DownloadStatus::failed)
            download->setErrorMessage(QStringLiteral("HTTP error 404"));
        m_downloads.push_back(std::move(download));
    }
}

void TestWindowLayout::addSizes()
{
    QTest::addColumn<QSize>("size");
    for (const QSize size : {QSize(400, 300), QSize(500, 600), QSize(900, 600), QSize(2000, 1200)})
        QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))) << size;
}

std::unique_ptr<ViewHarness> TestWindowLayout::window(QSize size)
{
    QVariantList list;
    for (const auto &download : m_downloads)
        list.append(QVariant::fromValue(download.get()));
    auto harness = std::make_unique<ViewHarness>(ViewHarness::moduleView(QStringLiteral("ContentView")),
                                                 QVariantMap{{"downloads", list}}, size);
    // Only logs the QML errors; the harness is returned all the same, so each caller has to check
    // isReady() before using the root.
    if (!harness->isReady())
        qWarning("%s", qPrintable(harness->errors()));
    return harness;
}

void TestWindowLayout::controlsStayInsideAndApart_data()
{
    addSizes();
}

void TestWindowLayout::controlsStayInsideAndApart()
{
    QFETCH(QSize, size);
    auto harness = window(size);
    QVERIFY(harness->isReady());
    QQuickItem *root = harness->root();
    // The root takes the window's size with some delay; measuring earlier could compare items with
    // a frame they are not yet laid out for.
    QTRY_COMPARE(root->size(), QSizeF(size));
    const QRectF frame(0, 0, size.width(), size.height());

    const QStringList fixed{"addDownloadButton", "settingsButton", "headerTitle", "tab0", "tab1", "tab2"};
    for (const QString &name : fixed) {
        QQuickItem *item = harness->item(name);
        QVERIFY2(item && ViewHarness::isShown(item), qPrintable(name));
        QVERIFY2(inside(rectIn(item, root), frame), qPrintable(name + describe(rectIn(item, root))));
        QVERIFY2(item->width() > 0 && item->height() > 0, qPrintable(name));
    }
    const QRectF title = rectIn(harness->item("headerTitle"), root);
    // Rectangles that merely share an edge do not intersect, so the title may touch the button but
    // not overlap it.
    QVERIFY(!title.intersects(rectIn(harness->item("addDownloadButton"), root)));
    // Each tab's title is shown whole.
    for (int tab = 0; tab < 3; ++tab) {
        QQuickItem *tabItem = harness->item(QStringLiteral("tab%1").arg(tab));
        // The label has no name to look up, so it is recognised among the tab's direct children by
        // having a "truncated" property, as QML Text items do.
        const auto labels = tabItem->childItems();
        for (QQuickItem *child : labels)
            if (child->property("truncated").isValid())
                QVERIFY2(!child->property("truncated").toBool(), qPrintable(child->property("text").toString()));
    }

    // The gauge and the queue card are somewhere in the window.
    QQuickItem *speed = ViewHarness::isShown(harness->item("speedGauge")) ? harness->item("speedGauge")
                                                                          : harness->item("compactSpeed");
    // Either the full gauge or its compact form must be shown; the compact one is looked at only
    // when the gauge is hidden.
    QVERIFY(speed && ViewHarness::isShown(speed));
    QVERIFY2(inside(rectIn(speed, root), frame), qPrintable(describe(rectIn(speed, root))));

    // Every row fully in view: its controls in the window, none over the texts.
    QQuickItem *list = harness->item("downloadList");
    const QRectF listRect = rectIn(list, root);
    int checked = 0;
    for (QQuickItem *row : harness->rows()) {
        const QRectF rowRect = rectIn(row, root);
        // Rows cut off by the list's edge are skipped, since their controls may rightly lie
        // outside the visible part.
        if (!inside(rowRect, listRect))
            continue;
        ++checked;
        QVERIFY2(inside(rowRect, frame), qPrintable(describe(rowRect)));
        const QRectF name = rectIn(harness->item("filenameText", row), root);
        const QRectF status = rectIn(harness->item("statusText", row), root);
        // Guards against a name squeezed to almost nothing, which would pass the overlap checks
        // below simply by being narrow.
        QVERIFY2(name.width() > 40, qPrintable(describe(name)));
        for (const QString &button : {"pauseResumeButton", "cancelButton", "infoButton"}) {
            QQuickItem *item = harness->item(button, row);
            // Which buttons a row shows may differ from row to row, so a missing or hidden one is
            // passed over.
            if (!item || !ViewHarness::isShown(item))
                continue;
            const QRectF r = rectIn(item, root);
            QVERIFY2(inside(r, rowRect), qPrintable(button + describe(r)));
            QVERIFY2(!r.intersects(name), qPrintable(button + describe(r) + " over the name " + describe(name)));
            QVERIFY2(!r.intersects(status), qPrintable(button + describe(r) + " over the status" + describe(status)));
        }
    }
    // If each row were skipped as partly hidden, the loop would check nothing; at least one must
    // fit, even at 400 by 300.
    QVERIFY2(checked >= 1, "no row in view");
}

void TestWindowLayout::sheetsFitAndClose_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("closeBy");
    // Four sizes, four sheets and three ways to close give 48 rows, each with its own window, so a
    // failure names the exact combination.
    for (const QSize size : {QSize(400, 300), QSize(500, 600), QSize(900, 600), QSize(2000, 1200)}) {
        for (const QString sheet : {"addDownload", "settings", "details", "about"}) {
            for (const QString closeBy : {"escape", "outside", "closeButton"}) {
                const QString name =
                    QStringLiteral("%1x%2 %3 %4").arg(size.width()).arg(size.height()).arg(sheet, closeBy);
                QTest::newRow(qPrintable(name)) << size << sheet << closeBy;
            }
        }
    }
}

void TestWindowLayout::sheetsFitAndClose()
{
    QFETCH(QSize, size);
    QFETCH(QString, sheet);
    QFETCH(QString, closeBy);
    auto harness = window(size);
    QVERIFY(harness->isReady());
    QQuickItem *root = harness->root();
    QTRY_COMPARE(root->size(), QSizeF(size));
    const QRectF frame(0, 0, size.width(), size.height());

    // Three sheets open through a boolean on the root; the details sheet opens by being given a
    // download, and is closed when that is null again.
    if (sheet == "addDownload")
        root->setProperty("showAddDownload", true);
    else if (sheet == "settings")
        root->setProperty("showSettings", true);
    else if (sheet == "details")
        root->setProperty("detailsDownload", QVariant::fromValue(m_downloads[0].get()));
    else
        root->setProperty("showAbout", true);
    // The loader's name is built from the sheet's, for example "settings" gives "settingsLoader",
    // so the names in the data rows must match those in the view.
    QQuickItem *host = harness->item(sheet + QStringLiteral("Loader"));
    QVERIFY(host);
    QTRY_VERIFY(host->property("item").value<QQuickItem *>());
    QVERIFY(root->property("sheetShown").toBool());
    QQuickItem *content = host->property("item").value<QQuickItem *>();

    const QRectF hostRect = rectIn(host, root);
    QVERIFY2(inside(hostRect, frame), qPrintable(describe(hostRect)));
    // The sheet fills the frame's width; what is taller scrolls.
    QVERIFY(qAbs(content->width() - host->width()) < 0.5);
    // Scrolling must be on exactly when the content is taller than its host by more than half a
    // pixel: 300.4 in 300 stays fixed, 301 scrolls.
    QCOMPARE(host->property("interactive").toBool(), content->height() > host->height() + 0.5);
    // Searched for within this sheet's content, so a button of the same name elsewhere in the
    // window cannot be picked.
    QQuickItem *close = harness->item(QStringLiteral("closeButton"), content);
    QVERIFY(close);
    // Positioners place their children when the frame is prepared.
    QTRY_VERIFY2(inside(rectIn(close, root), hostRect), qPrintable(describe(rectIn(close, root))));

    if (closeBy == "escape") {
        QTest::keyClick(&harness->window(), Qt::Key_Escape);
    } else if (closeBy == "outside") {
        // The window's top-left corner lies beside every sheet.
        QTest::mouseClick(&harness->window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    } else {
        harness->click(close);
    }
    // Closing has to unload the sheet, not just hide it: the loader's item must become null.
    QTRY_VERIFY(!host->property("item").value<QQuickItem *>());
    // All the flags are checked whichever sheet was open, so closing one must not leave another
    // requested.
    QVERIFY(!root->property("sheetShown").toBool());
    QVERIFY(!root->property("showAddDownload").toBool());
    QVERIFY(!root->property("showSettings").toBool());
    QVERIFY(!root->property("showAbout").toBool());
    QCOMPARE(root->property("detailsDownload").value<Download *>(), nullptr);
}

KESTRIFY_TEST_MAIN(TestWindowLayout)
#include "tst_window_layout.moc"
