// The details view: its texts and actions for each status, the segment map's bars for
// known plans, live updates from the record, and the sheet that lays them out.
#include "DetailsPresentation.h"
#include "DownloadDetails.h"
#include "TestEnvironment.h"
#include "ViewHarness.h"
#include "model/Download.h"
#include "ViewSingletonsFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(QList<DownloadChunk>)
Q_DECLARE_METATYPE(QList<SegmentBar>)

namespace {

DownloadChunk chunk(qint64 start, qint64 end, qint64 received, bool complete = false)
{
    DownloadChunk c;
    c.startByte = start;
    c.endByte = end;
    c.downloadedBytes = received;
    c.isComplete = complete;
    return c;
}

SegmentBar bar(double start, double width, double done, bool complete, qint64 first, qint64 last, qint64 received)
{
    return {start, width, done, complete, first, last, received};
}

}  // namespace

class TestDetailsView : public QObject {
    Q_OBJECT
    // What the views' singletons stand for, as the app provides them.
    ViewSingletonsFixture m_views;

private slots:
    void actionsPerStatus_data();
    void actionsPerStatus();
    void figures_data();
    void figures();
    void versionLine_data();
    void versionLine();
    void checksumLine_data();
    void checksumLine();
    void durations_data();
    void durations();
    void segmentMap_data();
    void segmentMap();
    void sourceAndFinalUrls_data();
    void sourceAndFinalUrls();
    void followsItsDownload();
    void sheetOffersTheActionsOfItsStatus_data();
    void sheetOffersTheActionsOfItsStatus();
    void sheetAsksTheDesktopToOpenAndShow();
    void sheetDrawsEachSegmentToScale();
    void sheetShowsTheFinalUrlOnlyAfterARedirect_data();
    void sheetShowsTheFinalUrlOnlyAfterARedirect();
};

void TestDetailsView::actionsPerStatus_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<bool>("removable");
    QTest::addColumn<QStringList>("actions");
    using S = DownloadStatus;
    QTest::newRow("queued") << S::queued << false << QStringList{"startNow", "moveToTop", "moveUp", "moveDown", "moveToBottom", "pause", "cancel"};
    QTest::newRow("downloading") << S::downloading << false << QStringList{"pause", "cancel"};
    QTest::newRow("paused") << S::paused << false << QStringList{"resume", "cancel"};
    // No "remove from list" while there is no kept list.
    QTest::newRow("completed") << S::completed << false << QStringList{"open", "showInFolder"};
    QTest::newRow("failed") << S::failed << false << QStringList{"retry"};
    QTest::newRow("kept, queued") << S::queued << true << QStringList{"startNow", "moveToTop", "moveUp", "moveDown", "moveToBottom", "pause", "cancel"};
    QTest::newRow("kept, downloading") << S::downloading << true << QStringList{"pause", "cancel"};
    QTest::newRow("kept, paused") << S::paused << true << QStringList{"resume", "cancel"};
    QTest::newRow("kept, completed") << S::completed << true << QStringList{"open", "showInFolder", "remove"};
    QTest::newRow("kept, failed") << S::failed << true << QStringList{"retry", "remove"};
}

void TestDetailsView::actionsPerStatus()
{
    QFETCH(DownloadStatus, status);
    QFETCH(bool, removable);
    QFETCH(QStringList, actions);
    QCOMPARE(detailsActions(status, removable), actions);
}

void TestDetailsView::figures_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("secondsLeft");  // the record's
    QTest::addColumn<QList<DownloadChunk>>("chunks");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("downloadedText");
    QTest::addColumn<QString>("speedText");
    QTest::addColumn<QString>("timeLeft");
    QTest::addColumn<int>("connections");

    using S = DownloadStatus;
    const QString none = QStringLiteral("\u2014");
    const QList<DownloadChunk> four{chunk(0, 249, 250, true), chunk(250, 499, 100), chunk(500, 749, 0),
                                    chunk(750, 999, 250, true)};
    QTest::newRow("one connection, a quarter in") << S::downloading << qint64(4000000) << qint64(1000000) << 100000.0
                                                  << qint64(30) << QList<DownloadChunk>{} << "4 MB" << "1 MB (25%)"
                                                  << "100 KB/s" << "30 s" << 1;
    // The time the record tells, not one worked out here from the speed.
    QTest::newRow("the record's time left") << S::downloading << qint64(4000000) << qint64(1000000) << 100000.0
                                            << qint64(95) << QList<DownloadChunk>{} << "4 MB" << "1 MB (25%)"
                                            << "100 KB/s" << "1 min 35 s" << 1;
    QTest::newRow("segmented: unfinished chunks are the connections")
        << S::downloading << qint64(1000) << qint64(600) << 10.0 << qint64(40) << four << "1 KB" << "600 bytes (60%)"
        << "10 B/s" << "40 s" << 2;
    QTest::newRow("size unknown: bytes alone, no time left")
        << S::downloading << qint64(0) << qint64(1534000) << 2048.0 << qint64(-1) << QList<DownloadChunk>{} << "Unknown"
        << "1.5 MB" << "2 KB/s" << none << 1;
    QTest::newRow("no speed yet") << S::downloading << qint64(1000) << qint64(0) << 0.0 << qint64(-1)
                                  << QList<DownloadChunk>{} << "1 KB" << "Zero KB (0%)" << "0 B/s" << none << 1;
    QTest::newRow("paused: nothing runs") << S::paused << qint64(1000) << qint64(500) << 300.0 << qint64(2) << four
                                          << "1 KB" << "500 bytes (50%)" << none << none << 0;
    QTest::newRow("hours left") << S::downloading << qint64(10000000000) << qint64(0) << 2000000.0 << qint64(5000)
                                << QList<DownloadChunk>{} << "10 GB" << "Zero KB (0%)" << "2.0 MB/s" << "1 h 23 min"
                                << 1;
    QTest::newRow("completed") << S::completed << qint64(2350000000) << qint64(2350000000) << 0.0 << qint64(0)
                               << QList<DownloadChunk>{} << "2.35 GB" << "2.35 GB (100%)" << none << none << 0;
    QTest::newRow("failed") << S::failed << qint64(0) << qint64(0) << 0.0 << qint64(-1) << QList<DownloadChunk>{}
                            << "Unknown" << "Zero KB" << none << none << 0;
}

void TestDetailsView::figures()
{
    QFETCH(DownloadStatus, status);
    QFETCH(qint64, size);
    QFETCH(qint64, received);
    QFETCH(double, speed);
    QFETCH(qint64, secondsLeft);
    QFETCH(QList<DownloadChunk>, chunks);
    QFETCH(QString, sizeText);
    QFETCH(QString, downloadedText);
    QFETCH(QString, speedText);
    QFETCH(QString, timeLeft);
    QFETCH(int, connections);

    const DetailsFields fields{status, size, received, speed, secondsLeft, chunks, std::nullopt};
    QCOMPARE(detailsSizeText(fields), sizeText);
    QCOMPARE(detailsDownloadedText(fields), downloadedText);
    QCOMPARE(detailsSpeedText(fields), speedText);
    QCOMPARE(detailsTimeLeftText(fields), timeLeft);
    QCOMPARE(detailsConnectionCount(fields), connections);
}

void TestDetailsView::versionLine_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<bool>("detectable");
    QTest::addColumn<QString>("text");
    using S = DownloadStatus;
    const QString cannot = QStringLiteral("Cannot be checked for changes");
    QTest::newRow("downloading, no validator") << S::downloading << false << cannot;
    QTest::newRow("paused, no validator") << S::paused << false << cannot;
    QTest::newRow("queued, no validator") << S::queued << false << cannot;
    QTest::newRow("downloading, with a validator") << S::downloading << true << QString();
    QTest::newRow("completed: nothing left to change") << S::completed << false << QString();
    QTest::newRow("failed") << S::failed << false << QString();
}

void TestDetailsView::versionLine()
{
    QFETCH(DownloadStatus, status);
    QFETCH(bool, detectable);
    QFETCH(QString, text);
    DetailsFields fields;
    fields.status = status;
    fields.changesDetectable = detectable;
    QCOMPARE(detailsVersionText(fields), text);
    // A stall never shows a time left, whatever the speed says.
    fields.status = DownloadStatus::downloading;
    fields.filesize = 1000;
    fields.speed = 10;
    fields.secondsLeft = 100;
    fields.stalled = true;
    QCOMPARE(detailsTimeLeftText(fields), QStringLiteral("\u2014"));
}

void TestDetailsView::checksumLine_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<double>("verifyProgress");
    QTest::addColumn<QString>("verified");
    QTest::addColumn<QString>("text");
    using S = DownloadStatus;
    const QString sum = QStringLiteral("sha-256=") + QStringLiteral("ab").repeated(32);
    QTest::newRow("no sum: no line") << S::downloading << "" << -1.0 << "" << QString();
    QTest::newRow("to be checked") << S::downloading << sum << -1.0 << "" << "SHA-256, checked when complete";
    QTest::newRow("paused, to be checked") << S::paused << sum << -1.0 << "" << "SHA-256, checked when complete";
    QTest::newRow("being checked") << S::downloading << sum << 0.42 << "" << "Verifying\u2026 42%";
    QTest::newRow("verified") << S::completed << sum << -1.0 << "SHA-256" << "SHA-256 verified";
    QTest::newRow("completed before sums were kept") << S::completed << "" << -1.0 << "" << QString();
    QTest::newRow("failed: the error says why") << S::failed << sum << -1.0 << "" << "SHA-256, checked when complete";
    QTest::newRow("stored text that is no sum") << S::downloading << "sha-256=zz" << -1.0 << "" << QString();
}

void TestDetailsView::checksumLine()
{
    QFETCH(DownloadStatus, status);
    QFETCH(QString, expected);
    QFETCH(double, verifyProgress);
    QFETCH(QString, verified);
    QFETCH(QString, text);
    DetailsFields fields;
    fields.status = status;
    fields.expectedChecksum = expected;
    fields.verifyProgress = verifyProgress;
    fields.verifiedChecksum = verified;
    QCOMPARE(detailsChecksumText(fields), text);
}

void TestDetailsView::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 s";
    QTest::newRow("under a minute") << qint64(59) << "59 s";
    QTest::newRow("one minute") << qint64(60) << "1 min 0 s";
    QTest::newRow("minutes") << qint64(185) << "3 min 5 s";
    QTest::newRow("one hour") << qint64(3600) << "1 h 0 min";
    QTest::newRow("hours drop the seconds") << qint64(3725) << "1 h 2 min";
    QTest::newRow("negative is zero") << qint64(-5) << "0 s";
}

void TestDetailsView::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

void TestDetailsView::segmentMap_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<QList<DownloadChunk>>("chunks");
    QTest::addColumn<QList<SegmentBar>>("bars");

    using S = DownloadStatus;
    QTest::newRow("four equal chunks, two done, one half way")
        << S::downloading << qint64(1000) << qint64(625)
        << QList<DownloadChunk>{chunk(0, 249, 250, true), chunk(250, 499, 125), chunk(500, 749, 0),
                                chunk(750, 999, 250, true)}
        << QList<SegmentBar>{bar(0.0, 0.25, 1.0, true, 0, 249, 250), bar(0.25, 0.25, 0.5, false, 250, 499, 125),
                             bar(0.5, 0.25, 0.0, false, 500, 749, 0), bar(0.75, 0.25, 1.0, true, 750, 999, 250)};
    QTest::newRow("a last chunk shorter than the rest")
        << S::downloading << qint64(1000) << qint64(0)
        << QList<DownloadChunk>{chunk(0, 399, 100), chunk(400, 799, 0), chunk(800, 999, 200)}
        << QList<SegmentBar>{bar(0.0, 0.4, 0.25, false, 0, 399, 100), bar(0.4, 0.4, 0.0, false, 400, 799, 0),
                             bar(0.8, 0.2, 1.0, false, 800, 999, 200)};
    QTest::newRow("a chunk reporting more than its length is full, never past it")
        << S::paused << qint64(100) << qint64(0) << QList<DownloadChunk>{chunk(0, 49, 80), chunk(50, 99, -3)}
        << QList<SegmentBar>{bar(0.0, 0.5, 1.0, false, 0, 49, 50), bar(0.5, 0.5, 0.0, false, 50, 99, 0)};
    QTest::newRow("completed: one full segment")
        << S::completed << qint64(100) << qint64(100) << QList<DownloadChunk>{chunk(0, 49, 0), chunk(50, 99, 0)}
        << QList<SegmentBar>{bar(0.0, 1.0, 1.0, true, 0, 99, 100)};
    QTest::newRow("finished neighbours as one, split chunks in the file's order")
        << S::downloading << qint64(1000) << qint64(700)
        << QList<DownloadChunk>{chunk(0, 199, 200, true), chunk(200, 399, 200, true), chunk(600, 999, 100),
                                chunk(400, 599, 200, true)}
        << QList<SegmentBar>{bar(0.0, 0.6, 1.0, true, 0, 599, 600), bar(0.6, 0.4, 0.25, false, 600, 999, 100)};
    QTest::newRow("a gap of unfinished bytes keeps finished ones apart")
        << S::downloading << qint64(300) << qint64(200)
        << QList<DownloadChunk>{chunk(0, 99, 100, true), chunk(100, 199, 0), chunk(200, 299, 100, true)}
        << QList<SegmentBar>{bar(0.0, 1.0 / 3, 1.0, true, 0, 99, 100), bar(1.0 / 3, 1.0 / 3, 0.0, false, 100, 199, 0),
                             bar(2.0 / 3, 1.0 / 3, 1.0, true, 200, 299, 100)};
    QTest::newRow("one connection: the whole file as one segment")
        << S::downloading << qint64(400) << qint64(100) << QList<DownloadChunk>{}
        << QList<SegmentBar>{bar(0.0, 1.0, 0.25, false, 0, 399, 100)};
    QTest::newRow("one connection, completed") << S::completed << qint64(400) << qint64(400)
                                               << QList<DownloadChunk>{}
                                               << QList<SegmentBar>{bar(0.0, 1.0, 1.0, true, 0, 399, 400)};
    QTest::newRow("size unknown, no chunks: nothing to draw")
        << S::downloading << qint64(0) << qint64(5000) << QList<DownloadChunk>{} << QList<SegmentBar>{};
    QTest::newRow("size unknown: chunks measure the file")
        << S::downloading << qint64(0) << qint64(0) << QList<DownloadChunk>{chunk(0, 99, 0), chunk(100, 199, 50)}
        << QList<SegmentBar>{bar(0.0, 0.5, 0.0, false, 0, 99, 0), bar(0.5, 0.5, 0.5, false, 100, 199, 50)};
}

void TestDetailsView::segmentMap()
{
    QFETCH(DownloadStatus, status);
    QFETCH(qint64, size);
    QFETCH(qint64, received);
    QFETCH(QList<DownloadChunk>, chunks);
    QFETCH(QList<SegmentBar>, bars);

    const QList<SegmentBar> drawn = segmentBars({status, size, received, 0.0, -1, chunks, std::nullopt});
    QCOMPARE(drawn.size(), bars.size());
    for (qsizetype i = 0; i < bars.size(); ++i) {
        QVERIFY2(qFuzzyCompare(1.0 + drawn[i].start, 1.0 + bars[i].start), qPrintable(QString::number(i)));
        QVERIFY2(qFuzzyCompare(1.0 + drawn[i].width, 1.0 + bars[i].width), qPrintable(QString::number(i)));
        QVERIFY2(qFuzzyCompare(1.0 + drawn[i].done, 1.0 + bars[i].done), qPrintable(QString::number(i)));
        QCOMPARE(drawn[i].complete, bars[i].complete);
        QCOMPARE(drawn[i].firstByte, bars[i].firstByte);
        QCOMPARE(drawn[i].lastByte, bars[i].lastByte);
        QCOMPARE(drawn[i].receivedBytes, bars[i].receivedBytes);
    }
}

void TestDetailsView::sourceAndFinalUrls_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("finalUrl");
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<QString>("finalText");
    const QUrl source(QStringLiteral("https://example.com/get?id=7"));
    QTest::newRow("not redirected") << source << QUrl() << "https://example.com/get?id=7" << QString();
    QTest::newRow("redirected") << source << QUrl(QStringLiteral("https://cdn.example.net/files/disk.iso"))
                                << "https://example.com/get?id=7" << "https://cdn.example.net/files/disk.iso";
    QTest::newRow("ended where it began") << source << source << "https://example.com/get?id=7" << QString();
    // Credentials are the requests' alone: shown (and copied) without them.
    const QUrl withCredentials(QStringLiteral("http://user:s3cret@example.com/get?id=7"));
    QTest::newRow("credentials in the source") << withCredentials << QUrl() << "http://example.com/get?id=7" << QString();
    QTest::newRow("credentials in both")
        << withCredentials << QUrl(QStringLiteral("https://u:p@cdn.example.net/disk.iso")) << "http://example.com/get?id=7"
        << "https://cdn.example.net/disk.iso";
}

void TestDetailsView::sourceAndFinalUrls()
{
    QFETCH(QUrl, url);
    QFETCH(QUrl, finalUrl);
    QFETCH(QString, sourceText);
    QFETCH(QString, finalText);
    DetailsFields fields;
    fields.url = url;
    fields.finalUrl = finalUrl;
    QCOMPARE(detailsSourceUrlText(fields), sourceText);
    QCOMPARE(detailsFinalUrlText(fields), finalText);

    // The same through a record and the view's state, which follows a redirect learnt later.
    Download download(url, QStringLiteral("disk.iso"), 10);
    DownloadDetails details;
    details.setDownload(&download);
    QCOMPARE(details.finalUrl(), QString());
    QSignalSpy changes(&details, &DownloadDetails::changed);
    download.setFinalURL(finalUrl);
    QCOMPARE(changes.isEmpty(), finalText.isEmpty());
    QCOMPARE(details.sourceUrl(), sourceText);
    QCOMPARE(details.finalUrl(), finalText);
}

void TestDetailsView::followsItsDownload()
{
    Download download(QUrl(QStringLiteral("https://example.com/files/disk.iso")), QStringLiteral("disk.iso"), 1000);
    download.setDestinationPath(QStringLiteral("/home/user/Downloads/disk.iso"));
    download.setChunks({chunk(0, 499, 0), chunk(500, 999, 0)});
    download.setStatus(DownloadStatus::downloading);

    DownloadDetails details;
    QSignalSpy changes(&details, &DownloadDetails::changed);
    details.setDownload(&download);
    QCOMPARE(details.filename(), QStringLiteral("disk.iso"));
    QCOMPARE(details.sourceUrl(), QStringLiteral("https://example.com/files/disk.iso"));
    QCOMPARE(details.destinationPath(), QStringLiteral("/home/user/Downloads/disk.iso"));
    QCOMPARE(details.connectionCount(), 2);
    QCOMPARE(details.actions(), (QStringList{"pause", "cancel"}));

    // Moving counts are told at the window's next beat, not one by one.
    changes.clear();
    download.setChunkDownloadedBytes(1, 100);
    download.setChunkDownloadedBytes(1, 250);
    QCOMPARE(changes.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 30000);
    QCOMPARE(details.segments().at(1).toMap().value("done").toDouble(), 0.5);
    download.setChunkComplete(0, true);
    QCOMPARE(details.connectionCount(), 1);
    // The speed and the time left are the record's, told at the next beat.
    changes.clear();
    download.setSpeed(100.0);
    download.setSecondsLeft(7);
    download.setDownloadedBytes(750);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 30000);
    QCOMPARE(details.speedText(), QStringLiteral("100 B/s"));
    QCOMPARE(details.timeLeftText(), QStringLiteral("7 s"));
    changes.clear();
    download.setSecondsLeft(3);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 30000);
    QCOMPARE(details.timeLeftText(), QStringLiteral("3 s"));
    // Nothing coming in: the record still tells a time, but none is shown.
    download.setStalled(true);
    QCOMPARE(details.timeLeftText(), QStringLiteral("\u2014"));
    download.setStalled(false);
    QCOMPARE(details.timeLeftText(), QStringLiteral("3 s"));
    QCOMPARE(details.versionText(), QString());
    download.setChangesDetectable(false);
    QCOMPARE(details.versionText(), QStringLiteral("Cannot be checked for changes"));
    QCOMPARE(details.checksumText(), QString());
    download.setExpectedChecksum(QStringLiteral("md5=") + QStringLiteral("0f").repeated(16));
    QCOMPARE(details.checksumText(), QStringLiteral("MD5, checked when complete"));
    changes.clear();
    download.setVerifyProgress(0.5);
    QTRY_VERIFY_WITH_TIMEOUT(changes.count() >= 1, 30000);
    QCOMPARE(details.checksumText(), QStringLiteral("Verifying\u2026 50%"));
    download.setVerifyProgress(-1);

    download.setErrorMessage(QStringLiteral("HTTP error 503"));
    download.setStatus(DownloadStatus::failed);
    QVERIFY(details.failed());
    QCOMPARE(details.errorText(), QStringLiteral("HTTP error 503"));
    QCOMPARE(details.actions(), QStringList{"retry"});

    {
        auto gone = std::make_unique<Download>(QUrl(QStringLiteral("https://example.com/a")), QStringLiteral("a"), 1);
        details.setDownload(gone.get());
    }
    QCOMPARE(details.download(), nullptr);
    QCOMPARE(details.filename(), QString());
    QVERIFY(details.actions().isEmpty());
}

void TestDetailsView::sheetOffersTheActionsOfItsStatus_data()
{
    actionsPerStatus_data();
}

void TestDetailsView::sheetOffersTheActionsOfItsStatus()
{
    QFETCH(DownloadStatus, status);
    QFETCH(QStringList, actions);

    Download download(QUrl(QStringLiteral("https://example.com/song.flac")), QStringLiteral("song.flac"), 0);
    download.setStatus(status);
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("DetailsSheet")),
                        {{"download", QVariant::fromValue(&download)}}, QSize(560, 640));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    for (const QString &action : {"open", "showInFolder", "retry", "pause", "resume", "cancel"}) {
        const bool offered = harness.item(action + QStringLiteral("Action")) != nullptr;
        QVERIFY2(offered == actions.contains(action), qPrintable(action));
    }
    QCOMPARE(harness.item(QStringLiteral("detailsIcon"))->property("symbol").toString(), QStringLiteral("music.note"));
    QCOMPARE(harness.item(QStringLiteral("detailsSize"))->property("text").toString(), QStringLiteral("Unknown"));
    QCOMPARE(ViewHarness::isShown(harness.item(QStringLiteral("detailsError"))), status == DownloadStatus::failed);
}

void TestDetailsView::sheetAsksTheDesktopToOpenAndShow()
{
    Download download(QUrl(QStringLiteral("https://example.com/photo.png")), QStringLiteral("photo.png"), 10);
    download.setDestinationPath(QStringLiteral("/tmp/elsewhere/photo.png"));
    download.setStatus(DownloadStatus::completed);
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("DetailsSheet")),
                        {{"download", QVariant::fromValue(&download)}}, QSize(560, 640));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    QSignalSpy opened(harness.root(), SIGNAL(openRequested(QString)));
    QSignalSpy shown(harness.root(), SIGNAL(showInFolderRequested(QString)));
    harness.click(QStringLiteral("openAction"));
    harness.click(QStringLiteral("showInFolderAction"));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("/tmp/elsewhere/photo.png"));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("/tmp/elsewhere/photo.png"));

    // The copy button puts the source address on the clipboard.
    harness.click(QStringLiteral("copyUrlButton"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/photo.png"));
}

void TestDetailsView::sheetDrawsEachSegmentToScale()
{
    Download download(QUrl(QStringLiteral("https://example.com/big.bin")), QStringLiteral("big.bin"), 1000);
    download.setChunks({chunk(0, 249, 250, true), chunk(250, 499, 125), chunk(500, 999, 0)});
    download.setStatus(DownloadStatus::downloading);
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("DetailsSheet")),
                        {{"download", QVariant::fromValue(&download)}}, QSize(560, 640));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    QQuickItem *map = harness.item(QStringLiteral("segmentMap"));
    QVERIFY(map);
    const double inner = map->width() - 4;
    QQuickItem *second = harness.item(QStringLiteral("segment1"), map);
    QQuickItem *third = harness.item(QStringLiteral("segment2"), map);
    QVERIFY(second && third);
    QCOMPARE(second->x(), 2 + 0.25 * inner);
    QCOMPARE(third->x(), 2 + 0.5 * inner);
    QVERIFY(qAbs(third->width() - (0.5 * inner - 1)) < 0.01);
    QQuickItem *fill = harness.item(QStringLiteral("segmentFill"), second);
    QVERIFY(qAbs(fill->width() - second->width() / 2) < 0.01);

    // Live: more bytes of the second chunk widen its fill.
    download.setChunkDownloadedBytes(1, 250);
    const auto secondFilled = [&] {
        QQuickItem *segment = harness.item(QStringLiteral("segment1"), map);
        QQuickItem *filled = segment ? harness.item(QStringLiteral("segmentFill"), segment) : nullptr;
        return filled && qAbs(filled->width() - segment->width()) < 0.01;
    };
    QTRY_VERIFY_WITH_TIMEOUT(secondFilled(), 30000);
}

void TestDetailsView::sheetShowsTheFinalUrlOnlyAfterARedirect_data()
{
    QTest::addColumn<QUrl>("finalUrl");
    QTest::newRow("redirected") << QUrl(QStringLiteral("https://cdn.example.net/photo.png"));
    QTest::newRow("not redirected") << QUrl();
}

void TestDetailsView::sheetShowsTheFinalUrlOnlyAfterARedirect()
{
    QFETCH(QUrl, finalUrl);
    Download download(QUrl(QStringLiteral("https://example.com/photo.png")), QStringLiteral("photo.png"), 10);
    download.setFinalURL(finalUrl);
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("DetailsSheet")),
                        {{"download", QVariant::fromValue(&download)}}, QSize(560, 640));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    const bool redirected = !finalUrl.isEmpty();
    QCOMPARE(ViewHarness::isShown(harness.item(QStringLiteral("finalUrlRow"))), redirected);
    QCOMPARE(harness.item(QStringLiteral("detailsSource"))->property("text").toString(),
             QStringLiteral("https://example.com/photo.png"));
    if (!redirected)
        return;
    QCOMPARE(harness.item(QStringLiteral("detailsFinalUrl"))->property("text").toString(), finalUrl.toString());
    // Each address has its own copy button.
    harness.click(QStringLiteral("copyFinalUrlButton"));
    QCOMPARE(QGuiApplication::clipboard()->text(), finalUrl.toString());
    harness.click(QStringLiteral("copyUrlButton"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/photo.png"));
}

KESTRIFY_TEST_MAIN(TestDetailsView)
#include "tst_details_view.moc"
