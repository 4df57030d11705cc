// The engine's file queue: a finished file's flush and move, held as long as a slow disk might
// take, holds up no other download (its flush and move run beside it); the steps of one download
// run in order; a download cancelled while its move waits never shows up under its final name.
// A fresh download's partial file is made there too, while it is queued when it must wait: a
// download stopped while its file is made leaves no stray file, and goes on when resumed. A name
// looked up before another download's file was made there is not taken once that file is in.
#include "EngineFixture.h"
#include "engine/FileQueue.h"
#include "engine/FolderFlush.h"
#include "engine/transfer/OwnFiles.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {
// Holds the first step of `kind` (a move into place unless told) the file queue starts, on the
// queue's own thread, until released; keeps every step posted and started, in order.
class HeldStep {
public:
    explicit HeldStep(FileQueue &queue, FileStep::Kind kind = FileStep::Kind::publish) : m_queue(queue), m_kind(kind)
    {
        FileStepObserver observer;
        observer.queued = [this](const FileStep &step) {
            std::lock_guard lock(m_mutex);
            m_queued.append(step);
        };
        observer.starting = [this](const FileStep &step) {
            std::unique_lock lock(m_mutex);
            m_started.append(step);
            if (step.kind != m_kind || !m_held.isNull())
                return;
            m_held = step.download;
            m_wake.wait(lock, [this] { return m_released; });
        };
        queue.setObserver(std::move(observer));
    }
    // Never leaves the queue's thread waiting, even for a test that failed, and is called no more
    // once it is gone.
    ~HeldStep()
    {
        m_queue.setObserver({});
        release();
        m_queue.drain();
    }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }
    QUuid held() const
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    bool queuedMoveOf(const QUuid &download) const
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_queued.cbegin(), m_queued.cend(), [&](const FileStep &step) {
            return step.download == download && step.kind == m_kind;
        });
    }
    bool startedAnyOf(const QUuid &download) const
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_started.cbegin(), m_started.cend(),
                           [&](const FileStep &step) { return step.download == download; });
    }

private:
    FileQueue &m_queue;
    const FileStep::Kind m_kind;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<FileStep> m_queued;
    QList<FileStep> m_started;
    QUuid m_held;
    bool m_released = false;
};

TestRoute routeOf(qint64 size, quint32 seed, qint64 bytesPerSecond = 0)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.bytesPerSecond = bytesPerSecond;
    return route;
}
}  // namespace

class FileQueueTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    // While the first download's flush is held, the second one's bytes keep being counted, its
    // own flush and move run beside the held one and it completes; the first is whole once released.
    // A download whose file is being placed holds no place in the queue: with one place, the
    // second runs while the first one's move waits.
    void aHeldFlushHoldsUpNoOtherDownload_data()
    {
        QTest::addColumn<qint64>("otherSize");
        QTest::addColumn<bool>("otherInChunks");
        QTest::addColumn<int>("places");
        QTest::newRow("the other on one connection") << qint64(1500000) << false << 3;
        QTest::newRow("the other in chunks") << qint64(6000000) << true << 3;
        QTest::newRow("one place, the other on one connection") << qint64(1500000) << false << 1;
        QTest::newRow("one place, the other in chunks") << qint64(6000000) << true << 1;
    }
    void aHeldFlushHoldsUpNoOtherDownload()
    {
        QFETCH(qint64, otherSize);
        QFETCH(bool, otherInChunks);
        QFETCH(int, places);
        TestHttpServer server;
        const TestRoute first = routeOf(1200000, 61);
        // Paced, so that its bytes come in many reports while the flush is held.
        const TestRoute other = routeOf(otherSize, 62, otherSize / 2);
        server.setRoute("/first.bin", first);
        server.setRoute("/other.bin", other);
        TestManager manager;
        manager.values.maxActiveDownloads = places;
        HeldStep held(manager.fileQueue());

        Download *waiting = addAndWait(manager, server.url("/first.bin"));
        QVERIFY(waiting);
        QTRY_VERIFY_WITH_TIMEOUT(!held.held().isNull(), 60000);
        QCOMPARE(held.held(), waiting->id());
        QCOMPARE(waiting->downloadedBytes(), qint64(first.body.size()));

        Download *download = addAndWait(manager, server.url("/other.bin"));
        QVERIFY(download);
        int reports = 0;
        connect(download, &Download::downloadedBytesChanged, this, [&reports] { ++reports; });
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QVERIFY(held.queuedMoveOf(download->id()));
        QVERIFY2(reports > 1, qPrintable(QString::number(reports)));
        QCOMPARE(download->chunks().isEmpty(), !otherInChunks);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(other.body));
        // The held one is not in place while its move waits.
        QCOMPARE(waiting->status(), DownloadStatus::downloading);
        QVERIFY(!QFileInfo::exists(waiting->destinationPath()));

        held.release();
        QVERIFY(waitUntilFinished(waiting));
        QVERIFY2(waiting->status() == DownloadStatus::completed, qPrintable(waiting->errorMessageText()));
        QCOMPARE(sha256OfFile(waiting->destinationPath()), sha256OfBytes(first.body));
        // The folder holds the two files and nothing else.
        QCOMPARE(filesIn(downloadsDir()).size(), 2);
    }

    // The steps of one download run in the order posted, one at a time, however many lanes there
    // are; those of many downloads all run.
    void stepsOfOneDownloadRunInOrder()
    {
        FileQueue queue;
        constexpr int kDownloads = 20;
        constexpr int kSteps = 50;
        std::mutex mutex;
        QHash<int, QList<int>> ran;
        QHash<int, int> running;
        bool overlapped = false;
        QList<QUuid> ids;
        for (int download = 0; download < kDownloads; ++download)
            ids.append(QUuid::createUuid());
        for (int step = 0; step < kSteps; ++step) {
            for (int download = 0; download < kDownloads; ++download) {
                queue.post(FileStep{ids[download], FileStep::Kind::removal}, [&, download, step] {
                    {
                        std::lock_guard lock(mutex);
                        overlapped = overlapped || running[download]++ > 0;
                    }
                    std::this_thread::yield();
                    std::lock_guard lock(mutex);
                    --running[download];
                    ran[download].append(step);
                });
            }
        }
        queue.drain();
        QVERIFY(!overlapped);
        QList<int> inOrder;
        for (int step = 0; step < kSteps; ++step)
            inOrder.append(step);
        for (int download = 0; download < kDownloads; ++download)
            QCOMPARE(ran.value(download), inOrder);
    }

    // Renames into one folder side by side: each caller returns only once a flush that began
    // after its rename has ended, however the flushes fall; renames into another folder are not
    // covered by this folder's flushes.
    void aFolderFlushCoversTheRenamesBeforeIt()
    {
        std::mutex mutex;
        QHash<int, qint64> renamed;  // per folder (its fd): renames done
        QHash<int, qint64> durable;  // per folder: renames a finished flush began after
        int flushes = 0;
        FolderFlushes folders([&](int fd) {
            qint64 covered = 0;
            {
                std::lock_guard lock(mutex);
                covered = renamed.value(fd);
                ++flushes;
            }
            std::this_thread::yield();
            std::lock_guard lock(mutex);
            durable[fd] = std::max(durable.value(fd), covered);
            return 0;
        });
        constexpr int kThreads = 12;
        constexpr int kRenames = 40;
        std::atomic<int> uncovered{0};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([&, thread] {
                const int fd = 100 + thread % 2;
                const QString folder = QStringLiteral("/folder-%1").arg(fd);
                for (int rename = 0; rename < kRenames; ++rename) {
                    qint64 mine = 0;
                    {
                        std::lock_guard lock(mutex);
                        mine = ++renamed[fd];
                    }
                    folders.afterRename(folder, fd);
                    std::lock_guard lock(mutex);
                    if (durable.value(fd) < mine)
                        ++uncovered;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(uncovered.load(), 0);
        QCOMPARE(durable.value(100) + durable.value(101), qint64(kThreads * kRenames));
        QVERIFY(flushes <= kThreads * kRenames);
    }

    // Cancelled while its move into place waits: the move finds nothing to place, and neither
    // the final name nor the partial file is left.
    void aDownloadCancelledWhileItsMoveWaitsLeavesNoFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one connection") << qint64(1000000);
        QTest::newRow("chunks") << qint64(5000000);
    }
    void aDownloadCancelledWhileItsMoveWaitsLeavesNoFile()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        server.setRoute("/gone.bin", routeOf(size, 63));
        TestManager manager;
        HeldStep held(manager.fileQueue());
        Download *download = addAndWait(manager, server.url("/gone.bin"));
        QVERIFY(download);
        QTRY_VERIFY_WITH_TIMEOUT(held.held() == download->id(), 60000);
        const QString destination = download->destinationPath();
        const QUuid id = download->id();
        manager.cancelDownload(download);
        QVERIFY(!manager.download(id));
        held.release();
        // Every step posted so far, the cancel's removals included, has run once this returns.
        manager.fileQueue().drain();
        QVERIFY(!QFileInfo::exists(destination));
        QCOMPARE(filesIn(downloadsDir()), QStringList{});
    }

    // A file that takes the final name while the move waits is never replaced: the download fails
    // with the move's error and its bytes stay in the partial file; once the name is free again a
    // resume places them without fetching the body again.
    void aFileThatTakesTheNameWhileTheMoveWaitsIsNeverReplaced_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one connection") << qint64(1000000);
        QTest::newRow("chunks") << qint64(5000000);
    }
    void aFileThatTakesTheNameWhileTheMoveWaitsIsNeverReplaced()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        const TestRoute route = routeOf(size, 64);
        server.setRoute("/taken.bin", route);
        TestManager manager;
        auto held = std::make_unique<HeldStep>(manager.fileQueue());
        Download *download = addAndWait(manager, server.url("/taken.bin"));
        QVERIFY(download);
        QTRY_VERIFY_WITH_TIMEOUT(held->held() == download->id(), 60000);
        const QByteArray other("another program's file");
        {
            QFile file(download->destinationPath());
            QVERIFY(file.open(QIODevice::NewOnly));
            QCOMPARE(file.write(other), qint64(other.size()));
        }
        held.reset();
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QVERIFY2(download->errorMessageText().startsWith(QString("Could not move “taken.bin”")),
                 qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(other));
        const QString partial = manager.job(download->id())->partialPath();
        QCOMPARE(sha256OfFile(partial), sha256OfBytes(route.body));

        QVERIFY(QFile::remove(download->destinationPath()));
        server.clearRequests();
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY(!QFileInfo::exists(partial));
        // No byte of the body was asked for again.
        for (const RecordedRequest &request : server.requestsFor("/taken.bin"))
            QVERIFY2(request.header("Range") == QByteArray("bytes=%1-").replace("%1", QByteArray::number(size)),
                     request.header("Range").constData());
    }

    // Stopped while its partial file is being made: cancelled, nothing of it stays; paused, its
    // resume (before or after the file is made) fetches it whole into the one file.
    void aDownloadStoppedWhileItsFileIsMadeLeavesNoStrayFile_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("cancelled") << "cancel";
        // The file is made under a fresh name, which only the job could know.
        QTest::newRow("cancelled, another file took its partial name") << "take the name, cancel";
        QTest::newRow("paused and resumed while the file is made") << "pause, resume, release";
        QTest::newRow("paused, resumed once the file is made") << "pause, release, resume";
    }
    void aDownloadStoppedWhileItsFileIsMadeLeavesNoStrayFile()
    {
        QFETCH(QString, stop);
        TestHttpServer server;
        const TestRoute route = routeOf(900000, 65);
        server.setRoute("/made.bin", route);
        TestManager manager;
        auto held = std::make_unique<HeldStep>(manager.fileQueue(), FileStep::Kind::preparation);
        Download *download = addAndWait(manager, server.url("/made.bin"));
        QVERIFY(download);
        QTRY_VERIFY_WITH_TIMEOUT(held->held() == download->id(), 60000);
        QCOMPARE(download->status(), DownloadStatus::downloading);
        const QUuid id = download->id();
        const QString partial = manager.job(id)->partialPath();
        QStringList others;
        for (const QString &action : stop.split(", ")) {
            if (action == "take the name") {
                // Another account's file, as far as we can tell: one with two names is never ours.
                QFile taker(downloadsDir() + "/taker");
                QVERIFY(taker.open(QIODevice::NewOnly));
                taker.close();
                QCOMPARE(::link(qPrintable(taker.fileName()), qPrintable(partial)), 0);
                others = filesIn(downloadsDir());
            } else if (action == "cancel")
                manager.cancelDownload(download);
            else if (action == "pause")
                manager.pauseDownload(download);
            else if (action == "resume")
                manager.resumeDownload(download);
            else if (action == "release")
                held.reset();
            // The file made reaches the job (or, cancelled, nobody) on the main thread.
            QCoreApplication::processEvents();
        }
        held.reset();
        if (stop.endsWith("cancel")) {
            QVERIFY(!manager.download(id));
            manager.fileQueue().drain();
            QTRY_COMPARE_WITH_TIMEOUT(filesIn(downloadsDir()), others, 30000);
            QCOMPARE(filesIn(manager.temporaryDirectory()), QStringList{});
            return;
        }
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(filesIn(downloadsDir()), QStringList{"made.bin"});
    }

    // A download that must wait has its partial file made while it is queued (a small one, for
    // one connection); its start then uses that very file. Cancelled while queued, the file goes.
    void aQueuedDownloadsFileIsMadeWhileItWaits()
    {
        TestHttpServer server;
        // Slow enough that the others' probes answer long before it ends.
        const TestRoute running = routeOf(600000, 66, 120000);
        const TestRoute next = routeOf(700000, 67);
        const TestRoute dropped = routeOf(800000, 68);
        server.setRoute("/running.bin", running);
        server.setRoute("/next.bin", next);
        server.setRoute("/dropped.bin", dropped);
        TestManager manager;
        manager.values.maxActiveDownloads = 1;
        Download *first = addAndWait(manager, server.url("/running.bin"));
        Download *waiting = addAndWait(manager, server.url("/next.bin"));
        Download *cancelled = addAndWait(manager, server.url("/dropped.bin"));
        QVERIFY(first && waiting && cancelled);
        for (Download *queued : {waiting, cancelled}) {
            const DownloadJob *job = manager.job(queued->id());
            QTRY_VERIFY_WITH_TIMEOUT(job->partialIdentity().isKnown(), 60000);
            QCOMPARE(queued->status(), DownloadStatus::queued);
            QVERIFY(OwnFiles::ownEntry(job->partialPath(), job->partialIdentity()) == job->partialIdentity());
        }
        const QString cancelledPartial = manager.job(cancelled->id())->partialPath();
        manager.cancelDownload(cancelled);
        manager.fileQueue().drain();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(cancelledPartial), 30000);

        const FileIdentity made = manager.job(waiting->id())->partialIdentity();
        QVERIFY(waitUntilFinished(first));
        QVERIFY2(first->status() == DownloadStatus::completed, qPrintable(first->errorMessageText()));
        QCOMPARE(sha256OfFile(first->destinationPath()), sha256OfBytes(running.body));
        QVERIFY(waitUntilFinished(waiting));
        QVERIFY2(waiting->status() == DownloadStatus::completed, qPrintable(waiting->errorMessageText()));
        QCOMPARE(sha256OfFile(waiting->destinationPath()), sha256OfBytes(next.body));
        // The file made while it waited is the one that took its final name.
        QVERIFY(OwnFiles::ownEntry(waiting->destinationPath()) == made);
        QCOMPARE(filesIn(downloadsDir()), (QStringList{"next.bin", "running.bin"}));
    }

    // A name is looked up in the folder while a download of that name has neither its partial
    // file nor its file yet; that download completes (and, auto-removed, leaves the list) before
    // the lookup's answer is taken. The second takes the next name instead of failing on the first
    // one's file.
    void aNameLookedUpBeforeAnotherFileCameIsNotTaken_data()
    {
        QTest::addColumn<bool>("autoRemove");
        QTest::newRow("the first stays listed") << false;
        QTest::newRow("the first leaves the list") << true;
    }

    void aNameLookedUpBeforeAnotherFileCameIsNotTaken()
    {
        QFETCH(bool, autoRemove);
        TestHttpServer server;
        const TestRoute first = routeOf(300000, 71);
        const TestRoute second = routeOf(400000, 72);
        server.setRoute("/a/same.bin", first);
        server.setRoute("/b/same.bin", second);
        TestManager manager;
        manager.values.autoRemoveCompleted = autoRemove;
        HeldStep making(manager.fileQueue(), FileStep::Kind::preparation);
        Download *earlier = addAndWait(manager, server.url("/a/same.bin"));
        QVERIFY(earlier);
        QCOMPARE(earlier->filename(), QString("same.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(making.held() == earlier->id(), 30000);

        // The second lookup finds the name free and waits before it answers.
        std::mutex mutex;
        std::condition_variable wake;
        bool lookedUp = false;
        bool answer = false;
        manager.setNamingObserver([&](const QString &) {
            std::unique_lock lock(mutex);
            lookedUp = true;
            wake.notify_all();
            wake.wait(lock, [&] { return answer; });
        });
        struct Answer {
            std::mutex &mutex;
            std::condition_variable &wake;
            bool &answer;
            ~Answer()
            {
                std::lock_guard lock(mutex);
                answer = true;
                wake.notify_all();
            }
        } answerAnyway{mutex, wake, answer};
        Download *later = nullptr;
        manager.addDownload(server.url("/b/same.bin"), {}, {}, [&](Download *download) { later = download; });
        QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard lock(mutex); return lookedUp; }(), 30000);

        const QString firstFile = QDir(downloadsDir()).filePath("same.bin");
        const QUuid earlierId = earlier->id();
        making.release();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(firstFile) && !manager.job(earlierId) == autoRemove, 30000);
        if (!autoRemove)
            QCOMPARE(earlier->status(), DownloadStatus::completed);
        // The second stays listed once it completes, for the checks below.
        manager.values.autoRemoveCompleted = false;
        {
            std::lock_guard lock(mutex);
            answer = true;
        }
        wake.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(later, 30000);
        QVERIFY(waitUntilFinished(later));
        QVERIFY2(later->status() == DownloadStatus::completed, qPrintable(later->errorMessageText()));
        QCOMPARE(later->filename(), QString("same (1).bin"));
        QCOMPARE(sha256OfFile(firstFile), sha256OfBytes(first.body));
        QCOMPARE(sha256OfFile(later->destinationPath()), sha256OfBytes(second.body));
        QCOMPARE(filesIn(downloadsDir()), (QStringList{"same (1).bin", "same.bin"}));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(FileQueueTest)
#include "tst_file_queue.moc"
