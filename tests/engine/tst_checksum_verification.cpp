// A finished file checked against the sum it must have before it takes its name, over the real
// loopback server: a sum the user gave, or the one the server states (Repr-Digest, Digest); a
// match completes it ("SHA-256 verified"), a mismatch fails it with no file under the final name
// and its Retry starts over from zero; a download kept in the list with every byte in but not
// yet verified is verified when the list is opened again.
#include "EngineFixture.h"
#include "EventRecorder.h"
#include "model/Checksum.h"
#include "store/DownloadStore.h"

#include <QCryptographicHash>

// Runs the download manager against a loopback server and compares the finished state of each
// download with a digest worked out in the test. A case builds a route from seeded bytes, adds the
// download with or without a sum, waits in the event loop until it finishes, then checks status,
// recorded events and the contents of the downloads folder. The restart case goes the other way
// round: it writes the partial file and the stored record by hand and lets a manager pick them up.
// The cases share one folder for store and downloads, so it has to be reset before each of them.
Q_DECLARE_METATYPE(ChecksumAlgorithm)

namespace {
// Milliseconds, the upper bound of each wait. A wait ends as soon as its condition holds, so a
// large value costs time only when a case fails.
constexpr int patience = 60000;
constexpr qint64 kSmall = 1500000;          // one connection
constexpr qint64 kLarge = 3 * 1024 * 1024;  // four chunks
// At this size the matching-sum case also demands intermediate values of the progress, which the
// smaller sizes are not held to.
constexpr qint64 kProgressShown = 80 * 1024 * 1024;  // read in several steps of progress

// The sum of `bytes`, computed apart from the engine's own digests.
Checksum sumOf(const QByteArray &bytes, ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256)
{
    // Hashes the whole array in one call, so a mistake in the way the engine feeds its digest
    // piece by piece cannot show up on both sides of a comparison.
    return {algorithm, QCryptographicHash::hash(bytes, qtHashAlgorithm(algorithm))};
}

// The bytes depend on size and seed: a test may call testBytes with the same pair to get the body
// again, and two seeds at one size give files that only their content tells apart. Each route
// carries the same ETag unless the test changes it.
TestRoute fileRoute(qint64 size, quint32 seed)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.etag = "\"v1\"";
    return route;
}

// Turns the manager's callback into a return value by waiting for it. Returns null both when the
// callback does not come in time and when it delivers a null download, so callers check the
// pointer before using it.
Download *addWithChecksum(DownloadManager &manager, const QUrl &url, const std::optional<Checksum> &checksum)
{
    Download *added = nullptr;
    // Kept apart from the pointer so that a callback delivering null ends the wait at once instead
    // of running it to its limit.
    bool done = false;
    manager.addDownload(
        url, {}, {},
        [&](Download *download) {
            added = download;
            done = true;
        },
        {}, checksum);
    // qWaitFor keeps processing events while it waits, so a callback delivered through the event
    // loop can arrive.
    if (!QTest::qWaitFor([&] { return done; }, patience))
        return nullptr;
    return added;
}

// The full text, compared exactly. The algorithm's name is taken from the expected sum, and the
// found sum appears only as hex, so both must be of the same algorithm for the message to make
// sense.
QString mismatchMessage(const Checksum &expected, const Checksum &found)
{
    return QStringLiteral("Checksum mismatch (%1): expected %2, got %3").arg(expected.algorithmName(), expected.hex(), found.hex());
}

// What the record showed while its file was read: the status at every change of the part read,
// and whether it was ever completed before its file was verified and in place.
struct VerifyWatch {
    // One entry for each change. A full check reads as 0.0, rising values, 1.0 and then -1.0 once
    // the reading is over.
    QList<double> parts;
    // Runs parallel to the parts: entry i is the status at the moment part i was recorded.
    QList<DownloadStatus> statuses;
    // Only ever set, never cleared, so one early completion is still visible after the download
    // has finished.
    bool completedTooEarly = false;

    // The download is also the context object of both connections, so they end with it. The watch
    // itself is captured by pointer and must stay where it is while signals can arrive.
    void watch(Download *download)
    {
        QObject::connect(download, &Download::verifyProgressChanged, download, [this, download] {
            parts.append(download->verifyProgress());
            statuses.append(download->status());
        });
        // Looks at the moment the status changes, not afterwards: by the end of the test the file
        // would be in place even if the status had run ahead of it.
        QObject::connect(download, &Download::statusChanged, download, [this, download] {
            if (download->status() == DownloadStatus::completed &&
                (download->verifying() || !QFileInfo::exists(download->destinationPath())))
                completedTooEarly = true;
        });
    }
};

// Every byte of every range a retry asked for starts from the start of the file's plan.
bool askedFromZero(const QList<RecordedRequest> &requests)
{
    // One GET that begins at byte 0 is enough for true. A retry in several chunks also sends
    // ranges that begin further in, and those are passed over. With no GET in the list the answer
    // is false.
    for (const RecordedRequest &request : requests) {
        // A HEAD fetches no body, so its missing Range header must not count as a request for the
        // whole file.
        if (request.method != "GET")
            continue;
        const QByteArray range = request.header("Range");
        // A GET without a Range asks for the whole file, which is a start from zero as well.
        if (range.isEmpty() || range.startsWith("bytes=0-"))
            return true;
    }
    return false;
}
}  // namespace

class ChecksumVerificationTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and again before each data row, which is what
    // lets the tests compare the folder's full list of files. A failed reset skips the row.
    void init() { QVERIFY(m_folder.reset()); }

    // Crosses one connection and several chunks with the algorithms, since chunks may arrive out
    // of order while the sum is of the file in order.
    void aMatchingSumCompletesTheDownload_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<ChecksumAlgorithm>("algorithm");
        QTest::newRow("one connection, SHA-256") << kSmall << ChecksumAlgorithm::sha256;
        QTest::newRow("four chunks, SHA-256") << kLarge << ChecksumAlgorithm::sha256;
        QTest::newRow("four chunks, MD5") << kLarge << ChecksumAlgorithm::md5;
        QTest::newRow("one connection, SHA-1") << kSmall << ChecksumAlgorithm::sha1;
        QTest::newRow("four chunks, SHA-512") << kLarge << ChecksumAlgorithm::sha512;
        QTest::newRow("large: the part read moves on the way") << kProgressShown << ChecksumAlgorithm::sha256;
    }
    // Checks the result, then the order of events, then the progress seen by the watch. The sum is
    // given by the user here; the route states none.
    void aMatchingSumCompletesTheDownload()
    {
        QFETCH(qint64, size);
        QFETCH(ChecksumAlgorithm, algorithm);
        TestHttpServer server;
        const TestRoute route = fileRoute(size, 11);
        server.setRoute("/match.bin", route);
        TestManager manager;
        // Attached before the download is added, so the record holds its events from the beginning
        // and the counts below are complete.
        EventRecorder events(manager);
        const Checksum expected = sumOf(route.body, algorithm);
        Download *download = addWithChecksum(manager, server.url("/match.bin"), expected);
        QVERIFY(download);
        QCOMPARE(download->expectedChecksum(), expected.text());
        VerifyWatch watch;
        // Connected before the next wait lets the event loop run, so the progress signalled during
        // that wait is recorded.
        watch.watch(download);
        QVERIFY(waitUntilFinished(download, patience));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(download->verifiedChecksum(), expected.algorithmName());
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // An exact list, so a partial file left beside the finished one fails the case too.
        QCOMPARE(filesIn(downloadsDir()), QStringList{"match.bin"});
        // Verified once, before it was completed.
        const auto verified = [&](const EngineEvent &event) {
            return event.name == "match.bin" && event.other == expected.algorithmName() && event.download == download->id();
        };
        QCOMPARE(events.count(EngineEvent::verifying, verified), 1);
        QCOMPARE(events.count(EngineEvent::checksumVerified, verified), 1);
        // Completion may be announced only after the sum was found right; a listener may open the
        // file as soon as it hears of it.
        QVERIFY(events.indexOf(EngineEvent::checksumVerified) < events.indexOf(EngineEvent::completed));
        QVERIFY(!events.has(EngineEvent::checksumMismatch));
        // Read from start to end while the download was not complete yet.
        QVERIFY(!watch.completedTooEarly);
        // The least possible record is 0.0, 1.0, -1.0. This check also guards the index two places
        // from the end used below.
        QVERIFY(watch.parts.size() >= 3);
        QCOMPARE(watch.parts.first(), 0.0);
        // The last entry is the reset to -1.0, so the full part is the one before it.
        QCOMPARE(watch.parts.at(watch.parts.size() - 2), 1.0);
        QCOMPARE(watch.parts.last(), -1.0);
        // Includes the entry of the final reset: even then the status has not moved on to
        // completed.
        for (const DownloadStatus status : watch.statuses)
            QCOMPARE(status, DownloadStatus::downloading);
        // Strictly rising, without the closing -1.0. For 0.0, 0.5, 1.0, -1.0 the loop compares
        // entries 1 and 2 with the ones before them and stops ahead of entry 3.
        for (qsizetype i = 1; i + 1 < watch.parts.size(); ++i)
            QVERIFY(watch.parts[i] > watch.parts[i - 1]);
        // Five entries mean at least two values between 0.0 and 1.0, so a check that jumps from
        // start to end does not pass for the large file.
        if (size >= kProgressShown)
            QVERIFY2(watch.parts.size() >= 5 && watch.parts[1] > 0.0 && watch.parts[1] < 1.0,
                     qPrintable(QString::number(watch.parts.size())));
    }

    void aMismatchFailsAndRetryStartsOver_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one connection") << kSmall;
        QTest::newRow("four chunks") << kLarge;
    }
    // Two files of one length and one ETag, different only in content: neither size nor validator
    // can reveal the wrong one, only the sum. The first half expects the failure, the second
    // replaces the route and retries the same download object.
    void aMismatchFailsAndRetryStartsOver()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        const TestRoute wrong = fileRoute(size, 21);
        const TestRoute right = fileRoute(size, 22);
        server.setRoute("/image.iso", wrong);
        TestManager manager;
        EventRecorder events(manager);
        // Taken from the right file while the server still sends the wrong one.
        const Checksum expected = sumOf(right.body);
        Download *download = addWithChecksum(manager, server.url("/image.iso"), expected);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, patience));
        QCOMPARE(download->status(), DownloadStatus::failed);
        // The found sum is the one of the wrong body, which shows that the bytes received were
        // hashed in full and in order.
        QCOMPARE(download->errorMessageText(), mismatchMessage(expected, sumOf(wrong.body)));
        QCOMPARE(events.count(EngineEvent::checksumMismatch,
                              [&](const EngineEvent &event) {
                                  return event.message == mismatchMessage(expected, sumOf(wrong.body)) &&
                                         event.name == "image.iso";
                              }),
                 1);
        QVERIFY(!events.has(EngineEvent::completed));
        QVERIFY(download->verifiedChecksum().isEmpty());
        // Neither under the final name nor kept beside it.
        QVERIFY(!QFileInfo::exists(download->destinationPath()));
        // Retried until it holds, because the partial file may disappear a little after the status
        // turns to failed.
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(downloadsDir()), QStringList(), patience);
        // With the count at zero nothing is left to resume from. The ETag will be the same on the
        // retry, so it could not warn that kept bytes belong to a different file.
        QCOMPARE(download->downloadedBytes(), qint64(0));

        // The server now has the right file: Retry fetches it all again and it is verified.
        server.setRoute("/image.iso", right);
        // Drops the requests of the failed attempt, which also began at zero and would satisfy the
        // check below by themselves.
        server.clearRequests();
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download, patience));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(download->verifiedChecksum(), QStringLiteral("SHA-256"));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(right.body));
        // The matching digest shows that the content is right; this shows that it was requested
        // again from its first byte.
        QVERIFY(askedFromZero(server.requestsFor("/image.iso")));
        QCOMPARE(filesIn(downloadsDir()), QStringList{"image.iso"});
    }

    // The sum the server states, when the user gave none; a user's sum wins; an encoded body's
    // stated sum is of the encoding and is not used.
    void theServersStatedSum_data()
    {
        // The columns fall into three groups: what the server sends, what the user gave, and what
        // is to come of it. An empty algorithm without a mismatch means the download completes
        // unchecked.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("value");  // %1: base64 SHA-256 of the body, %2: SHA-512, %3: SHA-256 of other bytes
        QTest::addColumn<QString>("userSum");  // "right", "wrong" or empty
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<int>("headStatus");  // 0: HEAD answered as GET is
        QTest::addColumn<QString>("verified");  // the algorithm verified; empty: none
        QTest::addColumn<bool>("mismatch");
        QTest::newRow("Repr-Digest sha-256") << kLarge << QByteArray("Repr-Digest") << "sha-256=:%1:" << "" << false << 0
                                             << "SHA-256" << false;
        QTest::newRow("Repr-Digest sha-512, one connection")
            << kSmall << QByteArray("Repr-Digest") << "sha-512=:%2:" << "" << false << 0 << "SHA-512" << false;
        // The SHA-256 here is of other bytes. Had it been picked, the download would fail, so
        // completing with SHA-512 proves the choice.
        QTest::newRow("Repr-Digest, both: the stronger") << kLarge << QByteArray("Repr-Digest")
                                                         << "sha-256=:%3:, sha-512=:%2:" << "" << false << 0 << "SHA-512" << false;
        // The unsupported entry stands first, so skipping it must not end the reading of the
        // header.
        QTest::newRow("Repr-Digest, an unknown one skipped") << kLarge << QByteArray("Repr-Digest")
                                                             << "md5=:AAAA:, sha-256=:%1:" << "" << false << 0 << "SHA-256" << false;
        QTest::newRow("Digest SHA-256") << kLarge << QByteArray("Digest") << "SHA-256=%1" << "" << false << 0 << "SHA-256" << false;
        QTest::newRow("Digest sha-512, one connection")
            << kSmall << QByteArray("Digest") << "sha-512=%2" << "" << false << 0 << "SHA-512" << false;
        QTest::newRow("stated sum wrong") << kLarge << QByteArray("Repr-Digest") << "sha-256=:%3:" << "" << false << 0 << ""
                                          << true;
        // The user's sum is MD5 and the stated one SHA-256, so the verified name shows which of
        // the two was used.
        QTest::newRow("the user's sum wins over a wrong stated one")
            << kLarge << QByteArray("Repr-Digest") << "sha-256=:%3:" << "right" << false << 0 << "MD5" << false;
        QTest::newRow("the user's wrong sum wins over a right stated one")
            << kLarge << QByteArray("Repr-Digest") << "sha-256=:%1:" << "wrong" << false << 0 << "" << true;
        // The stated sum is right for the bytes on the wire. Held against the decoded file it
        // would fail, so the row passes only when it is left aside.
        QTest::newRow("encoded body: its stated sum is not the file's")
            << kSmall << QByteArray("Repr-Digest") << "sha-256=:%1:" << "" << true << 0 << "" << false;
        // A value that cannot be read counts as no sum at all: the download completes instead of
        // failing.
        QTest::newRow("not base64") << kLarge << QByteArray("Repr-Digest") << "sha-256=:not*base64:" << "" << false << 0 << ""
                                    << false;
        // With HEAD answered 405 there is no header to take from it, so the sum has to come from
        // the answer to a GET.
        QTest::newRow("HEAD refused: the range answer's Repr-Digest")
            << kLarge << QByteArray("Repr-Digest") << "sha-256=:%1:" << "" << false << 405 << "SHA-256" << false;
        // Valid base64, but four characters hold three bytes and a SHA-256 has 32, so the value is
        // not taken.
        QTest::newRow("wrong length") << kLarge << QByteArray("Digest") << "SHA-256=AAAA" << "" << false << 0 << "" << false;
    }
    void theServersStatedSum()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, header);
        QFETCH(QString, value);
        QFETCH(QString, userSum);
        QFETCH(bool, gzip);
        QFETCH(int, headStatus);
        QFETCH(QString, verified);
        QFETCH(bool, mismatch);
        // Same size and seed as the route below, so this equals the route's body until that is
        // replaced by its gzip form.
        const QByteArray content = testBytes(size, 31);
        TestRoute route = fileRoute(size, 31);
        // Encoded, the stated sums are of what is sent.
        const QByteArray sent = gzip ? gzipBytes(content) : content;
        if (gzip) {
            route.body = sent;
            route.etag.clear();
            route.extraHeaders.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        }
        // Serves twice: as the source of a wrong stated sum and of the user's wrong one.
        const QByteArray other = testBytes(size, 32);
        // The replacements can follow one another because base64 has no percent sign, so an
        // inserted sum never contains the next placeholder.
        const QString stated =
            QString(value)
                .replace("%1", QString::fromLatin1(sumOf(sent).digest.toBase64()))
                .replace("%2", QString::fromLatin1(sumOf(sent, ChecksumAlgorithm::sha512).digest.toBase64()))
                .replace("%3", QString::fromLatin1(sumOf(other).digest.toBase64()));
        route.extraHeaders.append(qMakePair(header, stated.toLatin1()));
        route.headStatus = headStatus;
        TestHttpServer server;
        server.setRoute("/stated.bin", route);
        // Left empty when the user gave none. The user's sums are MD5 throughout, which no row has
        // the server state as a usable sum.
        std::optional<Checksum> given;
        if (userSum == "right")
            given = sumOf(content, ChecksumAlgorithm::md5);
        else if (userSum == "wrong")
            given = sumOf(other, ChecksumAlgorithm::md5);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addWithChecksum(manager, server.url("/stated.bin"), given);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, patience));
        // Holds for the mismatch rows as well: their expected name is empty, since a sum that
        // failed is not reported as verified.
        QCOMPARE(download->verifiedChecksum(), verified);
        // The server's sum is told when it is taken: never over the user's, never of an encoding.
        const bool taken = userSum.isEmpty() && (!verified.isEmpty() || mismatch);
        QCOMPARE(events.has(EngineEvent::checksumStated), taken);
        if (mismatch) {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QVERIFY2(download->errorMessageText().startsWith("Checksum mismatch ("), qPrintable(download->errorMessageText()));
            QVERIFY(!QFileInfo::exists(download->destinationPath()));
            QTRY_COMPARE_WITH_TIMEOUT(filesIn(downloadsDir()), QStringList(), patience);
            return;
        }
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(content));
        // Separates having no sum to check from holding one and completing without checking it.
        if (verified.isEmpty())
            QVERIFY(download->expectedChecksum().isEmpty());
    }

    // The file changed on the server while it was fetched: the download starts over on the new
    // version, and the sum stated for the old one is not held against it; a sum the user gave is.
    void aSumStatedForAnEarlierVersion_data()
    {
        QTest::addColumn<bool>("userGaveIt");
        QTest::newRow("stated by the server") << false;
        QTest::newRow("given by the user") << true;
    }
    // Both versions have the same size and each states its own correct sum. The second has a
    // different ETag, so the change can be noticed.
    void aSumStatedForAnEarlierVersion()
    {
        QFETCH(bool, userGaveIt);
        TestRoute before = fileRoute(kLarge, 51);
        before.extraHeaders.append(
            qMakePair(QByteArray("Repr-Digest"), "sha-256=:" + sumOf(before.body).digest.toBase64() + ":"));
        TestRoute after = fileRoute(kLarge, 52);
        after.etag = "\"v2\"";
        after.extraHeaders.append(
            qMakePair(QByteArray("Repr-Digest"), "sha-256=:" + sumOf(after.body).digest.toBase64() + ":"));
        TestHttpServer server;
        server.setRoute("/moving.iso", changingFile(before, after, 1));
        TestManager manager;
        EventRecorder events(manager);
        // The user's sum is of the first version while the server ends on the second, so that case
        // has to fail.
        const std::optional<Checksum> given = userGaveIt ? std::optional<Checksum>(sumOf(before.body)) : std::nullopt;
        Download *download = addWithChecksum(manager, server.url("/moving.iso"), given);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, patience));
        if (userGaveIt) {
            QCOMPARE(download->status(), DownloadStatus::failed);
            // The found sum is of the whole second version, so no bytes of the first one were left
            // in the file.
            QCOMPARE(download->errorMessageText(), mismatchMessage(sumOf(before.body), sumOf(after.body)));
            QVERIFY(!QFileInfo::exists(download->destinationPath()));
            return;
        }
        QCOMPARE(download->status(), DownloadStatus::completed);
        // The second version states a sum too, yet nothing is reported as verified after the
        // change, and no check is even begun.
        QVERIFY(download->verifiedChecksum().isEmpty());
        QCOMPARE(events.countNamed(EngineEvent::checksumOfAnotherVersion, "moving.iso"), 1);
        QVERIFY(!events.has(EngineEvent::verifying));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(after.body));
    }

    // Every byte was in and synced when the app went away, before the file was checked: the list
    // opened again checks it (without asking the server) before it takes its name.
    void aRestartBeforeVerificationVerifies_data()
    {
        QTest::addColumn<bool>("matches");
        QTest::newRow("the right file") << true;
        QTest::newRow("another file") << false;
    }
    // Goes through three openings of one store: the hand-made record is written, a manager
    // verifies it, and the result is read back, for the right file by another manager as well.
    void aRestartBeforeVerificationVerifies()
    {
        QFETCH(bool, matches);
        TestHttpServer server;
        const TestRoute route = fileRoute(kLarge, 41);
        server.setRoute("/kept.iso", route);
        // The wrong bytes have the full length, so the size gives nothing away.
        const QByteArray onDisk = matches ? route.body : testBytes(kLarge, 42);
        const QString destination = QDir(downloadsDir()).filePath("kept.iso");
        // Has to be the exact name the engine gives its partial file, since that is where it looks
        // for the bytes already in.
        const QString partial = QDir(downloadsDir()).filePath(".kept.iso.kestrify-part");
        {
            // The inner scope closes the file, and with that writes out its buffer, before a
            // manager reads it.
            QFile file(partial);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(onDisk), kLarge);
        }
        const Checksum expected = sumOf(route.body);
        StoredDownload kept;
        kept.id = QUuid::createUuid();
        kept.url = server.url("/kept.iso");
        kept.filename = "kept.iso";
        kept.destination = destination;
        kept.size = kLarge;
        // Still downloading although each chunk is full, which is the state between the last byte
        // and the check.
        kept.status = DownloadStatus::downloading;
        kept.validator = "\"v1\"";
        kept.addedAt = QDateTime::currentDateTime();
        kept.expectedChecksum = expected.text();
        const qint64 half = kLarge / 2;
        // Index, first byte, last byte, bytes in. With 3145728 bytes the half is 1572864, so the
        // chunks are 0 to 1572863 and 1572864 to 3145727, both full.
        kept.chunks = {StoredChunk{0, 0, half - 1, half}, StoredChunk{1, half, kLarge - 1, kLarge - half}};
        {
            // A store of its own, gone at the end of the scope, so the one opened next reads what
            // was really written.
            DownloadStore store(m_folder.storePath());
            bool opened = false;
            QObject context;
            store.open(&context, [&](const StoreOpening &) { opened = true; });
            // Opening answers through a callback; the record is saved only after it has come.
            QVERIFY(QTest::qWaitFor([&] { return opened; }, patience));
            store.save(kept);
            // Makes sure the saved record is written before this store goes away.
            store.flush();
        }

        // Declared ahead of the manager that uses it, so it is destroyed after it.
        DownloadStore store(m_folder.storePath());
        TestManager manager;
        QVERIFY(useStoreAndWait(manager, store, patience));
        QCOMPARE(manager.downloads().size(), 1);
        Download *download = manager.downloads().first();
        QCOMPARE(download->expectedChecksum(), expected.text());
        QVERIFY(waitUntilFinished(download, patience));
        // No request of any kind, HEAD included: the bytes on disk and the stored sum are enough.
        QVERIFY(server.requestsFor("/kept.iso").isEmpty());
        if (matches) {
            QCOMPARE(download->status(), DownloadStatus::completed);
            QCOMPARE(download->verifiedChecksum(), QStringLiteral("SHA-256"));
            QCOMPARE(sha256OfFile(destination), sha256OfBytes(route.body));
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessageText(), mismatchMessage(expected, sumOf(onDisk)));
            QVERIFY(!QFileInfo::exists(destination));
            // The removal may follow the failed status, so it is waited for.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(partial), patience);
        }
        // First write what is pending, then let go of the store, so that the next one to open the
        // folder sees the final state.
        manager.flushStore();
        manager.releaseStore();
        // The list keeps the sum, and a failed check keeps no bytes.
        {
            DownloadStore again(m_folder.storePath());
            std::optional<StoreOpening> after;
            QObject context;
            again.open(&context, [&](const StoreOpening &opening) { after = opening; });
            QVERIFY(QTest::qWaitFor([&] { return after.has_value(); }, patience));
            QCOMPARE(after->downloads.size(), 1);
            QCOMPARE(after->downloads.first().expectedChecksum, expected.text());
            QCOMPARE(after->downloads.first().status, matches ? DownloadStatus::completed : DownloadStatus::failed);
            if (!matches) {
                // With no durable bytes in the record, a retry after a restart also begins at
                // zero.
                QCOMPARE(after->downloads.first().durableBytes(), qint64(0));
                return;
            }
        }
        // Completed under its name, it was verified: the list opened once more says so.
        DownloadStore third(m_folder.storePath());
        // A new manager with no memory of the check, so the algorithm's name can only come from
        // what the list kept.
        TestManager later;
        QVERIFY(useStoreAndWait(later, third, patience));
        QCOMPARE(later.downloads().size(), 1);
        QCOMPARE(later.downloads().first()->status(), DownloadStatus::completed);
        QCOMPARE(later.downloads().first()->verifiedChecksum(), QStringLiteral("SHA-256"));
    }

private:
    // Holds the store path that the successive stores of the restart test open in turn.
    StoreFolder m_folder;
};

QTEST_MAIN(ChecksumVerificationTest)
#include "tst_checksum_verification.moc"
