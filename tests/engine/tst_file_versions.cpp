// One version of a file or none: a file replaced on the server during a fresh download, or
// between a stop and a restart (the kept list), ends as exactly one version, byte for byte,
// after starting over on all its connections; every range request carries If-Range.
#include "EngineFixture.h"
#include "engine/ChunkPlan.h"
#include "store/DownloadStore.h"


namespace {
constexpr int patience = 60000;
constexpr int kConnections = 4;
constexpr qint64 kSize = 3 * 1024 * 1024;

enum class Moment { freshDownload, betweenStopAndRestart };

struct Change {
    TestRoute before;
    TestRoute after;
    QByteArray afterValidator;  // what the new version's requests must carry in If-Range; empty: nothing
};

TestRoute version(qint64 size, quint32 seed, const QByteArray &etag, const QByteArray &lastModified = {})
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.etag = etag;
    if (!lastModified.isEmpty())
        route.extraHeaders.emplaceBack("Last-Modified", lastModified);
    return route;
}

Change sameSizeNewEtag() { return {version(kSize, 1, "\"v1\""), version(kSize, 2, "\"v2\""), "\"v2\""}; }
Change newSize() { return {version(kSize, 3, "\"v1\""), version(kSize + 777777, 4, "\"v2\""), "\"v2\""}; }
Change lastModifiedOnly()
{
    const QByteArray monday = "Mon, 01 Jan 2024 10:00:00 GMT";
    const QByteArray tuesday = "Tue, 02 Jan 2024 10:00:00 GMT";
    return {version(kSize, 5, {}, monday), version(kSize, 6, {}, tuesday), tuesday};
}
// A server that answers ranges whatever If-Range says, naming the new version in its 206.
Change ifRangeIgnored()
{
    Change change{version(kSize, 7, "\"v1\""), version(kSize, 8, "\"v2\""), "\"v2\""};
    change.after.ignoreIfRange = true;
    return change;
}
// No validator at all: only the total of a 206 tells.
Change noValidatorNewSize() { return {version(kSize, 9, {}), version(kSize + 123457, 10, {}), {}}; }

qint64 rangeStart(const RecordedRequest &request)
{
    const QByteArray value = request.header("Range");
    return value.startsWith("bytes=") ? value.mid(6).split('-').value(0).toLongLong() : -1;
}
}  // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Change)

class FileVersionsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(m_folder.reset()); }

    void aChangedFileEndsAsOneVersion_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<Moment>("moment");
        const QList<QPair<const char *, Change>> changes{{"same size, new ETag", sameSizeNewEtag()},
                                                         {"new size", newSize()},
                                                         {"Last-Modified only", lastModifiedOnly()},
                                                         {"206 of the new version, If-Range ignored", ifRangeIgnored()},
                                                         {"no validator, new size", noValidatorNewSize()}};
        for (const auto &[name, change] : changes) {
            QTest::newRow(qPrintable(QStringLiteral("%1, during a fresh download").arg(name)))
                << change << Moment::freshDownload;
            QTest::newRow(qPrintable(QStringLiteral("%1, between a stop and a restart").arg(name)))
                << change << Moment::betweenStopAndRestart;
        }
    }
    void aChangedFileEndsAsOneVersion()
    {
        QFETCH(Change, change);
        QFETCH(Moment, moment);
        TestHttpServer server;
        Download *download = nullptr;
        std::unique_ptr<DownloadStore> store;
        std::unique_ptr<TestManager> manager;
        std::optional<EventRecorder> events;  // of the manager of the moment
        auto newManager = [&] {
            store = std::make_unique<DownloadStore>(storePath());
            manager = std::make_unique<TestManager>();
            events.emplace(*manager);
            manager->values.maxConnections = kConnections;
            return useStoreAndWait(*manager, *store);
        };

        if (moment == Moment::freshDownload) {
            // The first two chunks are answered from the old version, every later request from the new.
            TestRoute before = change.before;
            before.bytesPerSecond = 1000000;
            server.setRoute("/f.bin", changingFile(before, change.after, 2));
            QVERIFY(newManager());
            download = addAndWait(*manager, server.url("/f.bin"));
            QVERIFY(download);
        } else {
            TestRoute before = change.before;
            before.bytesPerSecond = 250000;
            server.setRoute("/f.bin", before);
            QVERIFY(newManager());
            download = addAndWait(*manager, server.url("/f.bin"));
            QVERIFY(download);
            QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() >= kSize / 3; }, patience));
            QVERIFY(download->chunkCount() >= kConnections);
            manager.reset();  // stopped mid-download, as at quit
            store.reset();
            server.setRoute("/f.bin", change.after);
            server.clearRequests();
            QVERIFY(newManager());
            QCOMPARE(manager->downloads().size(), 1);
            download = manager->downloads().first();
        }

        QVERIFY(waitUntilFinished(download, patience));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(change.after.body));
        QCOMPARE(events->countNamed(EngineEvent::changedOnServer, "f.bin"), 1);
        QVERIFY(!events->has(EngineEvent::rangesIgnored));

        // The new version came over a fresh plan on every connection, each range asking for it.
        const QList<RecordedRequest> requests = server.requestsFor("/f.bin");
        const qint64 newSize = change.after.body.size();
        for (const DownloadChunk &planned : planChunks(newSize, kConnections)) {
            const bool asked = std::any_of(requests.cbegin(), requests.cend(), [&](const RecordedRequest &request) {
                return rangeStart(request) == planned.startByte && request.header("Range").endsWith('-' + QByteArray::number(planned.endByte)) &&
                       request.header("If-Range") == change.afterValidator;
            });
            QVERIFY2(asked, qPrintable(QStringLiteral("no request for the new version's range from %1").arg(planned.startByte)));
        }
        QVERIFY(download->chunkCount() >= kConnections);
        // Every range of the download named the version it was for, first ranges and splits too.
        if (!change.afterValidator.isEmpty())
            for (const RecordedRequest &request : requests)
                if (request.method == "GET")
                    QVERIFY2(request.hasHeader("If-Range"), request.header("Range").constData());
        QCOMPARE(download->filesize(), newSize);
        QVERIFY(!QFileInfo::exists(QDir(downloadsDir()).filePath(".f.bin.kestrify-part")));
    }

    // A server naming a new version in every answer: after two fresh plans the download goes on
    // over one connection without ranges, and the file is one of the versions, whole.
    void aFileChangingOnEveryAnswerEndsAsOneVersion()
    {
        TestHttpServer server;
        auto gets = std::make_shared<std::atomic<int>>(0);
        TestRoute route = version(kSize, 100, "\"v0\"");
        route.perRequest = [gets](const RecordedRequest &request, TestRoute &answer) {
            if (request.method != "GET")
                return;
            const int n = gets->fetch_add(1) + 1;
            answer.body = testBytes(kSize, quint32(100 + n));
            answer.etag = "\"v" + QByteArray::number(n) + '"';
        };
        server.setRoute("/c.bin", route);
        TestManager manager;
        manager.values.maxConnections = kConnections;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/c.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, patience));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(events.countNamed(EngineEvent::changedOnServer, "c.bin"), 3);
        QVERIFY(download->chunks().isEmpty());
        const QList<RecordedRequest> requests = server.requestsFor("/c.bin");
        QVERIFY(!requests.last().hasHeader("Range"));
        const QByteArray digest = sha256OfFile(download->destinationPath());
        bool oneVersion = false;
        for (int n = 1; n <= gets->load() && !oneVersion; ++n)
            oneVersion = digest == sha256OfBytes(testBytes(kSize, quint32(100 + n)));
        QVERIFY(oneVersion);
    }

    // Without a validator the record says that changes cannot be seen; with one, that they can.
    void theRecordSaysWhetherChangesCanBeSeen_data()
    {
        QTest::addColumn<TestRoute>("route");
        QTest::addColumn<bool>("detectable");
        QTest::newRow("ETag") << version(kSize, 11, "\"e\"") << true;
        QTest::newRow("Last-Modified") << version(kSize, 12, {}, "Mon, 01 Jan 2024 10:00:00 GMT") << true;
        QTest::newRow("weak ETag only") << version(kSize, 13, "W/\"e\"") << false;
        QTest::newRow("nothing") << version(kSize, 14, {}) << false;
    }
    void theRecordSaysWhetherChangesCanBeSeen()
    {
        QFETCH(TestRoute, route);
        QFETCH(bool, detectable);
        TestHttpServer server;
        server.setRoute("/v.bin", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/v.bin"));
        QVERIFY(download);
        QCOMPARE(download->changesDetectable(), detectable);
        QVERIFY(waitUntilFinished(download, patience));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

private:
    QString storePath() const { return m_folder.storePath(); }
    StoreFolder m_folder;
};

KESTRIFY_TEST_GUILESS_MAIN(FileVersionsTest)
#include "tst_file_versions.moc"
