// A thousand downloads added and cancelled mid-transfer: open descriptors, threads and
// resident memory come back to where they were, within a stated slack. A burst of finished
// downloads: once the session is idle, every connection it kept is closed and the descriptors
// come back.
#include "EngineFixture.h"
#include "ReliabilityFigures.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {
// Slack: idle connections the transfer layer keeps for reuse (its cache holds up to twice the
// per-host limit), and allocator growth. A leak of one descriptor per download is far above it.
constexpr int kDescriptorSlack = 2 * 64;
constexpr int kThreadSlack = 0;
constexpr qint64 kMemorySlackKiB = 16 * 1024;

int openDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }
int threads() { return int(QDir("/proc/self/task").entryList(QDir::NoDotAndDotDot | QDir::Dirs).size()); }

int openSockets()
{
    int sockets = 0;
    const QDir fds("/proc/self/fd");
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (QFileInfo(fds.filePath(name)).symLinkTarget().contains(QLatin1String("socket:")))
            ++sockets;
    return sockets;
}

qint64 residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct Usage {
    int descriptors = 0;
    int threadCount = 0;
    qint64 memoryKiB = 0;
    static Usage now() { return {openDescriptors(), threads(), residentKiB()}; }
};

// Lets deferred deletions and late transfer events run.
void settle(const DownloadManager &manager)
{
    QTest::qWait(200);
    QTRY_VERIFY2_WITH_TIMEOUT(QDir(manager.temporaryDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty(),
                              qPrintable(QDir(manager.temporaryDirectory()).entryList(QDir::Files | QDir::Hidden).join(" ")), 20000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(200);
}
}  // namespace

class ResourceReturnTest : public QObject {
    Q_OBJECT
private slots:
    void addedAndCancelledDownloadsGiveEverythingBack()
    {
        constexpr int kRounds = 1000;
        TestHttpServer server;
        TestRoute single;
        single.body = testBytes(1500000, 41);
        single.bytesPerSecond = 2000000;
        server.setRoute("/single.bin", single);
        TestRoute chunked;
        chunked.body = testBytes(3 * 1024 * 1024, 42);
        chunked.bytesPerSecond = 2000000;
        server.setRoute("/chunked.bin", chunked);
        TestManager manager;

        // Ten at a time: some cancelled at once, some once bytes flow, some paused first.
        constexpr int kBatch = 10;
        auto batch = [&](int first) {
            QList<Download *> added;
            for (int i = first; i < first + kBatch; ++i)
                manager.addDownload(server.url(i % 2 ? "/single.bin" : "/chunked.bin"), {}, {},
                                    [&added](Download *download) { added.append(download); });
            QVERIFY(QTest::qWaitFor([&] { return added.size() == kBatch; }, 30000));
            for (int k = 0; k < kBatch; ++k) {
                Download *download = added[k];
                if (k % 3 == 0)
                    QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() > 0; }, 30000));
                if (k % 5 == 0)
                    manager.pauseDownload(download);
                manager.cancelDownload(download);
            }
        };
        // Warm up: the first transfers start the session's threads and caches.
        for (int i = 0; i < 2 * kBatch; i += kBatch)
            batch(i);
        settle(manager);
        const Usage before = Usage::now();

        for (int i = 0; i < kRounds; i += kBatch) {
            batch(i);
            if (QTest::currentTestFailed())
                return;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(manager.downloads().isEmpty());
        settle(manager);
        const Usage after = Usage::now();

        ReliabilityFigures::record("resources", QString("%1 downloads added and cancelled").arg(kRounds),
                                   QString("descriptors %1 → %2 (slack %3), threads %4 → %5 (slack %6), VmRSS %7 → %8 MiB (slack %9 MiB)")
                                       .arg(before.descriptors).arg(after.descriptors).arg(kDescriptorSlack)
                                       .arg(before.threadCount).arg(after.threadCount).arg(kThreadSlack)
                                       .arg(before.memoryKiB / 1024.0, 0, 'f', 1).arg(after.memoryKiB / 1024.0, 0, 'f', 1)
                                       .arg(kMemorySlackKiB / 1024));
        QVERIFY2(after.descriptors <= before.descriptors + kDescriptorSlack,
                 qPrintable(QString("descriptors %1 → %2").arg(before.descriptors).arg(after.descriptors)));
        QVERIFY2(after.threadCount <= before.threadCount + kThreadSlack,
                 qPrintable(QString("threads %1 → %2").arg(before.threadCount).arg(after.threadCount)));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer holds freed memory back (in quarantine or shadow): resident size says nothing here.
        QWARN("resident memory not compared under a sanitizer");
#else
        QVERIFY2(after.memoryKiB <= before.memoryKiB + kMemorySlackKiB,
                 qPrintable(QString("VmRSS %1 → %2 KiB").arg(before.memoryKiB).arg(after.memoryKiB)));
#endif
    }

    void aFinishedBurstGivesItsConnectionsBack()
    {
        constexpr int kDownloads = 40;
        QDir(downloadsDir()).removeRecursively();
        QDir().mkpath(downloadsDir());
        TestHttpServer server;
        QHash<QString, QByteArray> digests;
        for (int i = 0; i <= kDownloads; ++i) {
            TestRoute route;
            route.body = testBytes(3 * 1024 * 1024 + 1000 * i, quint32(700 + i));  // in chunks
            route.bytesPerSecond = 16 * 1024 * 1024;  // long enough that the host's connections run together
            const QString name = QString("burst-%1.bin").arg(i);
            server.setRoute("/" + name.toUtf8(), route);
            digests.insert(name, sha256OfBytes(route.body));
        }
        SessionConfiguration configuration = SessionConfiguration::defaults();
        configuration.idleReleaseSeconds = 0.2;
        TestManager manager(configuration);
        auto finishedIdentical = [&](Download *download) {
            return download && waitUntilFinished(download, 120000) && download->status() == DownloadStatus::completed &&
                   sha256OfFile(download->destinationPath()) == digests.value(download->filename());
        };
        // Warm up: the session's threads are there, and its first connections were given back.
        QVERIFY(finishedIdentical(addAndWait(manager, server.url("/burst-0.bin"))));
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 60000);
        settle(manager);
        const Usage before = Usage::now();
        const int socketsBefore = openSockets();

        QList<Download *> added;
        for (int i = 1; i <= kDownloads; ++i)
            manager.addDownload(server.url(QString("/burst-%1.bin").arg(i)), {}, {},
                                [&added](Download *download) { added.append(download); });
        QVERIFY(QTest::qWaitFor([&] { return added.size() == kDownloads; }, 60000));
        for (Download *download : std::as_const(added))
            QVERIFY2(finishedIdentical(download), qPrintable(download->errorMessageText()));
        // The burst filled its host's connections at once (a probe may add one, or reuse an idle one).
        QVERIFY2(server.peakConnections() >= manager.values.maxConnections, qPrintable(QString::number(server.peakConnections())));

        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 60000);
        settle(manager);
        const Usage after = Usage::now();
        const int socketsAfter = openSockets();
        ReliabilityFigures::record("resources", QString("%1 downloads finished at once").arg(kDownloads),
                                   QString("the server's open connections %1 → 0 once idle; sockets %2 → %3, descriptors %4 → %5")
                                       .arg(server.peakConnections()).arg(socketsBefore).arg(socketsAfter)
                                       .arg(before.descriptors).arg(after.descriptors));
        QVERIFY2(socketsAfter <= socketsBefore, qPrintable(QString("sockets %1 → %2").arg(socketsBefore).arg(socketsAfter)));
        QVERIFY2(after.descriptors <= before.descriptors,
                 qPrintable(QString("descriptors %1 → %2").arg(before.descriptors).arg(after.descriptors)));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(ResourceReturnTest)
#include "tst_resource_return.moc"
