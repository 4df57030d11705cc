// The download list kept in a real SQLite file across managers, as across launches: downloads
// that were running go on from their synced bytes, paused and failed ones come back as they
// were, the list keeps the order downloads were added in, Remove from list, Clear completed,
// cancel, and files no kept download owns.
#include "EngineFixture.h"
#include "store/DownloadStore.h"

#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <atomic>

namespace {
// Milliseconds, and an upper bound rather than a delay: the waits return as soon as their
// condition holds, so a large value costs time only when a test is about to fail.
constexpr int patience = 30000;
constexpr qint64 kSmall = 1500000;          // one connection
// 3145728 bytes. Split in four that is 786432 bytes a chunk, about 3 s each at the 250000 bytes
// per second of slowRoute, which leaves time to pause a download or drop its manager midway. Tests
// that expect four chunk rows in the file depend on this size.
constexpr qint64 kLarge = 3 * 1024 * 1024;  // four chunks

// The throttle keeps a transfer running long enough to be interrupted. The quotes are part of the
// entity tag, so the same quoted text is expected later as the stored validator and in If-Range.
// Tests that swap this route for a faster one rely on equal size and seed giving equal bytes.
TestRoute slowRoute(qint64 size, quint32 seed, const QByteArray &etag = "\"v1\"")
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.bytesPerSecond = 250000;
    route.etag = etag;
    return route;
}

// The same file and version at full speed.
TestRoute fullSpeedRoute(qint64 size, quint32 seed)
{
    TestRoute route = slowRoute(size, seed);
    route.bytesPerSecond = 0;
    return route;
}

// The list as the store opened it, or nothing when it did not answer.
// The one download a manager finds in the list file it opens, with the id `expected` unless that
// is null; null when it does not (the test has failed then).
Download *theOneKeptDownload(DownloadManager &manager, DownloadStore &store, const QUuid &expected = {})
{
    // QVERIFY and QCOMPARE leave the enclosing function with a plain return, which does not
    // compile in one that returns a pointer. The lambda takes that return instead, and the size
    // check in it runs before first() is called on the list.
    [&] {
        QVERIFY(useStoreAndWait(manager, store, patience));
        QCOMPARE(manager.downloads().size(), 1);
        if (!expected.isNull())
            QCOMPARE(manager.downloads().first()->id(), expected);
    }();
    // A failure inside the lambda only ends the lambda, so it is looked up here. Callers have to
    // check the pointer with a QVERIFY of their own to stop the test as well.
    return QTest::currentTestFailed() ? nullptr : manager.downloads().first();
}

struct RequestedRange {
    qint64 first = -1;
    qint64 last = -1;  // -1: to the end
};

// Reads a single range. "bytes=786432-1572863" gives first 786432 and last 1572863;
// "bytes=786432-" has an empty second part and gives last -1. A request with no Range header, or
// with another unit, gives nothing.
std::optional<RequestedRange> rangeOf(const RecordedRequest &request)
{
    const QByteArray value = request.header("Range");
    if (!value.startsWith("bytes="))
        return std::nullopt;
    const QList<QByteArray> ends = value.mid(6).split('-');
    RequestedRange range;
    range.first = ends.value(0).toLongLong();
    range.last = ends.value(1).isEmpty() ? -1 : ends.value(1).toLongLong();
    return range;
}
// A download's row as an independent connection reads it from the file now, while the manager
// that writes it runs. The connection is made once and goes after the store that writes the file.
struct RowNow {
    // The text as stored, to be compared with statusRawValue().
    QString status;
    QString errorMessage;
    QString validator;
    QString cookies;
    QString headers;
    // Whether finished_at holds a value; the time itself is not kept.
    bool finished = false;
    int chunks = 0;
};

// Looks at the list file through a named connection of its own, so a test sees what has really
// been written and not what the manager holds in memory. The constructor only registers the
// connection; it is opened at the first row().
class ListReader {
public:
    explicit ListReader(const QString &path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "reader");
        database.setDatabaseName(path);
    }
    // Qt wants no QSqlDatabase handle or query on a connection to be alive when it is removed,
    // which is why the other methods keep theirs local. Removing it also frees the name "reader"
    // for the next data row.
    ~ListReader() { QSqlDatabase::removeDatabase("reader"); }

    // Nothing when there is no such row (or no file yet).
    std::optional<RowNow> row(const QString &id) const
    {
        // Looking a connection up by name already tries to open it. The explicit open() is a
        // second try, and when that fails too the caller gets nothing and can poll again.
        QSqlDatabase database = QSqlDatabase::database("reader");
        if (!database.isOpen() && !database.open())
            return std::nullopt;
        QSqlQuery query(database);
        // Counting in a subquery keeps this to one row per download and gives 0 for a download
        // without chunks, where an inner join would give no row at all.
        query.prepare("SELECT status, error_message, validator, cookies, headers, finished_at,"
                      " (SELECT COUNT(*) FROM chunks WHERE download_id = downloads.id)"
                      " FROM downloads WHERE id = ?");
        query.addBindValue(id);
        // A query that fails and a row that is not there look the same to the caller. That suits
        // the polling tests, which ask again until their time is up.
        if (!query.exec() || !query.next())
            return std::nullopt;
        // The values are read by position, so this order has to follow the column order of the
        // SELECT above.
        return RowNow{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                      query.value(3).toString(), query.value(4).toString(), !query.value(5).isNull(),
                      query.value(6).toInt()};
    }
};
}  // namespace

// Most tests here play two launches. A first store and manager live in an inner block and go at
// its closing brace; a second pair then opens the same file and is checked. The store is declared
// before the manager each time, so the manager is destroyed first, while the store it writes to
// still exists. The server stands outside the block and serves both launches.
class KeptListTest : public QObject {
    Q_OBJECT
private slots:
    // QTestLib runs this before each data row as well as before each test, so launches within one
    // row share a list file while separate rows do not build on each other's.
    void init() { QVERIFY(m_folder.reset()); }

    // Accepted means kept: the download is in the file, queued with its URL, cookies and headers,
    // before the probe has its answer; a manager gone meanwhile finds it at the next start.
    void isKeptBeforeItsProbeIsAnswered_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one connection") << kSmall;
        QTest::newRow("four chunks") << kLarge;
    }
    // Holds the HEAD request at the server so that the state between accepting a download and
    // learning about its file can be looked at for as long as needed, then drops the manager in
    // that state and lets a second one finish the work.
    void isKeptBeforeItsProbeIsAnswered()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        TestRoute route = fullSpeedRoute(size, 23);
        // The handler captures shared pointers by value, so copies of the route still count into
        // the same counter and wait on the same semaphore as the test.
        auto heads = std::make_shared<std::atomic<int>>(0);
        auto release = std::make_shared<QSemaphore>();
        route.perRequest = [heads, release](const RecordedRequest &request, TestRoute &) {
            if (request.method != "HEAD")
                return;
            ++*heads;
            // The permit is handed back at once, so one release() in the test opens the gate for
            // good: the held HEAD takes it and returns it, and a later HEAD from the second
            // manager passes too. The time limit lets the handler end even when the test stops
            // before releasing.
            if (release->tryAcquire(1, 120000))
                release->release();
        };
        server.setRoute("/held.bin", route);
        const HeaderList headers{{"Referer", "http://127.0.0.1/page"}};
        QUuid id;
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            // Empty until the callback has run, which tells "not reported yet" from "reported as
            // not written". The wait is for the first, the check after it for the second.
            std::optional<bool> kept;
            bool started = false;
            manager.addDownload(server.url("/held.bin"), "sid=7", headers, [&](Download *) { started = true; },
                                [&](bool written) { kept = written; });
            QVERIFY(QTest::qWaitFor([&] { return kept.has_value(); }, patience));
            QVERIFY(*kept);
            // This callback hands over the started download, and that cannot come while the HEAD
            // is held.
            QVERIFY(!started);
            QCOMPARE(manager.downloads().size(), 1);
            id = manager.downloads().first()->id();
            QCOMPARE(manager.downloads().first()->status(), DownloadStatus::queued);
            // Read back through a connection of its own while the probe still waits.
            DownloadStore reader(storePath());
            const auto now = opened(reader);
            QVERIFY(now && now->ok);
            QCOMPARE(now->downloads.size(), 1);
            const StoredDownload &row = now->downloads.first();
            QCOMPARE(row.id, id);
            QCOMPARE(row.url, server.url("/held.bin"));
            QCOMPARE(row.status, DownloadStatus::queued);
            QCOMPARE(row.cookies, QStringLiteral("sid=7"));
            QCOMPARE(row.headers, headers);
            QVERIFY(row.awaitingProbe);
            // Makes sure that the probe has reached the server and hangs there, so the manager
            // really goes with a request under way and not before it sent one.
            QVERIFY(QTest::qWaitFor([&] { return heads->load() >= 1; }, patience));
        }  // gone while the probe waits, as at a crash or quit
        // Lets the first manager's held request end and leaves the gate open for the probe of the
        // second.
        release->release();
        DownloadStore again(storePath());
        TestManager manager;
        Download *download = theOneKeptDownload(manager, again, id);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(download->filename(), QStringLiteral("held.bin"));
        // The requests were not cleared between the launches, so this covers both. Those of the
        // second manager can only have the cookie and the Referer from the list file.
        for (const RecordedRequest &request : server.requestsFor("/held.bin")) {
            QCOMPARE(request.header("Cookie"), QByteArray("sid=7"));
            QCOMPARE(request.header("Referer"), QByteArray("http://127.0.0.1/page"));
        }
        // Writes may still be waiting in the store; without the flush the reader below could see
        // the row as it was before the probe was answered.
        manager.flushStore();
        DownloadStore reader(storePath());
        const auto after = opened(reader);
        QVERIFY(after && after->ok);
        QVERIFY(!after->downloads.value(0).awaitingProbe);
    }

    // Killed after its probe but before that was recorded: the partial file the run left holds no
    // recorded byte and goes, so the download keeps its name; a link there is someone else's and stays.
    void aDownloadRecordedBeforeItsProbeFindsItsNameAgain_data()
    {
        QTest::addColumn<bool>("planted");
        QTest::newRow("a partial file of ours") << false;
        QTest::newRow("a link of someone else's") << true;
    }
    // Builds by hand what such a kill leaves behind: a queued row still awaiting its probe, and
    // something already standing at the path of the partial file. The two data rows differ only in
    // what stands there.
    void aDownloadRecordedBeforeItsProbeFindsItsNameAgain()
    {
        QFETCH(bool, planted);
        TestHttpServer server;
        TestRoute route = fullSpeedRoute(kLarge, 24);
        server.setRoute("/again.bin", route);
        StoredDownload row;
        row.id = QUuid::createUuid();
        row.url = server.url("/again.bin");
        row.filename = "again.bin";
        row.destination = QDir(downloadsDir()).filePath("again.bin");
        row.status = DownloadStatus::queued;
        row.addedAt = QDateTime::currentDateTimeUtc();
        // One chunk with index 0, starting at byte 0, with the open end -1 because no size is
        // known yet, and with 0 bytes synced.
        row.chunks = {{0, 0, -1, 0}};
        row.awaitingProbe = true;
        {
            // The store has to have opened the file before it can be given a row. It goes at the
            // end of this block, and the launch below depends on the row being written by then.
            DownloadStore store(storePath());
            QVERIFY(opened(store));
            store.save(row);
        }
        const QString partial = QDir(downloadsDir()).filePath(".again.bin.kestrify-part");
        // The link points at this file. Its text is read back at the end, which shows whether
        // anything was written or truncated through the link.
        const QString elsewhere = m_folder.filePath("elsewhere");
        QFile other(elsewhere);
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("not ours to touch") > 0);
        other.close();
        if (planted) {
            QVERIFY(QFile::link(elsewhere, partial));
        } else {
            // These bytes come from another seed than the body, so a run that took them for
            // progress would end with a different hash.
            QFile left(partial);
            QVERIFY(left.open(QIODevice::WriteOnly) && left.write(testBytes(1000, 25)) == 1000);
        }
        DownloadStore store(storePath());
        TestManager manager;
        Download *download = theOneKeptDownload(manager, store);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        // A link that stays keeps the partial name taken, so the download moves on to the next
        // free name. With a plain leftover the name is free again once the file is gone.
        QCOMPARE(download->filename(), planted ? QStringLiteral("again (1).bin") : QStringLiteral("again.bin"));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // exists() follows a link to its target, so the link itself has to be asked for with
        // isSymLink().
        QCOMPARE(QFileInfo(partial).isSymLink(), planted);
        QVERIFY(planted || !QFileInfo::exists(partial));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("not ours to touch"));
    }

    void goesOnFromSyncedBytes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("changedOnServer");
        QTest::newRow("four chunks") << kLarge << false;
        QTest::newRow("one connection") << kSmall << false;
        QTest::newRow("four chunks, file changed") << kLarge << true;
        QTest::newRow("one connection, file changed") << kSmall << true;
    }
    // Interrupts a running download, reads what the file then says about it, and checks the next
    // launch against that record: which requests it sends, where they start, and that the finished
    // file is right.
    void goesOnFromSyncedBytes()
    {
        QFETCH(qint64, size);
        QFETCH(bool, changedOnServer);
        TestHttpServer server;
        server.setRoute("/kept.bin", slowRoute(size, 21));
        QUuid id;
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            Download *download = addAndWait(manager, server.url("/kept.bin"));
            QVERIFY(download);
            id = download->id();
            // A third is 500000 bytes for the small file and 1048576 for the large one: far enough
            // for some bytes to have been synced, with plenty still missing.
            QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() >= size / 3; }, patience));
            QCOMPARE(download->status(), DownloadStatus::downloading);
        }  // the manager goes mid-download, as at quit

        DownloadStore store(storePath());
        // Opened without a manager, so this is the record just as the first launch left it, before
        // the next one starts changing it.
        const auto kept = opened(store);
        QVERIFY(kept && kept->ok);
        QCOMPARE(kept->downloads.size(), 1);
        const StoredDownload before = kept->downloads.first();
        QCOMPARE(before.id, id);
        // Going away does not turn it into a paused download. This status is what lets the next
        // launch carry on without being asked.
        QCOMPARE(before.status, DownloadStatus::downloading);
        QCOMPARE(before.validator, QStringLiteral("\"v1\""));
        QVERIFY(before.durableBytes() > 0);
        // Both bounds matter: with nothing synced there would be nothing to resume from, and with
        // everything synced nothing left to request.
        QVERIFY(before.durableBytes() < size);
        const QString partial = QDir(downloadsDir()).filePath(".kept.bin.kestrify-part");
        QVERIFY(QFileInfo::exists(partial));

        TestRoute now = fullSpeedRoute(size, 21);
        if (changedOnServer) {
            // The size stays the same, so only the entity tag can tell that the file is another
            // one.
            now.body = testBytes(size, 22);
            now.etag = "\"v2\"";
        }
        server.setRoute("/kept.bin", now);
        // From here on the server's record holds requests of the second launch only.
        server.clearRequests();

        DownloadStore again(storePath());
        TestManager manager;
        Download *download = theOneKeptDownload(manager, again, id);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(now.body));
        QVERIFY(!QFileInfo::exists(partial));

        const QList<RecordedRequest> requests = server.requestsFor("/kept.bin");
        QVERIFY(!requests.isEmpty());
        for (const RecordedRequest &request : requests)
            QCOMPARE(request.method, QByteArray("GET"));  // no new probe
        const RecordedRequest first = requests.first();
        QVERIFY2(first.header("Range").startsWith("bytes="), first.header("Range").constData());
        // If-Range makes the range conditional: a server whose tag still matches sends just the
        // range, and one whose tag has changed sends the whole new file. That is how a change is
        // noticed without a probe.
        QCOMPARE(first.header("If-Range"), QByteArray("\"v1\""));
        // After a change the old bytes are worthless and the file is fetched from the start, so
        // the check below does not apply.
        if (changedOnServer)
            return;
        // Only what was missing is asked for: no request starts inside a synced range.
        for (const RecordedRequest &request : requests) {
            const auto range = rangeOf(request);
            QVERIFY2(range, request.header("Range").constData());
            // For a chunk starting at 786432 with 300000 bytes synced, a request may start below
            // 786432 or from 1086432 on. A chunk with nothing synced rules out no start at all.
            for (const StoredChunk &chunk : before.chunks)
                QVERIFY2(range->first < chunk.start || range->first >= chunk.start + chunk.durableBytes,
                         request.header("Range").constData());
        }
    }

    // Each change of state is in the file as soon as it is made, while the manager runs (no
    // flush): the plan of a download in chunks, a pause, a failure with its message, and a
    // completion, recorded with the cookies, headers and version it no longer needs forgotten.
    void eachChangeIsInTheFileAsItIsMade_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a plan of four chunks") << "plan";
        QTest::newRow("paused") << "paused";
        QTest::newRow("failed") << "failed";
        QTest::newRow("completed") << "completed";
        QTest::newRow("resumed behind a running download") << "queued";
    }
    // Each data row brings one download into one state and then polls the file through the reader
    // until the row agrees. flushStore() must not be called here, since that would hide a change
    // that is written late.
    void eachChangeIsInTheFileAsItIsMade()
    {
        QFETCH(QString, change);
        TestHttpServer server;
        // The completed row uses the small file, which takes one connection and so ends with one
        // chunk row. The others need the large, slow one, so that the change comes while four
        // chunks are under way.
        TestRoute route = change == "completed" ? fullSpeedRoute(kSmall, 91) : slowRoute(kLarge, 92);
        if (change == "failed") {
            // The probe succeeds and only the GET is refused, so the download is accepted and
            // planned before it fails.
            route.headStatus = 200;
            route.status = 500;
        }
        server.setRoute("/changed.bin", route);
        // Declared before the store and the manager, so it is destroyed after both.
        const ListReader reader(storePath());
        DownloadStore store(storePath());
        TestManager manager;
        QVERIFY(useStoreAndWait(manager, store, patience));
        Download *download = addAndWait(manager, server.url("/changed.bin"), "sid=7", {{"X-Token", "t1"}});
        QVERIFY(download);
        const QString id = download->idText();
        // A missing row counts as "not yet", which makes this fit for polling. The chunk count is
        // part of the check, so a change of status that lost the plan would not pass.
        auto rowIs = [&](DownloadStatus status, int chunks) {
            const auto row = reader.row(id);
            return row && row->status == statusRawValue(status) && row->chunks == chunks;
        };
        if (change == "plan") {
            QTRY_VERIFY_WITH_TIMEOUT(rowIs(DownloadStatus::downloading, 4), patience);
            QCOMPARE(download->chunkCount(), 4);
            QCOMPARE(reader.row(id)->validator, QString("\"v1\""));
        } else if (change == "paused") {
            QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() > 0; }, patience));
            manager.pauseDownload(download);
            QTRY_VERIFY_WITH_TIMEOUT(rowIs(DownloadStatus::paused, 4), patience);
            QCOMPARE(reader.row(id)->cookies, QString("sid=7"));
        } else if (change == "queued") {
            // The one place to run is taken: paused and resumed, it waits in the queue.
            manager.values.maxActiveDownloads = 1;
            server.setRoute("/running.bin", slowRoute(kLarge, 93));
            Download *running = addAndWait(manager, server.url("/running.bin"));
            QVERIFY(running);
            manager.pauseDownload(download);
            QTRY_VERIFY_WITH_TIMEOUT(running->status() == DownloadStatus::downloading, patience);
            // Seeing the paused row first proves that the queued one below was written by the
            // resume.
            QTRY_VERIFY_WITH_TIMEOUT(rowIs(DownloadStatus::paused, 4), patience);
            manager.resumeDownload(download);
            QCOMPARE(download->status(), DownloadStatus::queued);
            QTRY_VERIFY_WITH_TIMEOUT(rowIs(DownloadStatus::queued, 4), patience);
        } else if (change == "failed") {
            QVERIFY(waitUntilFinished(download));
            QCOMPARE(download->status(), DownloadStatus::failed);
            QTRY_VERIFY_WITH_TIMEOUT(rowIs(DownloadStatus::failed, download->chunkCount()), patience);
            QCOMPARE(reader.row(id)->errorMessage, download->errorMessageText());
            // A retry needs them.
            QCOMPARE(reader.row(id)->cookies, QString("sid=7"));
        } else {
            QVERIFY(waitUntilFinished(download));
            QCOMPARE(download->status(), DownloadStatus::completed);
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
            QTRY_VERIFY_WITH_TIMEOUT(rowIs(DownloadStatus::completed, 1), patience);
            // An empty header list is stored as "[]". For the cookies and the validator a null and
            // an empty column both pass, because Qt treats null and empty strings as equal.
            const auto row = reader.row(id);
            QVERIFY(row->finished);
            QCOMPARE(row->cookies, QString());
            QCOMPARE(row->headers, QString("[]"));
            QCOMPARE(row->validator, QString());
        }
    }

    // Checks that the address a redirect led to is kept beside the one that was asked for, and
    // that a resume after a new launch goes to the former.
    void aRedirectedDownloadComesBackWithItsFinalUrl()
    {
        TestHttpServer server;
        const TestRoute file = slowRoute(kLarge, 41);
        server.setRoute("/mirror/kept.bin", file);
        TestRoute hop;
        hop.redirectTo = "/mirror/kept.bin";
        server.setRoute("/get", hop);
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            Download *download = addAndWait(manager, server.url("/get"));
            QVERIFY(download);
            QCOMPARE(download->finalURL(), server.url("/mirror/kept.bin"));
            QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() >= kLarge / 4; }, patience));
            manager.pauseDownload(download);
        }
        {
            DownloadStore store(storePath());
            // A look at the file between the launches, in a block of its own so that this store is
            // gone before the next one opens.
            const auto kept = opened(store);
            QVERIFY(kept && kept->ok);
            QCOMPARE(kept->downloads.size(), 1);
            QCOMPARE(kept->downloads.first().finalUrl, server.url("/mirror/kept.bin"));
        }
        // The first launch did ask for /get, so without this the last check could not hold.
        server.clearRequests();
        TestRoute fast = file;
        fast.bytesPerSecond = 0;
        server.setRoute("/mirror/kept.bin", fast);

        DownloadStore store(storePath());
        TestManager manager;
        Download *download = theOneKeptDownload(manager, store);
        QVERIFY(download);
        QCOMPARE(download->url(), server.url("/get"));
        QCOMPARE(download->finalURL(), server.url("/mirror/kept.bin"));
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(file.body));
        // Resumed where the redirect ended, without asking the first address again.
        QVERIFY(server.requestsFor("/get").isEmpty());
    }

    // Killed between the move into place and recording it: the file is there and whole.
    void aFileMovedIntoPlaceBeforeItWasRecordedIsCompleted()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(kLarge, 81);
        server.setRoute("/placed.bin", route);
        const QString destination = QDir(downloadsDir()).filePath("placed.bin");
        {
            QFile file(destination);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(route.body), kLarge);
        }
        StoredDownload kept;
        kept.id = QUuid::createUuid();
        kept.url = server.url("/placed.bin");
        kept.filename = "placed.bin";
        kept.destination = destination;
        kept.size = kLarge;
        kept.status = DownloadStatus::downloading;
        kept.validator = "\"v1\"";
        kept.addedAt = QDateTime::currentDateTime();
        const qint64 half = kLarge / 2;
        // With half at 1572864, the chunks cover bytes 0 to 1572863 and 1572864 to 3145727. Each
        // is synced in full, so nothing is left to fetch.
        kept.chunks = {StoredChunk{0, 0, half - 1, half}, StoredChunk{1, half, kLarge - 1, kLarge - half}};
        {
            DownloadStore store(storePath());
            QVERIFY(opened(store).has_value());
            store.save(kept);
            store.flush();
        }
        DownloadStore store(storePath());
        TestManager manager;
        Download *download = theOneKeptDownload(manager, store);
        QVERIFY(download);
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(destination), sha256OfBytes(route.body));
        QVERIFY(server.requestsFor("/placed.bin").isEmpty());
        // The manager lets go of the store before the file is read again, so the check sees that
        // the completion was recorded and not just shown.
        manager.releaseStore();
        DownloadStore again(storePath());
        const auto after = opened(again);
        QVERIFY(after && after->ok);
        QCOMPARE(after->downloads.value(0).status, DownloadStatus::completed);
    }

    // The second launch must restore both downloads without starting either, and both must still
    // be able to finish when resumed.
    void pausedAndFailedComeBackAsTheyWere()
    {
        TestHttpServer server;
        const TestRoute paused = slowRoute(kLarge, 31);
        server.setRoute("/paused.bin", paused);
        TestRoute failing;
        failing.body = testBytes(kSmall, 32);
        failing.headStatus = 200;
        failing.status = 500;
        server.setRoute("/failed.bin", failing);
        qint64 pausedBytes = 0;
        QString failure;
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            Download *first = addAndWait(manager, server.url("/paused.bin"));
            QVERIFY(first);
            QVERIFY(QTest::qWaitFor([&] { return first->downloadedBytes() >= kLarge / 4; }, patience));
            manager.pauseDownload(first);
            Download *second = addAndWait(manager, server.url("/failed.bin"));
            QVERIFY(second);
            QVERIFY(waitUntilFinished(second));
            QCOMPARE(second->status(), DownloadStatus::failed);
            failure = second->errorMessageText();
            QVERIFY(!failure.isEmpty());
            pausedBytes = first->downloadedBytes();
        }
        DownloadStore store(storePath());
        TestManager manager;
        QVERIFY(useStoreAndWait(manager, store, patience));
        const QList<Download *> list = manager.downloads();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0]->filename(), QStringLiteral("paused.bin"));
        QCOMPARE(list[0]->status(), DownloadStatus::paused);
        QVERIFY(list[0]->downloadedBytes() > 0);
        // Only synced bytes count after a launch, so the number may be lower than what was shown
        // before, but never higher.
        QVERIFY(list[0]->downloadedBytes() <= pausedBytes);
        QCOMPARE(list[1]->filename(), QStringLiteral("failed.bin"));
        QCOMPARE(list[1]->status(), DownloadStatus::failed);
        QCOMPARE(list[1]->errorMessageText(), failure);
        // A download that wrongly started by itself would do so from the event loop, so the loop
        // is given half a second to run.
        QTest::qWait(500);
        QCOMPARE(list[0]->status(), DownloadStatus::paused);  // nothing started by itself

        TestRoute fast = paused;
        fast.bytesPerSecond = 0;
        server.setRoute("/paused.bin", fast);
        failing.status = 200;
        server.setRoute("/failed.bin", failing);
        manager.resumeDownload(list[0]);
        manager.resumeDownload(list[1]);
        QVERIFY(waitUntilFinished(list[0]));
        // waitUntilFinished() also ends on a failed download, so it could return at once on the
        // old failure. This waits for the new outcome itself.
        QVERIFY(QTest::qWaitFor([&] { return list[1]->status() == DownloadStatus::completed; }, 60000));
        QCOMPARE(list[0]->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(list[0]->destinationPath()), sha256OfBytes(paused.body));
        QCOMPARE(sha256OfFile(list[1]->destinationPath()), sha256OfBytes(failing.body));
    }

    // A change made right before the manager goes, with no turn of the event loop between, is in
    // the file; a cancel after it leaves no row behind.
    void aChangeMadeAsTheManagerGoesIsKept_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("paused") << false;
        QTest::newRow("paused, then cancelled") << true;
    }
    // The block closes right after the last call, so whatever the manager had put off to a later
    // turn of the event loop would be lost. The second launch shows whether it was.
    void aChangeMadeAsTheManagerGoesIsKept()
    {
        QFETCH(bool, removed);
        TestHttpServer server;
        server.setRoute("/going.bin", slowRoute(kLarge, 33));
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            Download *download = addAndWait(manager, server.url("/going.bin"));
            QVERIFY(download);
            QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() > 0; }, patience));
            manager.pauseDownload(download);
            if (removed)
                manager.cancelDownload(download);
        }
        DownloadStore store(storePath());
        TestManager manager;
        QVERIFY(useStoreAndWait(manager, store, patience));
        const QList<Download *> list = manager.downloads();
        QCOMPARE(list.size(), removed ? 0 : 1);
        if (!removed)
            QCOMPARE(list[0]->status(), DownloadStatus::paused);
        else
            QCOMPARE(filesIn(downloadsDir()), QStringList{});
    }

    // The kept list arrives after a download is already there. The older entries have to go in
    // front of it, and it has to get a row of its own although no store was attached when it was
    // added.
    void aDownloadAddedWhileTheStoreOpensIsKept()
    {
        TestHttpServer server;
        const TestRoute kept = slowRoute(kLarge, 41);
        server.setRoute("/kept.bin", kept);
        TestRoute early;
        early.body = testBytes(kSmall, 42);
        server.setRoute("/early.bin", early);
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            Download *first = addAndWait(manager, server.url("/kept.bin"));
            QVERIFY(first);
            manager.pauseDownload(first);
        }
        DownloadStore store(storePath());
        TestManager manager;
        // Added before the store has answered: the app takes hand-offs from its first moment.
        Download *added = addAndWait(manager, server.url("/early.bin"));
        QVERIFY(added);
        QVERIFY(useStoreAndWait(manager, store, patience));
        QCOMPARE(manager.downloads().size(), 2);
        QCOMPARE(manager.downloads()[0]->filename(), QStringLiteral("kept.bin"));
        // Compares pointers: the download added early is still the same object after the lists are
        // joined, so a caller holding it can go on using it.
        QCOMPARE(manager.downloads()[1], added);
        QVERIFY(waitUntilFinished(added));
        QCOMPARE(sha256OfFile(added->destinationPath()), sha256OfBytes(early.body));
        manager.flushStore();
        manager.releaseStore();
        DownloadStore again(storePath());
        const std::optional<StoreOpening> list = opened(again);
        QVERIFY(list && list->ok);
        QStringList names;
        for (const StoredDownload &stored : list->downloads)
            names.append(stored.filename);
        QCOMPARE(names, (QStringList{"kept.bin", "early.bin"}));
    }

    // However the probes' answers come back, the list (and the store) keeps the order the
    // downloads were asked for: here the first answers last.
    void downloadsAreListedInTheOrderTheyWereAdded()
    {
        TestHttpServer server;
        QList<QByteArray> bodies;
        QStringList names;
        for (int i = 0; i < 6; ++i) {
            TestRoute route;
            route.body = testBytes(20000 + i, 50 + i);
            // The answer for the first download comes a second and a half late, so the other five
            // overtake it.
            if (i == 0)
                route.headerDelayMs = 1500;
            names.append(QStringLiteral("order-%1.bin").arg(i));
            server.setRoute("/" + names.last().toUtf8(), route);
            bodies.append(route.body);
        }
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            for (const QString &name : names)
                manager.addDownload(server.url("/" + name), {}, {});
            QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), names.size(), patience);
            QStringList listed;
            for (Download *download : manager.downloads()) {
                listed.append(download->filename());
                QVERIFY(waitUntilFinished(download));
            }
            QCOMPARE(listed, names);
            for (int i = 0; i < names.size(); ++i)
                QCOMPARE(sha256OfFile(manager.downloads()[i]->destinationPath()), sha256OfBytes(bodies[i]));
            manager.flushStore();
            manager.releaseStore();
        }
        DownloadStore again(storePath());
        const std::optional<StoreOpening> list = opened(again);
        QVERIFY(list && list->ok);
        QStringList kept;
        for (const StoredDownload &stored : list->downloads)
            kept.append(stored.filename);
        QCOMPARE(kept, names);
    }

    // The first launch makes two completed downloads, a failed one and a cancelled one. The second
    // empties the list in both ways, and a third checks that it stays empty.
    void removeFromListClearCompletedAndCancel()
    {
        TestHttpServer server;
        TestRoute one;
        one.body = testBytes(200000, 41);
        server.setRoute("/one.bin", one);
        TestRoute two;
        two.body = testBytes(300000, 42);
        server.setRoute("/two.bin", two);
        TestRoute failing;
        failing.body = testBytes(100000, 43);
        failing.headStatus = 200;
        failing.status = 500;
        server.setRoute("/failed.bin", failing);
        server.setRoute("/cancelled.bin", slowRoute(kLarge, 44));
        QString cancelledPartial;
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            for (const char *path : {"/one.bin", "/two.bin", "/failed.bin"})
                QVERIFY(waitUntilFinished(addAndWait(manager, server.url(path))));
            Download *running = addAndWait(manager, server.url("/cancelled.bin"));
            QVERIFY(running);
            cancelledPartial = QDir(downloadsDir()).filePath(".cancelled.bin.kestrify-part");
            QVERIFY(QTest::qWaitFor([&] { return running->downloadedBytes() > 0; }, patience));
            manager.cancelDownload(running);
        }
        // Polled, because the partial file need not be gone at the moment the manager is.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(cancelledPartial), patience);
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            QVERIFY(manager.hasStore());
            QList<Download *> list = manager.downloads();
            // Two completed and one failed: the cancelled download left no row. The list keeps the
            // order of adding, so the failed one is at index 2.
            QCOMPARE(list.size(), 3);
            QCOMPARE(list[2]->status(), DownloadStatus::failed);
            manager.removeFromList(list[2]);
            QCOMPARE(manager.downloads().size(), 2);
            manager.clearCompleted();
            QVERIFY(manager.downloads().isEmpty());
        }
        // The files stay; the list is empty at the next launch.
        QCOMPARE(sha256OfFile(QDir(downloadsDir()).filePath("one.bin")), sha256OfBytes(one.body));
        QCOMPARE(sha256OfFile(QDir(downloadsDir()).filePath("two.bin")), sha256OfBytes(two.body));
        DownloadStore store(storePath());
        TestManager manager;
        QVERIFY(useStoreAndWait(manager, store, patience));
        QVERIFY(manager.downloads().isEmpty());
    }

    // Plants files around one completed and one paused download and checks which of them the next
    // launch removes. A file goes only when its name has the engine's own pattern and no
    // unfinished download in the list can claim it.
    void filesNoDownloadOwnsAreRemoved()
    {
        TestHttpServer server;
        const TestRoute route = slowRoute(kLarge, 51);
        server.setRoute("/owned.bin", route);
        TestRoute small;
        small.body = testBytes(50000, 52);
        server.setRoute("/done.bin", small);
        QString ownIdFile;
        QString temporary;
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            Download *done = addAndWait(manager, server.url("/done.bin"));
            QVERIFY(done && waitUntilFinished(done));
            QCOMPARE(done->status(), DownloadStatus::completed);
            Download *download = addAndWait(manager, server.url("/owned.bin"));
            QVERIFY(download);
            QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() > 0; }, patience));
            manager.pauseDownload(download);
            temporary = manager.temporaryDirectory();
            // Named after the id of a download still in the list, so it must survive although it
            // has the same pattern as the orphans.
            ownIdFile = QDir(temporary).filePath(download->idText() + ".part");
        }
        auto plant = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        };
        // The case matters: the upper-case names below are taken for the engine's own, while the
        // same id in lower case is among the foreign ones.
        const QString orphanId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QStringList orphans{QDir(temporary).filePath(orphanId + "_chunk_2.part"),
                                  QDir(temporary).filePath(orphanId + ".part"),
                                  QDir(temporary).filePath(orphanId + ".assembling"),
                                  // beside a completed download's file, under its name
                                  QDir(downloadsDir()).filePath(".done.bin.kestrify-part")};
        // Near misses that must stay: an unrelated name, an id in lower case, an id without a
        // suffix, a partial file whose name belongs to no download in the list, and an ordinary
        // file.
        const QStringList foreign{QDir(temporary).filePath("notes.txt"),
                                  QDir(temporary).filePath(orphanId.toLower() + ".part"),
                                  QDir(temporary).filePath(orphanId),
                                  QDir(downloadsDir()).filePath(".other.bin.kestrify-part"),
                                  QDir(downloadsDir()).filePath("other.bin")};
        for (const QString &path : orphans + foreign + QStringList{ownIdFile})
            QVERIFY2(plant(path), qPrintable(path));
        // Not planted: this is the paused download's real partial file, and the resume at the end
        // needs its bytes.
        const QString partial = QDir(downloadsDir()).filePath(".owned.bin.kestrify-part");
        QVERIFY(QFileInfo::exists(partial));

        DownloadStore store(storePath());
        TestManager manager;
        QVERIFY(useStoreAndWait(manager, store, patience));
        for (const QString &path : orphans)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : foreign + QStringList{ownIdFile, partial})
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : foreign + QStringList{ownIdFile})
            QFile::remove(path);

        QCOMPARE(sha256OfFile(QDir(downloadsDir()).filePath("done.bin")), sha256OfBytes(small.body));
        // The second one added. value() gives null when the list is too short, which the next line
        // catches.
        Download *download = manager.downloads().value(1);
        QVERIFY(download);
        QCOMPARE(download->status(), DownloadStatus::paused);
        TestRoute fast = route;
        fast.bytesPerSecond = 0;
        server.setRoute("/owned.bin", fast);
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

    // Rows changed behind the store's back: each one that does not validate is left out with one
    // log line, its files are left alone, and the rest of the list comes back and goes on.
    void rowsThatDoNotValidateAreSkippedWithOneLineEach()
    {
        TestHttpServer server;
        const TestRoute kept = slowRoute(kLarge, 61);
        server.setRoute("/kept.bin", kept);
        server.setRoute("/inverted.bin", slowRoute(kLarge, 62));
        server.setRoute("/renamed.bin", slowRoute(kSmall, 63));
        // Filled in the order of adding: 0 is the row left alone, 1 gets the broken range, 2 loses
        // its id.
        QStringList ids;
        {
            DownloadStore store(storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            for (const char *path : {"/kept.bin", "/inverted.bin", "/renamed.bin"}) {
                Download *download = addAndWait(manager, server.url(path));
                QVERIFY(download);
                QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() > 0; }, patience));
                manager.pauseDownload(download);
                ids.append(download->idText());
            }
        }
        {
            QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "independent");
            database.setDatabaseName(storePath());
            QVERIFY(database.open());
            QSqlQuery query(database);
            // Moves the start of the second chunk behind its end: with an end of 1572863 it would
            // become 1572873.
            QVERIFY(query.exec(QString("UPDATE chunks SET start_byte = end_byte + 10 WHERE download_id = '%1' AND idx = 1")
                                   .arg(ids[1])));
            // One affected row proves that the statement hit its target. An UPDATE that matches
            // nothing still succeeds, and the test would then check an undamaged list.
            QCOMPARE(query.numRowsAffected(), 1);
            QVERIFY(query.exec(QString("UPDATE downloads SET id = 'renamed' WHERE id = '%1'").arg(ids[2])));
            QCOMPARE(query.numRowsAffected(), 1);
        }
        // Outside the block, because the handle and the query have to be gone before the
        // connection is removed.
        QSqlDatabase::removeDatabase("independent");
        const QString invertedPartial = QDir(downloadsDir()).filePath(".inverted.bin.kestrify-part");
        QVERIFY(QFileInfo::exists(invertedPartial));

        DownloadStore store(storePath());
        TestManager manager;
        // Created before the store is attached, since the skipped entries are reported while the
        // list is being read.
        EventRecorder events(manager);
        QVERIFY(useStoreAndWait(manager, store, patience));
        const QList<EngineEvent> skipped = events.of(EngineEvent::listEntrySkipped);
        QCOMPARE(skipped.size(), 2);
        QCOMPARE(skipped[0].name, ids[1]);
        // Only the fixed ends of the message are compared; the byte numbers between them are left
        // open.
        QVERIFY2(skipped[0].message.startsWith("a byte range (") && skipped[0].message.endsWith(") is inverted or outside the file"),
                 qPrintable(skipped[0].message));
        QCOMPARE(skipped[1].name, QString("renamed"));
        QCOMPARE(skipped[1].message, QString("its id is not a UUID"));
        QCOMPARE(manager.downloads().size(), 1);
        Download *download = manager.downloads().first();
        QCOMPARE(download->filename(), QStringLiteral("kept.bin"));
        QCOMPARE(download->status(), DownloadStatus::paused);
        // No download in the list owns this file now, yet it must not be cleared away as an
        // orphan: its row was skipped, not removed, and the bytes may still be wanted.
        QVERIFY(QFileInfo::exists(invertedPartial));

        TestRoute fast = kept;
        fast.bytesPerSecond = 0;
        server.setRoute("/kept.bin", fast);
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(kept.body));
    }

private:
    // The one path both launches of a test open; that they share it is what carries the list from
    // one to the other.
    QString storePath() const { return m_folder.storePath(); }
    StoreFolder m_folder;
};

// Runs on a QCoreApplication, which gives the tests the event loop their waits need without
// requiring a display.
QTEST_GUILESS_MAIN(KeptListTest)
#include "tst_kept_list.moc"
