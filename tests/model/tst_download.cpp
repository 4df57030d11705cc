// The download record: defaults, progress, and when changes are published.
#include "TestEnvironment.h"
#include "model/Download.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QThread>
#include <QtTest/QTest>

class DownloadTest : public QObject {
    Q_OBJECT
private slots:
    void newRecordHasDefaults()
    {
        const QDateTime before = QDateTime::currentDateTime();
        Download download(QUrl("https://example.org/a.zip"), "a.zip", 1234);
        QCOMPARE(download.status(), DownloadStatus::queued);
        QCOMPARE(download.downloadedBytes(), 0);
        QCOMPARE(download.filesize(), 1234);
        QVERIFY(download.sizeKnown());
        QCOMPARE(download.speed(), 0.0);
        QVERIFY(download.chunks().isEmpty());
        QVERIFY(download.destinationPath().isEmpty());
        QVERIFY(!download.errorMessage());
        QVERIFY(!download.completedAt());
        QVERIFY(download.startedAt() && *download.startedAt() >= before && *download.startedAt() <= QDateTime::currentDateTime());
        QCOMPARE(download.idText(), download.id().toString(QUuid::WithoutBraces).toUpper());
    }

    void progress_data()
    {
        QTest::addColumn<qint64>("filesize");
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<double>("expected");
        QTest::newRow("unknown size") << qint64(0) << qint64(50) << 0.0;
        QTest::newRow("negative size") << qint64(-5) << qint64(50) << 0.0;
        QTest::newRow("quarter") << qint64(200) << qint64(50) << 0.25;
        QTest::newRow("more than all, not clamped") << qint64(100) << qint64(150) << 1.5;
    }
    void progress()
    {
        QFETCH(qint64, filesize);
        QFETCH(qint64, downloaded);
        QFETCH(double, expected);
        Download download(QUrl("http://h/f"), "f", filesize);
        download.setDownloadedBytes(downloaded);
        QCOMPARE(download.progress(), expected);
    }

    void publishesOnlyChanges()
    {
        Download download(QUrl("http://h/f"), "f", 10);
        QSignalSpy status(&download, &Download::statusChanged);
        QSignalSpy error(&download, &Download::errorMessageChanged);
        QSignalSpy speed(&download, &Download::speedChanged);
        QSignalSpy sizeKnown(&download, &Download::sizeKnownChanged);

        download.setSizeKnown(true);
        QCOMPARE(sizeKnown.size(), 0);
        download.setSizeKnown(false);
        download.setSizeKnown(false);
        QCOMPARE(sizeKnown.size(), 1);

        download.setStatus(DownloadStatus::queued);
        QCOMPARE(status.size(), 0);
        download.setStatus(DownloadStatus::failed);
        QCOMPARE(status.size(), 1);

        download.setErrorMessage(std::nullopt);
        QCOMPARE(error.size(), 0);
        download.setErrorMessage(QString("boom"));
        download.setErrorMessage(QString("boom"));
        QCOMPARE(error.size(), 1);
        download.setErrorMessage(QString());  // present but empty differs from absent
        QCOMPARE(error.size(), 2);

        download.setSpeed(qQNaN());
        download.setSpeed(qQNaN());
        QCOMPARE(speed.size(), 2);
    }

    void finalURLIsKeptOnlyWhenItDiffers_data()
    {
        QTest::addColumn<QUrl>("given");
        QTest::addColumn<QUrl>("kept");
        QTest::addColumn<int>("published");
        const QUrl elsewhere("https://mirror.example.net/pub/a.zip");
        QTest::newRow("redirected") << elsewhere << elsewhere << 1;
        QTest::newRow("the source itself") << QUrl("https://example.org/a.zip") << QUrl() << 0;
        QTest::newRow("empty") << QUrl() << QUrl() << 0;
    }
    void finalURLIsKeptOnlyWhenItDiffers()
    {
        QFETCH(QUrl, given);
        QFETCH(QUrl, kept);
        QFETCH(int, published);
        Download download(QUrl("https://example.org/a.zip"), "a.zip", 1);
        const QMetaProperty property = download.metaObject()->property(download.metaObject()->indexOfProperty("finalURL"));
        QVERIFY(property.isValid() && property.hasNotifySignal());
        QVERIFY(!download.property("finalURL").toUrl().isValid());
        QSignalSpy changes(&download, &Download::finalURLChanged);
        QCOMPARE(property.notifySignal(), QMetaMethod::fromSignal(&Download::finalURLChanged));
        download.setFinalURL(given);
        download.setFinalURL(given);
        QCOMPARE(download.finalURL(), kept);
        QCOMPARE(download.property("finalURL").toUrl(), kept);
        QCOMPARE(changes.size(), published);
        // Back to the source: nothing is left of the old one.
        download.setFinalURL(download.url());
        QVERIFY(download.finalURL().isEmpty());
    }

    void everyChunkChangeIsPublished()
    {
        Download download(QUrl("http://h/f"), "f", 10);
        QSignalSpy chunks(&download, &Download::chunksChanged);
        QList<DownloadChunk> plan(2);
        download.setChunks(plan);
        download.setChunks(plan);
        QCOMPARE(chunks.size(), 2);
        download.setChunkDownloadedBytes(1, 0);
        QCOMPARE(chunks.size(), 3);
        QCOMPARE(download.chunks()[1].downloadedBytes, 0);
    }

    void changesFromAnotherThreadArriveOnTheOwnThread()
    {
        Download download(QUrl("http://h/f"), "f", 10);
        QThread *seenOn = nullptr;
        connect(&download, &Download::downloadedBytesChanged, this, [&] { seenOn = QThread::currentThread(); }, Qt::DirectConnection);
        std::unique_ptr<QThread> worker(QThread::create([&] { download.setDownloadedBytes(7); }));
        worker->start();
        worker->wait();
        QCOMPARE(download.downloadedBytes(), 7);  // stored at once
        QTRY_COMPARE_WITH_TIMEOUT(seenOn, QThread::currentThread(), 30000);
    }

    void statusFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // -1: none
        QTest::newRow("Completed") << "Completed" << int(DownloadStatus::completed);
        QTest::newRow("Queued") << "Queued" << int(DownloadStatus::queued);
        QTest::newRow("lower case") << "completed" << -1;
        QTest::newRow("other word") << "Done" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void statusFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto status = statusFromRawValue(text);
        QCOMPARE(status ? int(*status) : -1, expected);
        if (status)
            QCOMPARE(statusRawValue(*status), text);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(DownloadTest)
#include "tst_download.moc"
