// The tray icon's tooltip: the overall progress of the running downloads in one line, from a
// table of lists, and live over the real engine and the loopback server.
#include "app/TrayToolTip.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/DownloadManager.h"

#include <QSystemTrayIcon>
#include <QtTest>
#include <memory>

// Checks the tooltip text in two ways. A table of made-up download lists goes straight into
// trayToolTipText, so count, percent and speed are settled without any timing. Then one
// slowed-down download runs through a real manager, and the icon's text is watched as it turns
// from the bare name to progress and back.
class TestTrayToolTip : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void followsTheManager();
};

namespace {
struct Entry {
    DownloadStatus status;
    qint64 size;
    qint64 received;
    bool sizeKnown = true;
};
}  // namespace
// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// happen at global scope.
Q_DECLARE_METATYPE(QList<Entry>)

void TestTrayToolTip::text_data()
{
    using S = DownloadStatus;
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing listed") << QList<Entry>{} << 0.0 << "Kestrify";
    QTest::newRow("nothing running") << QList<Entry>{{S::completed, 10, 10}, {S::paused, 100, 5}, {S::failed, 9, 0}}
                                     << 0.0 << "Kestrify";
    // 1800 of 4000 bytes make 45 %; with the paused 5000 counted in it would be 20 %. The speed
    // goes in steps of 1000, since 2,100,000 bytes in steps of 1024 would come to about 2.0 MB/s.
    QTest::newRow("three running, the others left out")
        << QList<Entry>{{S::downloading, 1000, 100}, {S::downloading, 1000, 500}, {S::downloading, 2000, 1200},
                        {S::paused, 5000, 0}, {S::completed, 100, 100}}
        << 2.1 * 1000 * 1000 << "3 downloading \u2014 45 %, 2.1 MB/s";
    // Only 100 of 400 go into the percent; the 7000 bytes have no total to be measured against.
    QTest::newRow("a size not known counts, but not in the percent")
        << QList<Entry>{{S::downloading, 400, 100}, {S::downloading, 0, 7000, false}} << 2048.0
        << "2 downloading \u2014 25 %, 2 KB/s";
    QTest::newRow("no size known: no percent") << QList<Entry>{{S::downloading, 0, 7000, false}} << 10.0
                                               << "1 downloading \u2014 10 B/s";
    QTest::newRow("never past 100 %") << QList<Entry>{{S::downloading, 100, 150}} << 0.0
                                      << "1 downloading \u2014 100 %, 0 B/s";
}

void TestTrayToolTip::text()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(double, speed);
    QFETCH(QString, expected);
    // Keeps the downloads alive during the comparison, as list holds only bare pointers to them.
    std::vector<std::unique_ptr<Download>> owned;
    QList<Download *> list;
    for (const Entry &entry : entries) {
        owned.push_back(std::make_unique<Download>(QUrl("https://example.com/f"), QStringLiteral("f"), entry.size));
        owned.back()->setSizeKnown(entry.sizeKnown);
        owned.back()->setDownloadedBytes(entry.received);
        owned.back()->setStatus(entry.status);
        list.append(owned.back().get());
    }
    QCOMPARE(trayToolTipText(list, speed), expected);
}

void TestTrayToolTip::followsTheManager()
{
    TestHttpServer server;
    TestRoute route;
    route.body = testBytes(2 * 1024 * 1024, 7);
    // 2 MiB at 256 KiB a second takes about eight seconds, long enough to see the running text
    // before the download ends.
    route.bytesPerSecond = 256 * 1024;
    server.setRoute("/tray.bin", route);
    DownloadManager manager;
    QSystemTrayIcon icon;
    TrayToolTip tooltip(manager, icon);
    QCOMPARE(icon.toolTip(), QStringLiteral("Kestrify"));
    Download *download = nullptr;
    manager.addDownload(server.url("/tray.bin"), {}, {}, [&](Download *added) { download = added; });
    QTRY_VERIFY_WITH_TIMEOUT(download, 30000);
    // Percent and speed change from one look to the next, so only the fixed start and end are
    // compared.
    QTRY_VERIFY2_WITH_TIMEOUT(icon.toolTip().startsWith(QStringLiteral("1 downloading \u2014 ")) &&
                                  icon.toolTip().endsWith(QStringLiteral("/s")),
                              qPrintable(icon.toolTip()), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::completed, 60000);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    QTRY_COMPARE_WITH_TIMEOUT(icon.toolTip(), QStringLiteral("Kestrify"), 30000);
}

KESTRIFY_TEST_MAIN(TestTrayToolTip)
#include "tst_tray_tooltip.moc"
