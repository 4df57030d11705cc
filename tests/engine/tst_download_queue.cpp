// The queue over the real test server: no more downloads run at once than the limit, the rest
// wait in order with their positions; a place freed by a finish, a failure or a pause goes to
// the next; moves and Start Now; the order kept across a relaunch; the schedule's window
// opening and closing on an injected clock.
#include "EngineFixture.h"

#include <QDateTime>
#include <QSet>

namespace {
constexpr int patience = 60000;
constexpr qint64 kSize = 96 * 1024;  // one connection each

// Downloads that stay running: the body stops after its first bytes for as long as a test lasts.
TestRoute heldRoute(quint32 seed)
{
    TestRoute route;
    route.body = testBytes(kSize, seed);
    route.bodyStallAfterBytes = 1000;
    route.bodyStallMs = 600000;
    return route;
}

QList<Download *> withStatus(const DownloadManager &manager, DownloadStatus status)
{
    QList<Download *> found;
    for (Download *download : manager.downloads())
        if (download->status() == status)
            found.append(download);
    return found;
}

QStringList namesOf(const QList<Download *> &downloads)
{
    QStringList names;
    for (const Download *download : downloads)
        names.append(download->filename());
    return names;
}

// The queued downloads' names in the order of their positions, each checked to be 1, 2, ...
QStringList queueOf(const DownloadManager &manager)
{
    QList<Download *> queued = withStatus(manager, DownloadStatus::queued);
    std::sort(queued.begin(), queued.end(), [](Download *a, Download *b) { return a->queuePosition() < b->queuePosition(); });
    QStringList names;
    for (int i = 0; i < queued.size(); ++i)
        names.append(queued[i]->queuePosition() == i + 1 ? queued[i]->filename() : QStringLiteral("?"));
    return names;
}

// Adds the downloads in order, each once its probe has answered, so the list's order is known.
QList<Download *> addAll(TestManager &manager, TestHttpServer &server, const QStringList &names)
{
    QList<Download *> added;
    for (const QString &name : names)
        added.append(addAndWait(manager, server.url(QLatin1Char('/') + name)));
    return added;
}

class ManualClock {
public:
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(0, 30));  // a Monday
    std::function<QDateTime()> source() { return [this] { return now; }; }
};
}

class TestDownloadQueue : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }
    void runsNoMoreThanTheLimit();
    void queuedDownloadsShowTheirPlaceBeforeTheirProbesAnswer();
    void freedPlacesGoToTheNext_data();
    void freedPlacesGoToTheNext();
    void movesAndStartNow();
    void orderIsKeptAcrossARelaunch();
    void scheduleWindowOpensAndCloses();
};

// Handed over at once to a server that does not answer yet: each row has its place from the next
// turn of the event loop on.
void TestDownloadQueue::queuedDownloadsShowTheirPlaceBeforeTheirProbesAnswer()
{
    TestHttpServer server;
    const QStringList names{"a", "b", "c", "d"};
    for (const QString &name : names) {
        TestRoute route = heldRoute(20);
        route.headerDelayMs = 600000;
        server.setRoute(name.toUtf8().prepend('/'), route);
    }
    TestManager manager;
    manager.values.maxActiveDownloads = 1;
    for (const QString &name : names)
        manager.addDownload(server.url(QLatin1Char('/') + name), {}, {});
    // One turn of the event loop, no timer: not the speed tick's pass.
    QCoreApplication::processEvents();
    QCOMPARE(queueOf(manager), names);
}

void TestDownloadQueue::runsNoMoreThanTheLimit()
{
    TestHttpServer server;
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names.append(QStringLiteral("f%1.bin").arg(i));
        TestRoute route;
        route.body = testBytes(kSize, quint32(10 + i));
        route.bytesPerSecond = 128 * 1024;
        server.setRoute(names.last().toUtf8().prepend('/'), route);
    }
    TestManager manager;
    manager.values.maxActiveDownloads = 2;
    int running = 0;
    int peak = 0;
    QStringList startOrder;
    connect(&manager, &DownloadManager::downloadAdded, this, [&](Download *download) {
        connect(download, &Download::statusChanged, this, [&, download] {
            // One whose bytes are all in is only being placed, and holds no place.
            const QList<Download *> downloading = withStatus(manager, DownloadStatus::downloading);
            running = int(std::count_if(downloading.cbegin(), downloading.cend(), [](const Download *each) {
                return each->downloadedBytes() < each->filesize();
            }));
            peak = std::max(peak, running);
            if (download->status() == DownloadStatus::downloading && !startOrder.contains(download->filename()))
                startOrder.append(download->filename());
        });
    });
    for (const QString &name : names)
        manager.addDownload(server.url(QLatin1Char('/') + name), {}, {});
    QTRY_VERIFY_WITH_TIMEOUT(withStatus(manager, DownloadStatus::completed).size() == names.size(), patience);
    QCOMPARE(peak, 2);
    // Each started once; among those whose probes answered, in the list's order (the probes of
    // downloads added at once answer in any order, so that order is checked where they are
    // added one by one, below).
    QCOMPARE(startOrder.size(), names.size());
    QCOMPARE(QSet<QString>(startOrder.begin(), startOrder.end()), QSet<QString>(names.begin(), names.end()));
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(sha256OfFile(QDir(downloadsDir()).filePath(names[i])), sha256OfBytes(testBytes(kSize, quint32(10 + i))));
}

void TestDownloadQueue::freedPlacesGoToTheNext_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("action");  // on the first running download
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<int>("connections");  // of their one host

    QTest::newRow("three of five run") << 3 << "" << QStringList{"a", "b", "c"} << QStringList{"d", "e"} << 8;
    QTest::newRow("a pause frees a place") << 3 << "pause" << QStringList{"b", "c", "d"} << QStringList{"e"} << 8;
    QTest::newRow("a cancel frees a place") << 3 << "cancel" << QStringList{"b", "c", "d"} << QStringList{"e"} << 8;
    QTest::newRow("paused and resumed: it waits at its place")
        << 3 << "pause, resume" << QStringList{"b", "c", "d"} << QStringList{"a", "e"} << 8;
    QTest::newRow("one at a time") << 1 << "" << QStringList{"a"} << QStringList{"b", "c", "d", "e"} << 8;
    QTest::newRow("all of them") << 5 << "" << QStringList{"a", "b", "c", "d", "e"} << QStringList{} << 8;
    // Each runs on one connection at least: no more run than the host has.
    QTest::newRow("places enough, the host's connections not")
        << 5 << "" << QStringList{"a", "b"} << QStringList{"c", "d", "e"} << 2;
    QTest::newRow("the host's connections, one freed by a pause")
        << 5 << "pause" << QStringList{"b", "c"} << QStringList{"d", "e"} << 2;
}

void TestDownloadQueue::freedPlacesGoToTheNext()
{
    QFETCH(int, limit);
    QFETCH(QString, action);
    QFETCH(QStringList, running);
    QFETCH(QStringList, queued);
    QFETCH(int, connections);
    TestHttpServer server;
    const QStringList names{"a", "b", "c", "d", "e"};
    for (int i = 0; i < names.size(); ++i)
        server.setRoute(names[i].toUtf8().prepend('/'), heldRoute(quint32(i + 1)));
    TestManager manager;
    manager.values.maxActiveDownloads = limit;
    manager.values.maxConnections = connections;
    const QList<Download *> added = addAll(manager, server, names);
    QVERIFY(!added.contains(nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(withStatus(manager, DownloadStatus::downloading).size(),
                              std::min<qsizetype>({limit, 5, connections}), patience);
    for (const QString &step : action.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("pause"))
            manager.pauseDownload(added[0]);
        else if (step == QLatin1String("resume"))
            manager.resumeDownload(added[0]);
        else if (step == QLatin1String("cancel"))
            manager.cancelDownload(added[0]);
    }
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), running, patience);
    QCOMPARE(queueOf(manager), queued);
    // A queued row shows no made-up progress.
    for (const Download *download : withStatus(manager, DownloadStatus::queued))
        QCOMPARE(download->downloadedBytes(), qint64(0));
}

void TestDownloadQueue::movesAndStartNow()
{
    TestHttpServer server;
    const QStringList names{"a", "b", "c", "d"};
    for (int i = 0; i < names.size(); ++i)
        server.setRoute(names[i].toUtf8().prepend('/'), heldRoute(quint32(i + 1)));
    TestManager manager;
    manager.values.maxActiveDownloads = 1;
    const QList<Download *> added = addAll(manager, server, names);
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), QStringList{"a"}, patience);
    QCOMPARE(queueOf(manager), (QStringList{"b", "c", "d"}));

    struct Move {
        int download;
        DownloadManager::QueueMove move;
        QStringList queue;
    };
    using M = DownloadManager::QueueMove;
    const QList<Move> moves{
        {3, M::top, {"d", "b", "c"}},
        {3, M::up, {"d", "b", "c"}},      // already first
        {1, M::down, {"d", "c", "b"}},
        {1, M::bottom, {"d", "c", "b"}},  // already last
        {1, M::top, {"b", "d", "c"}},
        {2, M::up, {"b", "c", "d"}},
        {0, M::top, {"b", "c", "d"}},     // running: not in the queue
    };
    for (const Move &move : moves) {
        manager.moveInQueue(added[move.download], move.move);
        QCOMPARE(queueOf(manager), move.queue);
    }
    // The first in the queue takes the freed place.
    manager.pauseDownload(added[0]);
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), QStringList{"b"}, patience);
    // Start Now runs it over the limit; the others keep waiting.
    manager.startNow(added[3]);
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), (QStringList{"b", "d"}), patience);
    QCOMPARE(queueOf(manager), QStringList{"c"});
    // Pause All stops everything, queued ones too; Resume All gives them back to the queue.
    manager.pauseAll();
    QCOMPARE(withStatus(manager, DownloadStatus::paused).size(), 4);
    manager.resumeAll();
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), QStringList{"a"}, patience);
    QCOMPARE(queueOf(manager), (QStringList{"b", "c", "d"}));
}

void TestDownloadQueue::orderIsKeptAcrossARelaunch()
{
    StoreFolder folder;
    QVERIFY(folder.reset());
    TestHttpServer server;
    const QStringList names{"a", "b", "c"};
    for (int i = 0; i < names.size(); ++i)
        server.setRoute(names[i].toUtf8().prepend('/'), heldRoute(quint32(i + 1)));
    {
        DownloadStore store(folder.storePath());
        TestManager manager;
        manager.values.maxActiveDownloads = 1;
        QVERIFY(useStoreAndWait(manager, store, patience));
        const QList<Download *> added = addAll(manager, server, names);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), QStringList{"a"}, patience);
        manager.moveInQueue(added[2], DownloadManager::QueueMove::top);
        manager.pauseDownload(added[1]);
        QTRY_COMPARE_WITH_TIMEOUT(queueOf(manager), QStringList{"c"}, patience);
        manager.releaseStore();
    }
    DownloadStore store(folder.storePath());
    TestManager manager;
    manager.values.maxActiveDownloads = 1;
    QVERIFY(useStoreAndWait(manager, store, patience));
    QCOMPARE(namesOf(manager.downloads()), (QStringList{"a", "c", "b"}));
    // The one that ran goes on first; the paused one stays paused.
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), QStringList{"a"}, patience);
    QCOMPARE(queueOf(manager), QStringList{"c"});
    QCOMPARE(namesOf(withStatus(manager, DownloadStatus::paused)), QStringList{"b"});
}

void TestDownloadQueue::scheduleWindowOpensAndCloses()
{
    TestHttpServer server;
    const QStringList names{"a", "b"};
    for (int i = 0; i < names.size(); ++i)
        server.setRoute(names[i].toUtf8().prepend('/'), heldRoute(quint32(i + 1)));
    ManualClock clock;
    TestManager manager;
    manager.setClock(clock.source());
    manager.values.schedule = QueueSchedule{true, 60, 120, 0x7f};  // 01:00 to 02:00
    const QList<Download *> added = addAll(manager, server, names);
    QVERIFY(!added.contains(nullptr));
    QCOMPARE(queueOf(manager), (QStringList{"a", "b"}));
    // The window opens: both run.
    clock.now.setTime(QTime(1, 30));
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), (QStringList{"a", "b"}), patience);
    // It closes: they wait again, in their order; Start Now runs one outside it.
    clock.now.setTime(QTime(2, 0));
    QTRY_COMPARE_WITH_TIMEOUT(queueOf(manager), (QStringList{"a", "b"}), patience);
    QVERIFY(withStatus(manager, DownloadStatus::downloading).isEmpty());
    manager.startNow(added[1]);
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), QStringList{"b"}, patience);
    QCOMPARE(queueOf(manager), QStringList{"a"});
    // The next day's window: the waiting one starts too.
    clock.now = QDateTime(QDate(2026, 12, 15), QTime(1, 0));
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(withStatus(manager, DownloadStatus::downloading)), (QStringList{"a", "b"}), patience);
}

QTEST_MAIN(TestDownloadQueue)
#include "tst_download_queue.moc"
