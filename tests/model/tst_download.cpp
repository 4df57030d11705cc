// The download record: defaults, progress, when changes are published, and that only the
// record's own thread may touch it.
#include "TestEnvironment.h"
#include "model/Download.h"

#include <QMetaProperty>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <cstdlib>
#include <thread>

namespace {
// Set in the environment of a child run of this test: the child touches a record in that way
// and exits 0, unless the record stops it first.
constexpr char kTouchVariable[] = "KESTRIFY_TEST_TOUCH_RECORD";

void touch(Download &download, const QByteArray &how)
{
    if (how.endsWith("write"))
        download.setDownloadedBytes(7);
    else
        (void)download.status();
}
}  // namespace

class DownloadTest : public QObject {
    Q_OBJECT
public:
    // In a child run: touches a record made on this thread, from here or from another thread.
    static void initMain()
    {
        const QByteArray how = qgetenv(kTouchVariable);
        if (how.isEmpty())
            return;
        Download download(QUrl("http://h/f"), "f", 10);
        if (how.startsWith("own"))
            touch(download, how);
        else
            std::thread([&] { touch(download, how); }).join();
        std::exit(0);
    }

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
        QCOMPARE(download.secondsLeft(), -1);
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

        QSignalSpy secondsLeft(&download, &Download::secondsLeftChanged);
        download.setSecondsLeft(-1);
        QCOMPARE(secondsLeft.size(), 0);
        download.setSecondsLeft(12);
        download.setSecondsLeft(12);
        QCOMPARE(secondsLeft.size(), 1);
        QCOMPARE(download.property("secondsLeft").toLongLong(), 12);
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

    // A change is told at once, on the thread that made it, which is the record's own.
    void changesArePublishedAtOnce()
    {
        Download download(QUrl("http://h/f"), "f", 10);
        QSignalSpy bytes(&download, &Download::downloadedBytesChanged);
        QSignalSpy progress(&download, &Download::progressChanged);
        download.setDownloadedBytes(7);
        QCOMPARE(bytes.size(), 1);
        QCOMPARE(progress.size(), 1);
    }

    // Any other thread that reads or writes the record stops the program, naming what it called;
    // the same calls on the record's own thread go through.
    void onlyTheRecordsThreadTouchesIt_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::addColumn<QString>("stoppedAt");  // empty: runs to its end
        QTest::newRow("a write from another thread") << QByteArray("other-write") << "Download::setDownloadedBytes";
        QTest::newRow("a read from another thread") << QByteArray("other-read") << "Download::status";
        QTest::newRow("a write on its own thread") << QByteArray("own-write") << QString();
        QTest::newRow("a read on its own thread") << QByteArray("own-read") << QString();
    }
    void onlyTheRecordsThreadTouchesIt()
    {
        QFETCH(QByteArray, how);
        QFETCH(QString, stoppedAt);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kTouchVariable), QString::fromLatin1(how));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        if (stoppedAt.isEmpty()) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            QVERIFY2(!errors.contains("does not own the record"), qPrintable(errors));
            return;
        }
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(errors.contains(stoppedAt + " called on a thread that does not own the record"), qPrintable(errors));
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
