// A full disk under the download folder, the temporary folder or both (a small tmpfs the test
// mounts): the download fails with a message, nothing partial is left, the engine goes on.
#include "EngineFixture.h"
#include "ReliabilityFigures.h"
#include "model/ByteCountFormat.h"

#include <QProcess>
#include <unistd.h>

namespace {
constexpr qint64 kDiskBytes = 1024 * 1024;
constexpr qint64 kSingleSize = 1500000;           // one connection, larger than the disk
constexpr qint64 kChunkedSize = 3 * 1024 * 1024;  // four chunks
constexpr qint64 kFits = 300000;

struct SmallDisk {
    QString path;
    bool mounted = false;
    explicit SmallDisk(const QString &where) : path(where)
    {
        QDir().mkpath(path);
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=%1").arg(kDiskBytes), "tmpfs", path}) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            QProcess::execute("umount", {path});
    }
};

TestRoute routeOf(qint64 size, quint32 seed, qint64 rate = 0)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.bytesPerSecond = rate;
    return route;
}

bool sameBytes(const Download *download, const TestRoute &route)
{
    return download->status() == DownloadStatus::completed && sha256OfFile(download->destinationPath()) == sha256OfBytes(route.body);
}

QStringList visibleAndHidden(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}
}  // namespace

class DiskFullTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small filesystem needs root");
        SmallDisk probe(TestEnvironment::setUp().root() + "/mount-probe");
        if (!probe.mounted)
            QSKIP("this machine does not allow mounting a tmpfs");
    }

    void fullDisk_data()
    {
        QTest::addColumn<bool>("temporaryOnDisk");
        QTest::addColumn<bool>("folderOnDisk");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sizeKnown");
        QTest::addColumn<QString>("expected");  // empty: the download completes
        const QString noSpace = "No space left on device";
        for (const auto &[kind, size] : {std::pair{"one connection", kSingleSize}, std::pair{"chunks", kChunkedSize}}) {
            // The temporary folder holds nothing of a download: the file is written beside its destination.
            QTest::newRow(qPrintable(QString("temporary folder full, %1").arg(kind))) << true << false << size << true << QString();
            const QString tooBig = QString("Not enough disk space for big.bin: %1 needed, ")
                                       .arg(formatByteCount(size));
            QTest::newRow(qPrintable(QString("download folder full, %1").arg(kind))) << false << true << size << true << tooBig;
            QTest::newRow(qPrintable(QString("both full, %1").arg(kind))) << true << true << size << true << tooBig;
        }
        // Without a known size nothing can be checked before: the write fails when the disk is full.
        QTest::newRow("download folder full, size unknown") << false << true << kSingleSize << false << noSpace;
    }
    void fullDisk()
    {
        QFETCH(bool, temporaryOnDisk);
        QFETCH(bool, folderOnDisk);
        QFETCH(qint64, size);
        QFETCH(bool, sizeKnown);
        QFETCH(QString, expected);
        const QString root = TestEnvironment::setUp().root() + "/" + QString(QTest::currentDataTag()).replace(' ', '-').remove(',');
        SmallDisk disk(root + "/disk");
        QVERIFY(disk.mounted);
        const QString temporary = temporaryOnDisk ? disk.path + "/tmp" : root + "/tmp";
        const QString folder = folderOnDisk ? disk.path + "/downloads" : root + "/downloads";
        const QString elsewhere = root + "/elsewhere";
        for (const QString &path : {temporary, folder, elsewhere})
            QVERIFY(QDir().mkpath(path));

        TestHttpServer server;
        TestRoute big = routeOf(size, 31);
        if (!sizeKnown) {
            big.sendContentLength = false;
            big.acceptRanges.clear();
        }
        const TestRoute running = routeOf(kFits, 32, 400000);  // still running when the disk fills
        const TestRoute later = routeOf(kFits, 33);
        server.setRoute("/big.bin", big);
        server.setRoute("/running.bin", running);
        server.setRoute("/later.bin", later);
        SessionConfiguration configuration = SessionConfiguration::defaults();
        configuration.temporaryDirectory = temporary;
        TestManager manager(configuration);
        EventRecorder events(manager);

        manager.values.downloadFolder = elsewhere;
        Download *other = addAndWait(manager, server.url("/running.bin"));
        manager.values.downloadFolder = folder;
        Download *download = addAndWait(manager, server.url("/big.bin"));
        QVERIFY(other && download);
        QVERIFY(waitUntilFinished(download));
        if (expected.isEmpty()) {
            QVERIFY(sameBytes(download, big));
            QCOMPARE(visibleAndHidden(folder), QStringList{"big.bin"});
            QVERIFY(waitUntilFinished(other));
            QVERIFY(sameBytes(other, running));
            return;
        }
        QCOMPARE(download->status(), DownloadStatus::failed);
        const QString message = download->errorMessage().value_or(QString());
        QVERIFY2(message.contains(expected), qPrintable(message));
        if (sizeKnown)
            QVERIFY2(message.contains("big.bin"), qPrintable(message));  // names the file, not a chunk
        if (!sizeKnown)
            QVERIFY2(message.contains(folder), qPrintable(message));  // names the folder that is full
        QVERIFY2(failureReported(events, download, expected) || failureReported(events, download, message), qPrintable(events.lines()));
        // Nothing under the final name; beside it at most the partial file a retry goes on from.
        QVERIFY(!QFileInfo::exists(download->destinationPath()));
        const QStringList beside = visibleAndHidden(folder);
        QVERIFY2(beside.isEmpty() || beside == QStringList{".big.bin.kestrify-part"}, qPrintable(beside.join(' ')));

        // The download that was running meanwhile ends whole, or, sharing the full disk, fails with a message.
        QVERIFY(waitUntilFinished(other));
        if (temporaryOnDisk)
            QVERIFY(sameBytes(other, running) || !other->errorMessage().value_or(QString()).isEmpty());
        else
            QVERIFY(sameBytes(other, running));

        // Once the failed download is removed its space is free again and the next one completes.
        const QString prefix = download->idText();
        manager.cancelDownload(download);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(temporary).entryList({prefix + "*"}, QDir::Files | QDir::Hidden).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleAndHidden(folder).isEmpty(), 30000);
        Download *next = addAndWait(manager, server.url("/later.bin"));
        QVERIFY(next && waitUntilFinished(next));
        QVERIFY2(sameBytes(next, later), qPrintable(next->errorMessage().value_or(QString())));
        // The report names the full folder by its place in the test's layout, not by this machine's path.
        QString shown = message;
        shown.replace(root, QStringLiteral("{test folder}"));
        ReliabilityFigures::record("disk full", QTest::currentDataTag(),
                                   QString("failed: %1; nothing partial left; next download byte-identical").arg(shown));
        manager.cancelDownload(other);
        manager.cancelDownload(next);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(DiskFullTest)
#include "tst_disk_full.moc"
