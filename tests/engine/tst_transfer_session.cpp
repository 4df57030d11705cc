// The transfer layer on its own: events and the thread they reach, one last event per task,
// resume data, validators and answers it must refuse.
#include "EngineFixture.h"
#include "engine/transfer/TransferSession.h"

#include <QMutex>
#include <QThread>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {
// Holds the size any file of the process may grow to (writes past it fail with EFBIG, not a signal).
struct FileSizeLimit {
    struct rlimit previous {};
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit now = previous;
        now.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous); }
};

// The names of the process's threads, as the kernel knows them.
QStringList threadNames()
{
    QStringList names;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

// Records every event of the tasks it hears, and every event that came on another thread than
// the context's. Its tasks name it with heardBy().
class RecordingDelegate : public TransferDelegate {
public:
    struct Write {
        qint64 total;
        qint64 expected;
    };
    explicit RecordingDelegate(QObject *context = nullptr) : context(context ? context : &mainContext) {}
    void noteThread()
    {
        if (QThread::currentThread() != context->thread())
            ++onOtherThreads;
    }
    void didWriteData(TransferTask &, qint64, qint64 total, qint64 expected) override
    {
        noteThread();
        QMutexLocker lock(&mutex);
        writes.append({total, expected});
    }
    void didFinishDownloadingTo(TransferTask &, const QString &location) override
    {
        noteThread();
        QFile file(location);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QMutexLocker lock(&mutex);
        body = file.read(64 * 1024 * 1024);  // a device that never ends is still read only so far
        finished = true;
    }
    void didCompleteWithError(TransferTask &, const std::optional<TransferError> &e) override
    {
        noteThread();
        QMutexLocker lock(&mutex);
        error = e;
        completed = true;
        ++completions;
    }
    bool waitCompleted()
    {
        return QTest::qWaitFor([this] {
            QMutexLocker lock(&mutex);
            return completed;
        }, 30000);
    }
    void reset()
    {
        QMutexLocker lock(&mutex);
        writes.clear();
        body.clear();
        finished = completed = false;
        completions = 0;
        error.reset();
    }
    QObject mainContext;  // the test's own thread, unless another context is given
    QObject *const context;
    QMutex mutex;
    QList<Write> writes;
    QByteArray body;
    bool finished = false;
    bool completed = false;
    int completions = 0;
    std::optional<TransferError> error;
    std::atomic<int> onOtherThreads{0};
};

// Options of a task whose events `delegate` hears on its context's thread.
template <typename Delegate>
TransferTaskOptions heardBy(const std::shared_ptr<Delegate> &delegate, TransferTaskOptions options = {})
{
    options.eventContext = delegate->context;
    options.delegate = delegate;
    return options;
}

// Checks at every count it hears that the file already holds that many bytes of the body.
class FileCheckingDelegate : public RecordingDelegate {
public:
    FileCheckingDelegate(QString path, QByteArray body) : path(std::move(path)), expectedBody(std::move(body)) {}
    void didWriteData(TransferTask &task, qint64 delta, qint64 total, qint64 expected) override
    {
        QFile file(path);
        const bool same = file.open(QIODevice::ReadOnly) && file.read(total) == expectedBody.left(total);
        {
            QMutexLocker lock(&mutex);
            if (!same)
                countsAheadOfTheFile.append(total);
        }
        RecordingDelegate::didWriteData(task, delta, total, expected);
    }
    const QString path;
    const QByteArray expectedBody;
    QList<qint64> countsAheadOfTheFile;
};

// An owner that goes on at the partial path once a body of its own file has finished there,
// as a job's next task may: what it puts there is not the finished task's to remove.
class OwnerGoingOn : public RecordingDelegate {
public:
    void didFinishDownloadingTo(TransferTask &task, const QString &location) override
    {
        RecordingDelegate::didFinishDownloadingTo(task, location);
        if (task.options().writeInPlace)
            return;
        QFile next(task.options().partialPath);
        QVERIFY(next.open(QIODevice::WriteOnly | QIODevice::Truncate));
        next.write("the owner's next body");
    }
};

constexpr qint64 kRange = 1000000;   // the range asked for
constexpr qint64 kStallAt = 300000;  // the body stops here for longer than any test waits

// A body sent at its own size per second: about a second of it, in many reads.
TestRoute pacedRoute(qint64 size, quint32 seed)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.bytesPerSecond = size;
    return route;
}

SessionConfiguration configuration()
{
    SessionConfiguration config;
    config.temporaryDirectory = TestEnvironment::setUp().root() + "/session-tmp";
    return config;
}
}  // namespace

class TransferSessionTest : public QObject {
    Q_OBJECT
private slots:
    void writtenDataIsCoalescedAndEndsWithTheFinalCount()
    {
        TestHttpServer server;
        const TestRoute route = pacedRoute(4000000, 21);
        server.setRoute("/c", route);
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        auto task = session.downloadTask(TransferRequest(server.url("/c")), heardBy(events));
        task->resume();
        QVERIFY(delegate.waitCompleted());
        QVERIFY(!delegate.error);
        QCOMPARE(delegate.body, route.body);
        // About a second of body: a handful of events, not one per network read.
        QVERIFY2(delegate.writes.size() <= 20, qPrintable(QString::number(delegate.writes.size())));
        QCOMPARE(delegate.writes.last().total, qint64(route.body.size()));
        QCOMPARE(delegate.writes.last().expected, qint64(route.body.size()));
        for (qsizetype i = 1; i < delegate.writes.size(); ++i)
            QVERIFY(delegate.writes[i].total > delegate.writes[i - 1].total);
        // The body file is gone once the finished event has returned.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(session.temporaryDirectory()).entryList(QDir::Files).isEmpty(), 30000);
    }

    void resumeDataContinuesWithIfRange_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("same file: only the rest is sent") << false;
        QTest::newRow("changed file: the whole body again") << true;
    }
    void resumeDataContinuesWithIfRange()
    {
        QFETCH(bool, changed);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(3000000, 22);
        route.bytesPerSecond = 3000000;
        route.etag = "\"abc\"";
        server.setRoute("/r", route);
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        TransferTaskOptions options;
        options.managedRange = true;
        auto task = session.downloadTask(TransferRequest(server.url("/r")), heardBy(events, options));
        task->resume();
        QVERIFY(QTest::qWaitFor([&] { return task->totalBytesWritten() > 500000; }, 30000));
        QByteArray block;
        bool handled = false;
        task->cancel([&](const QByteArray &data) {
            block = data;
            handled = true;
        });
        QVERIFY(delegate.waitCompleted());
        QTRY_VERIFY_WITH_TIMEOUT(handled, 30000);
        QVERIFY(!block.isEmpty());
        QVERIFY(delegate.error && delegate.error->isCancellation());

        if (changed) {
            route.ifRangeAlwaysMismatches = true;
            route.body = testBytes(2500000, 23);
        }
        route.bytesPerSecond = 0;
        server.setRoute("/r", route);
        server.clearRequests();
        delegate.reset();
        auto resumed = session.downloadTask(block, heardBy(events));
        resumed->resume();
        QVERIFY(delegate.waitCompleted());
        QVERIFY(!delegate.error);
        QCOMPARE(delegate.body, route.body);
        const RecordedRequest request = server.requestsFor("/r").first();
        QCOMPARE(request.header("If-Range"), QByteArray("\"abc\""));
        QVERIFY(request.header("Range").startsWith("bytes="));
        QCOMPARE(delegate.writes.last().total, qint64(route.body.size()));
    }

    void unreadableResumeDataFailsWhenResumed()
    {
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        auto task = session.downloadTask(QByteArray("garbage"), heardBy(events));
        task->resume();
        QVERIFY(delegate.waitCompleted());
        QVERIFY(delegate.error && !delegate.error->isCancellation());
        QVERIFY(!delegate.finished);
    }

    // A range answer is taken only when it is for the range asked for, of the version held
    // (ETag or Last-Modified, and the resource's total); nothing of a refused one reaches the file.
    void chunkAnswersAreChecked_data()
    {
        QTest::addColumn<TestRoute>("route");
        QTest::addColumn<QByteArray>("held");  // the validator the task holds
        QTest::addColumn<int>("code");
        const QByteArray monday = "Mon, 01 Jan 2024 10:00:00 GMT";
        TestRoute same;
        same.body = testBytes(100000, 24);
        same.etag = "\"v1\"";
        auto with = [same](std::function<void(TestRoute &)> change) {
            TestRoute route = same;
            change(route);
            return route;
        };
        const int ok = 0;
        const int changed = int(TransferError::resourceChanged);
        const int noRange = int(TransferError::rangeIgnored);
        QTest::newRow("206 for the range") << same << QByteArray("\"v1\"") << ok;
        QTest::newRow("206, nothing held") << with([](TestRoute &r) { r.etag.clear(); }) << QByteArray() << ok;
        QTest::newRow("206 by Last-Modified")
            << with([monday](TestRoute &r) { r.etag.clear(), r.extraHeaders.emplaceBack("Last-Modified", monday); }) << monday << ok;
        QTest::newRow("500") << with([](TestRoute &r) { r.status = 500; }) << QByteArray("\"v1\"") << int(TransferError::badServerResponse);
        QTest::newRow("200 naming the same version: ranges ignored")
            << with([](TestRoute &r) { r.honourRanges = false; }) << QByteArray("\"v1\"") << noRange;
        QTest::newRow("200 to If-Range: another version") << with([](TestRoute &r) { r.etag = "\"v2\""; }) << QByteArray("\"v1\"") << changed;
        QTest::newRow("206 naming another ETag")
            << with([](TestRoute &r) { r.etag = "\"v2\"", r.ignoreIfRange = true; }) << QByteArray("\"v1\"") << changed;
        QTest::newRow("206 naming another Last-Modified")
            << with([](TestRoute &r) {
                   r.etag.clear(), r.ignoreIfRange = true;
                   r.extraHeaders.emplaceBack("Last-Modified", "Tue, 02 Jan 2024 10:00:00 GMT");
               })
            << monday << changed;
        QTest::newRow("206 of another total, no validator")
            << with([](TestRoute &r) { r.etag.clear(), r.body = testBytes(90000, 25); }) << QByteArray() << changed;
        QTest::newRow("416 of another total")
            << with([](TestRoute &r) { r.body = testBytes(900, 25); }) << QByteArray("\"v1\"") << changed;
        QTest::newRow("416")
            << with([](TestRoute &r) {
                   r.status = 416, r.honourRanges = false;
                   r.extraHeaders.emplaceBack("Content-Range", "bytes */100000");
               })
            << QByteArray("\"v1\"") << noRange;
        QTest::newRow("206 for another range")
            << with([](TestRoute &r) {
                   r.status = 206, r.honourRanges = false;
                   r.extraHeaders.emplaceBack("Content-Range", "bytes 0-999/100000");
               })
            << QByteArray("\"v1\"") << noRange;
        QTest::newRow("206 without Content-Range")
            << with([](TestRoute &r) { r.status = 206, r.honourRanges = false; }) << QByteArray("\"v1\"") << noRange;
    }
    void chunkAnswersAreChecked()
    {
        QFETCH(TestRoute, route);
        QFETCH(QByteArray, held);
        QFETCH(int, code);
        TestHttpServer server;
        server.setRoute("/k", route);
        // The file the range is written into, in place, as a chunk's is.
        const QString path = TestEnvironment::setUp().root() + "/in-place.bin";
        const QByteArray before(100000, 'x');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(before), qint64(before.size()));
        }
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        TransferRequest request(server.url("/k"));
        request.setHeader("Range", "bytes=1000-1999");
        TransferTaskOptions options;
        options.partialPath = path;
        options.writeInPlace = true;
        options.keepPartialFile = true;
        options.rangeBase = 1000;
        options.rangeEnd = 1999;
        options.managedRange = true;
        options.requireRange = true;
        options.ifRange = held;
        options.resourceLength = 100000;
        session.downloadTask(request, heardBy(events, options))->resume();
        QVERIFY(delegate.waitCompleted());
        // A first range asks for the version held too.
        QCOMPARE(server.requestsFor("/k").first().header("If-Range"), held);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (code == 0) {
            QVERIFY2(!delegate.error, qPrintable(delegate.error ? delegate.error->localizedDescription : QString()));
            QCOMPARE(after.mid(1000, 1000), route.body.mid(1000, 1000));
        } else {
            QVERIFY(delegate.error);
            QCOMPARE(delegate.error->code, code);
            QVERIFY(!delegate.finished);
            QCOMPARE(after, before);
        }
        QFile::remove(path);
    }

    // A whole body written in place goes on from the bytes kept and leaves nothing of an earlier
    // try past them; a whole body instead of the rest starts the file over. Either way the body
    // stays where it was written.
    void aWholeBodyWrittenInPlaceStaysInItsFile_data()
    {
        QTest::addColumn<bool>("honourRanges");
        QTest::addColumn<qint64>("asked");  // the first byte the answer's body holds
        QTest::newRow("the rest, after the bytes kept") << true << qint64(100000);
        QTest::newRow("the whole body instead of the rest") << false << qint64(0);
    }
    void aWholeBodyWrittenInPlaceStaysInItsFile()
    {
        QFETCH(bool, honourRanges);
        QFETCH(qint64, asked);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(300000, 28);
        route.honourRanges = honourRanges;
        server.setRoute("/w", route);
        // The bytes kept, then more of an earlier try than the whole body is long.
        const QString path = TestEnvironment::setUp().root() + "/whole-in-place.part";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(route.body.left(100000)) == 100000);
            QVERIFY(file.write(QByteArray(400000, 'x')) == 400000);
        }
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        TransferRequest request(server.url("/w"));
        request.setHeader("Range", "bytes=100000-");
        TransferTaskOptions options;
        options.partialPath = path;
        options.writeInPlace = true;
        options.keepPartialFile = true;
        options.keepBytes = 100000;
        options.managedRange = true;
        auto task = session.downloadTask(request, heardBy(events, options));
        task->resume();
        QVERIFY(delegate.waitCompleted());
        QVERIFY2(!delegate.error, qPrintable(delegate.error ? delegate.error->localizedDescription : QString()));
        QVERIFY(delegate.finished);
        QCOMPARE(delegate.body, route.body);
        QCOMPARE(task->totalBytesWritten(), qint64(route.body.size()));
        QCOMPARE(delegate.writes.last().total, qint64(route.body.size()));
        QCOMPARE(task->response()->statusCode, asked > 0 ? 206 : 200);
        // Nothing renamed it or took it away.
        QCOMPARE(sha256OfFile(path), sha256OfBytes(route.body));
        QFile::remove(path);
    }

    // The end of a running range moves down; what the body has already written stays with the task.
    void aRangeEndIsLoweredWhileTheBodyComesIn_data()
    {
        QTest::addColumn<qint64>("requestedEnd");
        QTest::addColumn<qint64>("leastLeft");
        QTest::addColumn<qint64>("expectedEnd");  // -1: refused
        QTest::newRow("ahead of the body") << qint64(499999) << qint64(1) << qint64(499999);
        QTest::newRow("behind the body: ends at what is written") << qint64(1000) << qint64(1) << qint64(kStallAt - 1);
        QTest::newRow("too little would be left") << qint64(kRange - 100) << qint64(65536) << qint64(-1);
    }
    void aRangeEndIsLoweredWhileTheBodyComesIn()
    {
        QFETCH(qint64, requestedEnd);
        QFETCH(qint64, leastLeft);
        QFETCH(qint64, expectedEnd);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(2 * kRange, 25);
        // The body holds still long after the first bytes, so what is written is known.
        route.bodyStallAfterBytes = int(kStallAt);
        route.bodyStallMs = 120000;
        server.setRoute("/r", route);
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        TransferRequest request(server.url("/r"));
        request.setHeader("Range", QString("bytes=0-%1").arg(kRange - 1));
        TransferTaskOptions options;
        options.partialPath = TestEnvironment::setUp().root() + "/lowered.part";
        QFile::remove(options.partialPath);
        options.writeInPlace = true;
        options.rangeEnd = kRange - 1;
        options.managedRange = true;
        options.requireRange = true;
        auto task = session.downloadTask(request, heardBy(events, options));
        task->resume();
        QVERIFY(QTest::qWaitFor([&] { return task->totalBytesWritten() == kStallAt; }, 30000));
        std::atomic<qint64> answer{-2};
        task->lowerRangeEnd(requestedEnd, leastLeft, [&answer](qint64 end) { answer = end; });
        QVERIFY(QTest::qWaitFor([&] { return answer.load() != -2; }, 30000));
        QCOMPARE(answer.load(), expectedEnd);
        if (expectedEnd < 0) {
            QCOMPARE(task->rangeEnd(), kRange - 1);
            task->cancel(true);
            QVERIFY(delegate.waitCompleted());
            QVERIFY(delegate.error && delegate.error->isCancellation());
            return;
        }
        QCOMPARE(task->rangeEnd(), expectedEnd);
        if (expectedEnd + 1 > kStallAt) {
            // Still short of its new end: it waits for the rest like any range.
            task->cancel(true);
            QVERIFY(delegate.waitCompleted());
            QVERIFY(delegate.error && delegate.error->isCancellation());
            return;
        }
        // It keeps no more than it has written, so it ends now, long before the body would go on.
        QVERIFY(delegate.waitCompleted());
        QVERIFY2(!delegate.error, qPrintable(delegate.error ? delegate.error->localizedDescription : QString()));
        QCOMPARE(delegate.body, route.body.left(expectedEnd + 1));
    }

    // The body is written on a thread of its own; the counts reported follow what is in the file.
    void countsNeverRunAheadOfTheFile()
    {
        TestHttpServer server;
        const TestRoute route = pacedRoute(6000000, 26);
        server.setRoute("/w", route);
        const QString path = TestEnvironment::setUp().root() + "/counted.part";
        QFile::remove(path);
        auto events = std::make_shared<FileCheckingDelegate>(path, route.body);
        FileCheckingDelegate &delegate = *events;
        TransferSession session(configuration());
        TransferTaskOptions options;
        options.partialPath = path;
        options.writeInPlace = true;
        auto task = session.downloadTask(TransferRequest(server.url("/w")), heardBy(events, options));
        task->resume();
        QVERIFY(delegate.waitCompleted());
        QVERIFY2(!delegate.error, qPrintable(delegate.error ? delegate.error->localizedDescription : QString()));
        QVERIFY(delegate.writes.size() > 2);
        QCOMPARE(delegate.writes.last().total, qint64(route.body.size()));
        QCOMPARE(delegate.countsAheadOfTheFile, QList<qint64>{});
        QCOMPARE(delegate.body, route.body);
    }

    // A write that fails, even one of the last bytes after the answer has ended, fails the task.
    void aFailedWriteFailsTheTask_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<qint64>("size");
        QTest::newRow("in place, the whole body at once") << true << qint64(20000);
        QTest::newRow("in place, a longer body") << true << qint64(3000000);
        QTest::newRow("a file of its own") << false << qint64(20000);
    }
    void aFailedWriteFailsTheTask()
    {
        QFETCH(bool, inPlace);
        QFETCH(qint64, size);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 27);
        server.setRoute("/f", route);
        // Every write fails with "File too large": the process may write no byte into any file
        // while the task runs (a partial file is never reached through a link, so no device can stand in).
        const QString path = TestEnvironment::setUp().root() + "/full.part";
        QFile::remove(path);
        const FileSizeLimit limit(0);
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        TransferRequest request(server.url("/f"));
        TransferTaskOptions options;
        options.partialPath = path;
        options.writeInPlace = inPlace;
        if (inPlace) {
            request.setHeader("Range", QString("bytes=0-%1").arg(size - 1));
            options.rangeEnd = size - 1;
            options.managedRange = true;
            options.requireRange = true;
        }
        auto task = session.downloadTask(request, heardBy(events, options));
        task->resume();
        QVERIFY(delegate.waitCompleted());
        QVERIFY(!delegate.finished);
        QVERIFY(delegate.error);
        QCOMPARE(delegate.error->code, int(TransferError::cannotWriteToFile));
        QVERIFY2(delegate.error->localizedDescription.contains("File too large"),
                 qPrintable(delegate.error->localizedDescription));
        QCOMPARE(task->totalBytesWritten(), qint64(0));
        for (const auto &write : delegate.writes)
            QCOMPARE(write.total, qint64(0));
        // A body in a file of its own leaves nothing behind; one written in place stays with its owner.
        QCOMPARE(QFileInfo::exists(path), inPlace);
        QFile::remove(path);
    }

    void aStalledServerTimesOut()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(100000, 25);
        route.bodyStallAfterBytes = 1000;
        route.bodyStallMs = 10000;
        server.setRoute("/s", route);
        auto events = std::make_shared<RecordingDelegate>();
        RecordingDelegate &delegate = *events;
        TransferSession session(configuration());
        TransferRequest request(server.url("/s"));
        request.timeoutInterval = 1;
        session.downloadTask(request, heardBy(events))->resume();
        QVERIFY(delegate.waitCompleted());
        QVERIFY(delegate.error);
        // The request went out and nothing more came: a stall, not a connection never made.
        QCOMPARE(delegate.error->code, int(TransferError::stalled));
    }

    // Every event, the answers to lowerRangeEnd() and cancel(handler) included, is handled on the
    // thread of the context the task names, straight from the I/O thread: no thread of events between.
    void eventsReachTheContextsThreadInOneHop_data()
    {
        QTest::addColumn<bool>("ownThread");
        QTest::newRow("context on the test's thread") << false;
        QTest::newRow("context on a thread of its own") << true;
    }
    void eventsReachTheContextsThreadInOneHop()
    {
        QFETCH(bool, ownThread);
        TestHttpServer server;
        const TestRoute route = pacedRoute(1500000, 31);
        server.setRoute("/e", route);
        QThread worker;
        QObject elsewhere;
        if (ownThread) {
            elsewhere.moveToThread(&worker);
            worker.start();
        }
        QObject *context = ownThread ? &elsewhere : nullptr;
        auto events = std::make_shared<RecordingDelegate>(context);
        TransferSession session(configuration());
        auto task = session.downloadTask(TransferRequest(server.url("/e")), heardBy(events));
        task->resume();
        QVERIFY(events->waitCompleted());
        QVERIFY2(!events->error, qPrintable(events->error ? events->error->localizedDescription : QString()));
        QCOMPARE(sha256OfBytes(events->body), sha256OfBytes(route.body));
        QVERIFY(events->writes.size() > 1);

        std::atomic<QThread *> answeredOn{nullptr};
        task->lowerRangeEnd(0, 1, [&answeredOn](qint64) { answeredOn = QThread::currentThread(); });
        QVERIFY(QTest::qWaitFor([&] { return answeredOn.load() != nullptr; }, 30000));
        QCOMPARE(answeredOn.load(), events->context->thread());

        // A pause's resume data comes the same way, before the task's last event.
        TransferTaskOptions ranged;
        ranged.managedRange = true;
        auto paused = session.downloadTask(TransferRequest(server.url("/e")), heardBy(events, ranged));
        events->reset();
        paused->resume();
        QVERIFY(QTest::qWaitFor([&] { return paused->totalBytesWritten() > 0; }, 30000));
        std::atomic<QThread *> blockOn{nullptr};
        std::atomic<bool> blockBeforeLast{false};
        paused->cancel([&](const QByteArray &) {
            blockOn = QThread::currentThread();
            QMutexLocker lock(&events->mutex);
            blockBeforeLast = !events->completed;
        });
        QVERIFY(events->waitCompleted());
        QVERIFY(blockOn.load() != nullptr);
        QCOMPARE(blockOn.load(), events->context->thread());
        QVERIFY(blockBeforeLast.load());

        QFile::remove(paused->options().partialPath);  // kept for a resume that will not come
        QCOMPARE(events->onOtherThreads.load(), 0);
        QVERIFY2(!threadNames().contains(QStringLiteral("transfer-events")), qPrintable(threadNames().join(", ")));
        if (ownThread) {
            worker.quit();
            worker.wait();
        }
    }

    // A cancel racing the end of the body: the task ends once (one last event), and a cancel that
    // comes after the end finds nothing to stop, so it removes nothing at the partial path.
    void aCancelRacingTheEndLeavesOneLastEvent_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("written in place") << true;
        QTest::newRow("a file of its own kept for its owner") << false;
    }
    void aCancelRacingTheEndLeavesOneLastEvent()
    {
        QFETCH(bool, inPlace);
        constexpr qint64 kSize = 200000;
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(kSize, 32);
        server.setRoute("/end", route);
        TransferSession session(configuration());
        const QString path = TestEnvironment::setUp().root() + "/race.part";
        int ended = 0;
        int cancelled = 0;
        for (int round = 0; round < 40; ++round) {
            QFile::remove(path);
            auto events = std::make_shared<OwnerGoingOn>();
            TransferTaskOptions options;
            options.partialPath = path;
            options.writeInPlace = inPlace;
            options.keepPartialFile = true;
            auto task = session.downloadTask(TransferRequest(server.url("/end")), heardBy(events, options));
            // Most rounds cancel once the whole body is counted, a few a little before.
            const qint64 cancelAt = kSize - (round % 4 == 3 ? 50000 : 0);
            std::thread canceller([task, cancelAt] {
                while (task->totalBytesWritten() < cancelAt && task->state() != TransferTask::State::completed)
                    std::this_thread::yield();
                task->cancel();
            });
            task->resume();
            canceller.join();
            // Answered after everything the cancel brought, on the same way.
            std::atomic<bool> answered{false};
            task->lowerRangeEnd(0, 1, [&answered](qint64) { answered = true; });
            QVERIFY(QTest::qWaitFor([&] { return answered.load(); }, 30000));
            QMutexLocker lock(&events->mutex);
            QCOMPARE(events->completions, 1);
            if (!events->error) {
                ++ended;
                QCOMPARE(sha256OfBytes(events->body), sha256OfBytes(route.body));
                if (inPlace)
                    QCOMPARE(sha256OfFile(path), sha256OfBytes(route.body));
                else
                    QCOMPARE(QFile(path).exists() ? sha256OfFile(path) : QByteArray(), sha256OfBytes("the owner's next body"));
            } else {
                ++cancelled;
                QVERIFY(events->error->isCancellation());
                QVERIFY(!events->finished);
                // Written in place, the file is its owner's whatever happens.
                if (inPlace)
                    QVERIFY(QFile::exists(path));
            }
        }
        QFile::remove(path);
        QVERIFY2(ended > 0, qPrintable(QStringLiteral("%1 ended, %2 cancelled").arg(ended).arg(cancelled)));
    }

    // A body finished in a file of its own that nobody hears of does not stay behind.
    void aFinishedBodyNobodyHearsOfIsRemoved_data()
    {
        QTest::addColumn<bool>("withContext");
        QTest::newRow("no event context") << false;
        QTest::newRow("its delegate gone before the events come") << true;
    }
    void aFinishedBodyNobodyHearsOfIsRemoved()
    {
        QFETCH(bool, withContext);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(300000, 33);
        server.setRoute("/n", route);
        TransferSession session(configuration());
        QDir().mkpath(session.temporaryDirectory());
        auto events = std::make_shared<RecordingDelegate>();
        TransferTaskOptions options = heardBy(events);
        if (!withContext)
            options.eventContext = nullptr;
        auto task = session.downloadTask(TransferRequest(server.url("/n")), options);
        const std::weak_ptr<RecordingDelegate> heard = events;
        events.reset();
        QVERIFY(heard.expired());
        task->resume();
        QVERIFY(QTest::qWaitFor([&] { return task->state() == TransferTask::State::completed; }, 30000));
        QCOMPARE(task->totalBytesWritten(), qint64(route.body.size()));
        // Neither the partial file nor the body under its own name (the partial name and the task's number).
        const QString partial = QFileInfo(task->options().partialPath).fileName();
        const auto left = [&] { return QDir(session.temporaryDirectory()).entryList({partial + "*"}, QDir::Files); };
        QTRY_COMPARE_WITH_TIMEOUT(left(), QStringList(), 30000);
    }

    void oneShotRequestReadsOnlyHeaders()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(50 * 1024 * 1024, 26);
        route.bytesPerSecond = 1024 * 1024;  // the whole body would take most of a minute
        server.setRoute("/big", route);
        TransferSession session(configuration());
        std::optional<TransferResponse> response;
        bool done = false;
        session.dataRequest(TransferRequest(server.url("/big")), this,
                            [&](const std::optional<TransferResponse> &r, const std::optional<TransferError> &) {
                                response = r;
                                done = true;
                            });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 30000));
        QVERIFY(response);
        QCOMPARE(response->statusCode, 200);
        QCOMPARE(response->expectedContentLength(), qint64(route.body.size()));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(TransferSessionTest)
#include "tst_transfer_session.moc"
