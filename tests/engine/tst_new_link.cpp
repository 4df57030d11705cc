// New links for stopped downloads over the real test server: a signed link that expires while a
// download is paused fails its resume with a message saying so; a fresh link of the same file
// continues from the bytes on disk (asked for only the missing ranges and two samples) and ends
// byte-identical, recorded in the store; a link to another file is refused with nothing changed;
// the browser's hand-over of the same file continues the stopped download instead of a second one.
#include "EngineFixture.h"
#include "EventRecorder.h"
#include "engine/LinkCheck.h"
#include "engine/transfer/ContentRange.h"

#include <QMutex>
#include <QSet>
#include <QUrlQuery>

namespace {
// In milliseconds, one minute for each wait.
constexpr int patience = 60000;
// That is 6291456 bytes, which the messages show as 6.3 MB. The tests need a download split into
// chunks, because missingBytes() counts nothing else.
constexpr qint64 kSize = 6 * 1024 * 1024;  // chunks

// A file served only to links whose token is still valid; others get 403.
class SignedFile {
public:
    // The callback keeps this, so the object has to outlive every request for its path. The tests
    // declare the manager after it, which means the manager and its transfers are destroyed first.
    SignedFile(TestHttpServer &server, const QByteArray &path, const QByteArray &content, qint64 rate)
        : m_server(server), m_path(path)
    {
        TestRoute route;
        route.body = content;
        route.bytesPerSecond = rate;
        route.perRequest = [this](const RecordedRequest &request, TestRoute &answer) {
            const QString token = QUrlQuery(QUrl(QString::fromLatin1(request.target)).query()).queryItemValue("token");
            // The set is shared by this callback and the test's calls to link() and expire(), so
            // each access takes the lock.
            QMutexLocker lock(&m_mutex);
            if (!m_valid.contains(token)) {
                // Both statuses are set so that HEAD and GET are refused alike. The body is
                // replaced so that no byte of the file gets out, and ranges are turned off so that
                // a ranged GET sees the 403 and not a part of the short body.
                answer.status = 403;
                answer.headStatus = 403;
                answer.body = "expired";
                answer.honourRanges = false;
            }
        };
        server.setRoute(path, route);
    }
    // Building a link also makes its token valid. Calling it again with a valid token changes
    // nothing and gives an equal URL, which the tests use for comparing; calling it with an
    // expired token would revive that token.
    QUrl link(const QString &token)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_valid.insert(token);
        }
        return m_server.url(QString::fromLatin1(m_path) + QStringLiteral("?token=") + token);
    }
    // Affects requests whose token is looked up after this call.
    void expire(const QString &token)
    {
        QMutexLocker lock(&m_mutex);
        m_valid.remove(token);
    }

private:
    TestHttpServer &m_server;
    const QByteArray m_path;
    QMutex m_mutex;
    QSet<QString> m_valid;
};

// What the GETs with `token` asked for: the bytes their ranges cover together (a split asks again
// for what its first task will not fetch), samples (64 KiB ranges) apart.
struct Asked {
    // The size of the union of the ranges, so a byte that was asked for twice counts once.
    qint64 rangedBytes = 0;
    int samples = 0;
    // GETs without a Range header that can be parsed, which means they asked for the whole file.
    int wholeAnswers = 0;
};
Asked askedWith(const TestHttpServer &server, const QByteArray &path, const QString &token)
{
    Asked asked;
    QList<QPair<qint64, qint64>> ranges;  // inclusive
    for (const RecordedRequest &request : server.requestsFor(path)) {
        // HEAD requests are left out. The token is matched as a substring, so within a test no
        // token may be the beginning of another: "token=x" would also match "token=xy".
        if (request.method != "GET" || !request.target.contains("token=" + token.toLatin1()))
            continue;
        const auto range = parseRangeHeader(request.header("Range"));
        if (!range) {
            ++asked.wholeAnswers;
            continue;
        }
        // An open range such as "bytes=100-" is taken to reach the last byte of a file of kSize
        // bytes.
        const qint64 last = range->last ? *range->last : kSize - 1;
        // Only a range with an explicit end can be a sample; an open one counts as ranged even if
        // just 64 KiB are left.
        if (range->last && last - range->first + 1 == kLinkSampleBytes)
            ++asked.samples;
        else
            ranges.append({range->first, last});
    }
    // Sorted by first byte, the ranges can be merged in one pass that remembers only how far the
    // bytes are covered.
    std::sort(ranges.begin(), ranges.end());
    qint64 coveredTo = -1;
    for (const auto &[first, last] : ranges) {
        // For 0-99 and 50-149 the first adds 100 and sets coveredTo to 99; the second then starts
        // at 100 and adds 50, 150 in all. A later 60-80 would start at 150, past its own end, and
        // add nothing.
        const qint64 from = std::max(first, coveredTo + 1);
        if (last >= from)
            asked.rangedBytes += last - from + 1;
        // The maximum keeps a range that lies inside an earlier one from moving the mark back.
        coveredTo = std::max(coveredTo, last);
    }
    return asked;
}

// The wait runs the event loop, so the transfers go on during it. False means that the bytes did
// not arrive in time.
bool waitForBytes(const Download *download, qint64 atLeast)
{
    return QTest::qWaitFor([&] { return download->downloadedBytes() >= atLeast; }, patience);
}

// Pauses once at least a third is in, and waits until every transfer let go.
void pauseWithBytes(TestManager &manager, Download *download)
{
    // A third is 2097152 bytes, enough for two separate samples while much is still missing. A
    // failed check leaves only this helper: the test is marked as failed, but its caller carries
    // on.
    QVERIFY(waitForBytes(download, kSize / 3));
    manager.pauseDownload(download);
    // Either sign ends the wait: no chunk task left, or the status already paused.
    QTRY_COMPARE_WITH_TIMEOUT(manager.job(download->id())->chunkTaskCount() <= 0 ||
                                  download->status() == DownloadStatus::paused, true, patience);
}

// Bytes the chunks still need.
qint64 missingBytes(const Download &download)
{
    qint64 missing = 0;
    for (const DownloadChunk &chunk : download.chunks())
        missing += chunk.endByte - chunk.startByte + 1 - chunk.downloadedBytes;
    return missing;
}

// The answer, and what the download still needed when it went on with the new link.
std::optional<QPair<bool, QString>> changeAndWait(TestManager &manager, Download *download, const QUrl &url,
                                                  qint64 *missing = nullptr)
{
    // Stays empty until the callback runs. The caller can thus tell no answer in time (nullopt)
    // from a refusal (false with its message).
    std::optional<QPair<bool, QString>> answer;
    manager.changeAddress(download, url, {}, {}, [&](bool changed, const QString &message) {
        answer = {changed, message};
        // Counted inside the callback, at the moment of the change. After the wait the transfers
        // could already have fetched more, and the number would no longer match what the new link
        // was asked for.
        if (missing)
            *missing = missingBytes(*download);
    });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, patience))
        return std::nullopt;
    return answer;
}
}  // namespace

class TestNewLink : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again for each data row.
    void init() { resetDownloads(); }
    void samplesOfTheBytesOnDisk_data();
    void samplesOfTheBytesOnDisk();
    void answerThatShowsAnotherFile_data();
    void answerThatShowsAnotherFile();
    void expiredLinkGoesOnWithANewOne();
    void linkToAnotherFileChangesNothing_data();
    void linkToAnotherFileChangesNothing();
    void browserHandOverContinuesTheStoppedDownload();
    void handOverCancelledBeforeItsProbeLeavesTheOtherFile();
};

void TestNewLink::samplesOfTheBytesOnDisk_data()
{
    QTest::addColumn<QList<DownloadChunk>>("chunks");
    QTest::addColumn<qint64>("downloaded");  // of one connection, without chunks
    QTest::addColumn<QList<LinkSample>>("samples");
    const qint64 k = kLinkSampleBytes;
    // The end is inclusive, so chunk(0, 100 * k - 1, 3 * k) spans 100 samples and has its first
    // three on disk.
    auto chunk = [](qint64 start, qint64 end, qint64 downloaded) {
        DownloadChunk c;
        c.startByte = start;
        c.endByte = end;
        c.downloadedBytes = downloaded;
        return c;
    };
    // Each sample is an offset and a length. With 10k on disk they are the first k and the last k,
    // the latter starting at 9k.
    QTest::newRow("one connection") << QList<DownloadChunk>{} << qint64(10 * k)
                                    << QList<LinkSample>{{0, k}, {9 * k, k}};
    // Less than one sample on disk gives a single shorter one.
    QTest::newRow("one connection, little in") << QList<DownloadChunk>{} << qint64(k / 2) << QList<LinkSample>{{0, k / 2}};
    // The second sample starts at k and is cut to k / 2, because the two must not overlap.
    QTest::newRow("one connection, a sample and a half")
        << QList<DownloadChunk>{} << qint64(k + k / 2) << QList<LinkSample>{{0, k}, {k, k / 2}};
    QTest::newRow("nothing in") << QList<DownloadChunk>{} << qint64(0) << QList<LinkSample>{};
    // The second chunk has the longest run, from 100k up to 120k, so the second sample is its last
    // k, at 119k. The first chunk's shorter run supplies only the start.
    QTest::newRow("chunks: the start and the longest run")
        << QList<DownloadChunk>{chunk(0, 100 * k - 1, 3 * k), chunk(100 * k, 200 * k - 1, 20 * k)} << qint64(0)
        << QList<LinkSample>{{0, k}, {119 * k, k}};
    // With nothing at the file's start there is no sample at 0. The only run goes from 100k to
    // 105k and gives its last k, at 104k.
    QTest::newRow("chunks: the first is empty")
        << QList<DownloadChunk>{chunk(0, 100 * k - 1, 0), chunk(100 * k, 200 * k - 1, 5 * k)} << qint64(0)
        << QList<LinkSample>{{104 * k, k}};
}

void TestNewLink::samplesOfTheBytesOnDisk()
{
    QFETCH(QList<DownloadChunk>, chunks);
    QFETCH(qint64, downloaded);
    QFETCH(QList<LinkSample>, samples);
    // The record is never given to a manager and no file is written: the samples are worked out
    // from its numbers.
    Download record(QUrl("https://example.com/a.iso"), "a.iso", 200 * kLinkSampleBytes);
    record.setChunks(chunks);
    // Rows with chunks pass 0 for downloaded and get the sum of their chunks, 23k in the row with
    // 3k and 20k. Rows without chunks keep the number they pass.
    qint64 total = downloaded;
    for (const DownloadChunk &c : chunks)
        total += c.downloadedBytes;
    record.setDownloadedBytes(total);
    QCOMPARE(samplesOnDisk(record), samples);
}

void TestNewLink::answerThatShowsAnotherFile_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("validator");
    QTest::addColumn<qint64>("answeredSize");
    QTest::addColumn<bool>("answeredSizeKnown");
    QTest::addColumn<QByteArray>("answeredValidator");
    QTest::addColumn<QString>("message");
    const QString different = QStringLiteral("The new link serves a different file: ");
    // An empty message means that no difference was found. The sizes do not fit into 32 bits, and
    // the messages count in decimal units: 4700000000 is 4.7 GB.
    QTest::newRow("the same") << qint64(4700000000) << QByteArray("\"a\"") << qint64(4700000000) << true << QByteArray("\"a\"") << "";
    QTest::newRow("another size") << qint64(4700000000) << QByteArray() << qint64(4200000000) << true << QByteArray()
                                  << different + "size 4.2 GB instead of 4.7 GB";
    // The flag decides here, not the 0: a size that is not told is refused, since it cannot be
    // compared.
    QTest::newRow("no size told") << qint64(4700000000) << QByteArray() << qint64(0) << false << QByteArray()
                                  << different + "its size is not told";
    // The sizes agree, so only the two differing validators can lead to the refusal.
    QTest::newRow("another version") << qint64(10) << QByteArray("\"a\"") << qint64(10) << true << QByteArray("\"b\"")
                                     << different + "another version of it";
    // A version on one side only says nothing: the bytes decide.
    QTest::newRow("a version only here") << qint64(10) << QByteArray("\"a\"") << qint64(10) << true << QByteArray() << "";
    QTest::newRow("a version only there") << qint64(10) << QByteArray() << qint64(10) << true << QByteArray("\"b\"") << "";
}

void TestNewLink::answerThatShowsAnotherFile()
{
    QFETCH(qint64, size);
    QFETCH(QByteArray, validator);
    QFETCH(qint64, answeredSize);
    QFETCH(bool, answeredSizeKnown);
    QFETCH(QByteArray, answeredValidator);
    QFETCH(QString, message);
    ProbeResult probe;
    probe.size = answeredSize;
    probe.sizeKnown = answeredSizeKnown;
    probe.validator = answeredValidator;
    QCOMPARE(differenceInAnswer(size, true, validator, probe), message);
}

void TestNewLink::expiredLinkGoesOnWithANewOne()
{
    StoreFolder folder;
    QVERIFY(folder.reset());
    TestHttpServer server;
    const QByteArray content = testBytes(kSize, 41);
    // The limited rate keeps the transfer going long enough to be paused partway.
    SignedFile file(server, "/signed/film.mkv", content, 300000);
    // Declared before the manager that uses it, so it is destroyed after it.
    DownloadStore store(folder.storePath());
    TestManager manager;
    QVERIFY(useStoreAndWait(manager, store, patience));
    Download *download = addAndWait(manager, file.link("first"));
    QVERIFY(download);
    // Without chunks missingBytes() would be 0 and the comparison of ranged bytes below would mean
    // nothing.
    QVERIFY(!download->chunks().isEmpty());
    pauseWithBytes(manager, download);

    // The link expires meanwhile: the resume is refused, the bytes stay.
    file.expire("first");
    manager.resumeDownload(download);
    QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::failed, patience);
    QCOMPARE(download->errorMessage().value_or(QString()), QStringLiteral("HTTP error 403"));
    // Besides the text for the user, the download carries a flag that its link was refused; a
    // successful change of address clears it.
    QVERIFY(download->linkRefused());
    QVERIFY(download->downloadedBytes() >= kSize / 3);

    qint64 missing = 0;
    const auto answer = changeAndWait(manager, download, file.link("second"), &missing);
    QVERIFY(answer);
    QVERIFY2(answer->first, qPrintable(answer->second));
    QCOMPARE(download->url(), file.link("second"));
    QVERIFY(!download->linkRefused());
    QVERIFY(waitUntilFinished(download, patience));
    QCOMPARE(download->status(), DownloadStatus::completed);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(content));
    // The new link was asked for the two samples and then only what was missing.
    const Asked asked = askedWith(server, "/signed/film.mkv", "second");
    // One sample at the start and one at the end of the longest run, as in the table of samples
    // above.
    QCOMPARE(asked.samples, 2);
    QCOMPARE(asked.wholeAnswers, 0);
    // An exact match: fewer bytes would leave a gap, more would mean fetching again what is on
    // disk.
    QCOMPARE(asked.rangedBytes, missing);
    // The store holds the new link.
    manager.flushStore();
    DownloadStore reader(folder.storePath());
    const auto kept = opened(reader);
    QVERIFY(kept && kept->ok);
    QCOMPARE(kept->downloads.size(), 1);
    QCOMPARE(kept->downloads.first().url, file.link("second"));
}

void TestNewLink::linkToAnotherFileChangesNothing_data()
{
    QTest::addColumn<qint64>("otherSize");
    QTest::addColumn<quint32>("otherSeed");
    QTest::addColumn<QString>("message");
    // The size is equal and no difference shows there, so the refusal has to come from comparing
    // the first sample with the bytes on disk.
    QTest::newRow("same size, other bytes") << kSize << quint32(99)
                                            << "The new link serves a different file: different bytes at its start";
    // 6291456 + 1000000 is 7291456, shown as 7.3 MB. The seed is the same as the original's, so
    // size is what sets the two apart.
    QTest::newRow("another size") << kSize + 1000000 << quint32(41)
                                  << "The new link serves a different file: size 7.3 MB instead of 6.3 MB";
}

void TestNewLink::linkToAnotherFileChangesNothing()
{
    QFETCH(qint64, otherSize);
    QFETCH(quint32, otherSeed);
    QFETCH(QString, message);
    TestHttpServer server;
    const QByteArray content = testBytes(kSize, 41);
    SignedFile file(server, "/signed/film.mkv", content, 300000);
    SignedFile other(server, "/signed/other.mkv", testBytes(otherSize, otherSeed), 0);
    TestManager manager;
    Download *download = addAndWait(manager, file.link("first"));
    QVERIFY(download);
    pauseWithBytes(manager, download);
    const QUrl before = download->url();

    const auto answer = changeAndWait(manager, download, other.link("x"));
    QVERIFY(answer);
    QVERIFY(!answer->first);
    QCOMPARE(answer->second, message);
    QCOMPARE(download->url(), before);
    QCOMPARE(download->status(), DownloadStatus::paused);
    // The other link was asked for the samples at most, never for the file.
    QCOMPARE(askedWith(server, "/signed/other.mkv", "x").rangedBytes, qint64(0));
    // It still goes on from its bytes with its own link.
    manager.resumeDownload(download);
    // The hash proves that the refused link left none of its bytes in the partial file.
    QVERIFY(waitUntilFinished(download, patience));
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(content));
}

void TestNewLink::browserHandOverContinuesTheStoppedDownload()
{
    TestHttpServer server;
    const QByteArray content = testBytes(kSize, 41);
    SignedFile file(server, "/signed/film.mkv", content, 300000);
    TestManager manager;
    Download *download = addAndWait(manager, file.link("first"));
    QVERIFY(download);
    pauseWithBytes(manager, download);
    file.expire("first");

    // Created only after the pause, so it records just what the hand-over causes.
    EventRecorder events(manager);
    Download *handed = nullptr;
    qint64 missing = -1;
    // The callback gets the record that will carry the download. Here that has to be the stopped
    // one itself, which the pointer comparison below checks.
    manager.addDownload(file.link("fresh"), "session=1", {{"Referer", "http://127.0.0.1/page"}}, [&](Download *record) {
        handed = record;
        missing = missingBytes(*download);
    });
    QTRY_VERIFY_WITH_TIMEOUT(handed, patience);
    QCOMPARE(handed, download);
    QCOMPARE(download->sourcePage(), QUrl("http://127.0.0.1/page"));
    // Waited for, because a hand-over can be listed as a second download while it is being probed,
    // as the last test shows.
    QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), 1, patience);
    QCOMPARE(events.count(EngineEvent::continuingWithNewLink,
                          [&](const EngineEvent &e) { return e.download == download->id() && e.name == "film.mkv"; }),
             1);
    QVERIFY(waitUntilFinished(download, patience));
    QCOMPARE(download->status(), DownloadStatus::completed);
    // Neither a second copy under another name nor a partial file may remain.
    QCOMPARE(filesIn(downloadsDir()), QStringList{"film.mkv"});
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(content));
    QCOMPARE(askedWith(server, "/signed/film.mkv", "fresh").rangedBytes, missing);
    // The new link's cookie goes with its requests.
    bool cookieSent = false;
    for (const RecordedRequest &request : server.requestsFor("/signed/film.mkv"))
        cookieSent |= request.target.contains("token=fresh") && request.method == "GET" && request.header("Cookie") == "session=1";
    QVERIFY(cookieSent);
}

// A second download named like a stopped one goes before its probe has answered: the stopped
// one's partial file, of the same name until the probe names the new one, stays.
void TestNewLink::handOverCancelledBeforeItsProbeLeavesTheOtherFile()
{
    TestHttpServer server;
    const QByteArray content = testBytes(kSize, 41);
    SignedFile file(server, "/signed/film.mkv", content, 300000);
    TestRoute held;
    held.body = content;
    // Ten minutes, ten times the longest wait, so the probe gets no answer while the test runs.
    held.headerDelayMs = 600000;
    server.setRoute("/held/film.mkv", held);
    TestManager manager;
    Download *download = addAndWait(manager, file.link("first"));
    QVERIFY(download);
    pauseWithBytes(manager, download);
    // Noted before the second download exists, so it is surely the path of the stopped one.
    const QString partial = manager.job(download->id())->partialPath();
    QVERIFY(QFileInfo::exists(partial));

    manager.addDownload(server.url("/held/film.mkv"), {}, {});
    QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), 2, patience);
    Download *second = manager.downloads().last();
    // Still queued, so the cancel below hits it before the probe has given it a name of its own.
    QCOMPARE(second->status(), DownloadStatus::queued);
    manager.cancelDownload(second);
    // Compared without a wait: cancelling has to take the record off the list at once.
    QCOMPARE(manager.downloads().size(), 1);
    QVERIFY(QFileInfo::exists(partial));
    // That the partial file exists is not enough; resuming and comparing the hash shows that its
    // bytes are intact too.
    manager.resumeDownload(download);
    QVERIFY(waitUntilFinished(download, patience));
    QCOMPARE(download->status(), DownloadStatus::completed);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(content));
}

QTEST_MAIN(TestNewLink)
#include "tst_new_link.moc"
