// kestrify-get as a user runs it: exit codes, messages, Ctrl-C, nothing left behind, and what a
// terminal shows of it.
#include "TerminalReplay.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "cli/RateArgument.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <csignal>

namespace {
// Path of the kestrify-get executable under test. main takes it off the command line before the
// tests run; run() and the terminal runs both start it.
QString program;

// Must name the directory under the same cache-home that childEnvironment gives the child. If the
// two drift apart, the checks on temporaryFiles() look at a directory nobody writes to and pass
// whatever the child leaves.
QString cacheTemporaryDirectory()
{
    return TestEnvironment::setUp().root() + "/cache-home/Kestrify/Kestrify/tmp";
}

// QDir lists a directory that doesn't exist as empty, so a run that never made the cache directory
// also counts as having left nothing. Hidden files are listed too, or a dotfile would go
// unnoticed.
QStringList temporaryFiles() { return QDir(cacheTemporaryDirectory()).entryList(QDir::Files | QDir::Hidden); }

// What one finished process left behind. An exitCode of -1 means it didn't end by itself, for
// instance because a signal killed it, so it can't be mistaken for the 0, 1 or 2 the tests expect.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The test's own environment with just the cache home changed, so PATH, library paths and whatever
// else the child needs to start still reach it.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", TestEnvironment::setUp().root() + "/cache-home");
    return environment;
}

// Short form for tests that only look at the result. A test that must act while the child draws,
// such as interruptingOnATerminalSaysSo, calls the longer form with a callback instead.
TerminalRun runOnTerminal(const QStringList &arguments)
{
    return runOnTerminal(program, arguments, childEnvironment());
}

// A log line starts with its marker, a pictograph; the CLI's own lines never hold one.
bool hasPictograph(const QString &line)
{
    // Looks at UTF-16 units, not whole characters. "⚡" is one unit, 0x26A1; "🚀" is the pair 0xD83D
    // 0xDE80, and both halves lie above the limit. Typographic punctuation such as "…" (0x2026)
    // would count as well, so the CLI's own lines must do without it.
    for (QChar c : line)
        if (c.unicode() >= 0x2000)
            return true;
    return false;
}

// Drops rows of blanks only, which a terminal screen is padded with. The rows that stay keep their
// spaces, so tests can still match their exact start and end.
QStringList nonEmpty(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines)
        if (!line.trimmed().isEmpty())
            result.append(line);
    return result;
}

// A route whose answers are held to a byte rate, so that a download lasts long enough to be drawn
// or interrupted. The seed fixes the content; different seeds keep two files apart when their
// hashes are compared.
TestRoute throttled(qint64 size, quint32 seed, qint64 bytesPerSecond)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.bytesPerSecond = bytesPerSecond;
    return route;
}

// What kestrify-get --events wrote: one JSON object a line.
QList<QJsonObject> eventsIn(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> events;
    // A file that can't be opened gives no events, the same as a malformed one, so callers that
    // expect a count or a non-empty list fail instead of passing on nothing.
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The newline after the last object leaves an empty piece at the end of the split, which
        // isn't an error.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};  // not one object a line
        // Objects are collected in file order, which the order checks on times and kinds depend
        // on.
        events.append(document.object());
    }
    return events;
}

// An empty name leaves the name out of the comparison: countEvents(events, "chunkStarted") counts
// that kind for whatever file it is about.
qsizetype countEvents(const QList<QJsonObject> &events, const QString &kind, const QString &name = {})
{
    return std::count_if(events.begin(), events.end(), [&](const QJsonObject &event) {
        return event.value("kind").toString() == kind && (name.isEmpty() || event.value("name").toString() == name);
    });
}

// Sends `signalNumber` once `reached` holds (or after a minute), only while the process still
// runs: a process that ended has no id left, and a signal to id 0 would reach the test itself.
void signalOnce(QProcess &process, const std::function<bool()> &reached, int signalNumber)
{
    // qWaitFor runs the event loop between its checks, so QProcess can notice that the child has
    // ended and the state read below is current. The result is dropped because the signal goes out
    // either way; a caller that needs the condition to have held checks the value it captured.
    [[maybe_unused]] const bool far = QTest::qWaitFor(reached, 60000);
    if (process.state() == QProcess::Running && process.processId() > 0)
        ::kill(pid_t(process.processId()), signalNumber);
}

// Per answer: slow enough that a download in chunks (sixteen answers at once) is still running
// when a third of it is recorded, on a busy machine too.
constexpr qint64 kChunkAnswerRate = 50000;

// Starts the program with pipes for its output, lets whileRunning act on it, then waits for the
// end and collects both streams. With no terminal attached, the log lines go to stdout, which is
// where the tests look for them.
Run run(const QStringList &arguments, const std::function<void(QProcess &)> &whileRunning = {})
{
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.start(program, arguments);
    process.waitForStarted();
    // Called on this thread, so the wait for the end begins only when the callback returns. With
    // signalOnce that may take its full minute, which comes on top of the two minutes below.
    if (whileRunning)
        whileRunning(process);
    process.waitForFinished(120000);
    // QProcess's exit code means something only after a normal exit. A child ended by SIGKILL
    // reports a crash exit and gives -1 here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}
}  // namespace

// Each test sets up routes on a local server, runs the real program against it, and then compares
// exit code, output, the files in folder(), the requests the server recorded and, for stopped
// downloads, the program's own SQLite store. init() empties the folder but not the store, so tests
// that count records or kept bytes remove the store themselves first.
class KestrifyGetTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // test don't see each other's files.
    void init()
    {
        // Removes the whole folder, hidden partial files included. A leftover would break the
        // exact directory listings many tests compare, and could push a new download to a numbered
        // name.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
    }

    void downloadsEveryURLAndExitsZero()
    {
        TestHttpServer server;
        TestRoute small;
        small.body = testBytes(100000, 31);
        TestRoute large;
        large.body = testBytes(5 * 1024 * 1024, 32);
        server.setRoute("/small.bin", small);
        server.setRoute("/large.bin", large);
        // Eight connections are shared by both URLs in one run, which is why the larger file may
        // start with one fewer.
        const Run result = run({server.url("/small.bin").toString(), server.url("/large.bin").toString(), "--dir", folder(),
                                "--connections", "8"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.contains("✅ Download completed: small.bin"));
        // The host's eight connections: all of them, or seven while the small file still holds one.
        QVERIFY2(result.out.contains("⚡ Starting multi-threaded download with 8 connections") ||
                     result.out.contains("⚡ Starting multi-threaded download with 7 connections"),
                 qPrintable(result.out));
        QCOMPARE(sha256OfFile(folder() + "/small.bin"), sha256OfBytes(small.body));
        QCOMPARE(sha256OfFile(folder() + "/large.bin"), sha256OfBytes(large.body));
        QVERIFY(temporaryFiles().isEmpty());
    }

    // One URL that works and one that answers 404 in the same run: the failure decides the exit
    // code, yet the good file must still arrive whole.
    void aFailureExitsOneWithItsMessage()
    {
        TestHttpServer server;
        TestRoute good;
        good.body = testBytes(1000, 33);
        server.setRoute("/good", good);
        TestRoute missing;
        missing.status = 404;
        server.setRoute("/missing.zip", missing);
        const Run result = run({server.url("/good").toString(), server.url("/missing.zip").toString(), "--dir", folder()});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("HTTP error 404"), qPrintable(result.err));
        // The failed download is cleaned up, not cancelled.
        QVERIFY2(!result.out.contains("❌ Download cancelled"), qPrintable(result.out));
        QCOMPARE(sha256OfFile(folder() + "/good"), sha256OfBytes(good.body));
        QVERIFY(!QFileInfo::exists(folder() + "/missing.zip"));
        QVERIFY(temporaryFiles().isEmpty());
    }

    // The small size makes the download run on one connection, the 8 MiB rows split it into
    // chunks. "fresh" and "changed" vary only the second run.
    void interruptingKeepsWhatIsInAndTheSameCommandGoesOn_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("changed");  // the file is replaced on the server between the runs
        QTest::newRow("one connection, SIGINT") << qint64(1500000) << int(SIGINT) << false << false;
        QTest::newRow("chunks, SIGINT") << qint64(8 * 1024 * 1024) << int(SIGINT) << false << false;
        QTest::newRow("chunks, SIGTERM") << qint64(8 * 1024 * 1024) << int(SIGTERM) << false << false;
        QTest::newRow("chunks, then --fresh") << qint64(8 * 1024 * 1024) << int(SIGINT) << true << false;
        QTest::newRow("chunks, changed between the runs") << qint64(8 * 1024 * 1024) << int(SIGINT) << false << true;
    }
    void interruptingKeepsWhatIsInAndTheSameCommandGoesOn()
    {
        QFETCH(qint64, size);
        QFETCH(int, signalNumber);
        QFETCH(bool, fresh);
        QFETCH(bool, changed);
        // init() doesn't touch the store. Records from an earlier test would be added into
        // recordedBytes() and could trigger the signal before this download has anything kept.
        QFile::remove(keptStorePath());
        TestHttpServer server;
        TestRoute slow;
        slow.body = testBytes(size, 34);
        // The rate holds per answer. One connection at 150000 bytes/s brings a third of 1500000
        // bytes in about 3.3 s; sixteen answers at 50000 make 800000 bytes/s, so a third of 8 MiB
        // takes about 3.5 s. Either way several seconds remain in which to interrupt.
        slow.bytesPerSecond = size > 2 * 1024 * 1024 ? kChunkAnswerRate : 150000;
        // The tag lets the second run say which version its bytes came from, through If-Range; the
        // checks below compare against it.
        slow.etag = "\"v34\"";
        server.setRoute("/slow.bin", slow);
        const QStringList command{server.url("/slow.bin").toString(), "--dir", folder()};
        qint64 keptBytes = 0;
        const Run stopped = run(command, [&](QProcess &process) {
            // Stopped once a third is synced and recorded.
            signalOnce(process, [&] {
                // Captured by reference, so the value from the last poll is still there after the
                // run and shows whether the signal went out at the threshold or merely after the
                // minute.
                keptBytes = recordedBytes();
                return keptBytes >= size / 3;
            }, signalNumber);
        });
        QVERIFY2(keptBytes >= size / 3, qPrintable(stopped.err));
        QCOMPARE(stopped.exitCode, 1);
        QVERIFY2(stopped.err.contains("run the same command again to continue"), qPrintable(stopped.err));
        QVERIFY2(!stopped.out.contains("❌ Download cancelled"), qPrintable(stopped.out));
        // The kept bytes lie in a hidden file beside the target, and the final name must not exist
        // until the download is complete.
        QVERIFY(QFileInfo::exists(folder() + "/.slow.bin.kestrify-part"));
        QVERIFY(!QFileInfo::exists(folder() + "/slow.bin"));
        // Read again because the program may sync more while it shuts down. The limit on what the
        // second run may ask for has to use this later figure, or it would be too loose.
        keptBytes = recordedBytes();  // what the exit added

        slow.bytesPerSecond = 0;
        // Saved before the route's tag is replaced, since the requests of the second run are
        // checked against both the old and the new one.
        const QByteArray keptVersion = slow.etag;
        if (changed) {
            // Other content and 4321 bytes more, so a file put together from both versions can't
            // match the expected hash, and neither can one cut at the old length.
            slow.body = testBytes(size + 4321, 35);
            slow.etag = "\"v35\"";
        }
        server.setRoute("/slow.bin", slow);
        // From here the server's list holds the second run alone; the first run's ranges would
        // otherwise count as bytes asked for again.
        server.clearRequests();
        const QString eventsPath = TestEnvironment::setUp().root() + "/again-events.jsonl";
        const Run again = run((fresh ? command + QStringList{"--fresh"} : command) + QStringList{"--events", eventsPath});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(sha256OfFile(folder() + "/slow.bin"), sha256OfBytes(slow.body));
        // Hidden files are listed as well, so a partial file still lying beside the finished one
        // fails this.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"slow.bin"});
        QCOMPARE(recordedDownloads(), 0);  // nothing is kept of a finished download
        QVERIFY(temporaryFiles().isEmpty());

        const QList<RecordedRequest> requests = server.requestsFor("/slow.bin");
        // Counted against the original size. The changed row returns before using it, because its
        // new file is longer.
        const qint64 asked = bytesAskedFor(requests, size);
        if (fresh) {
            QVERIFY2(!again.err.contains("continuing"), qPrintable(again.err));
            // With --fresh the kept bytes must not be used, so together the requests cover the
            // whole file again.
            QCOMPARE(asked, size);
            return;
        }
        QVERIFY2(again.err.contains("kestrify-get: continuing slow.bin from "), qPrintable(again.err));
        if (changed) {
            // Started over once, on all its connections: never one, never a mix of the two.
            const QList<QJsonObject> events = eventsIn(eventsPath);
            QCOMPARE(countEvents(events, "changedOnServer", "slow.bin"), 1);
            QCOMPARE(countEvents(events, "rangesIgnored"), 0);
            int newVersionRanges = 0;
            for (const RecordedRequest &request : requests) {
                // Requests sent before the change is noticed carry the old tag, those after it the
                // new one. One with neither could bring bytes of an unknown version.
                QVERIFY(request.header("If-Range") == keptVersion || request.header("If-Range") == slow.etag);
                // The comparison adds 1 or 0. At least four requests under the new tag show that
                // the restart was again split over several connections.
                newVersionRanges += request.header("If-Range") == slow.etag;
            }
            QVERIFY2(newVersionRanges >= 4, qPrintable(QString::number(newVersionRanges)));
            return;
        }
        for (const RecordedRequest &request : requests) {
            // A probe would show up here as a HEAD. The second run must go straight to the ranges
            // it lacks, each tied by If-Range to the version already on disk.
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.header("If-Range"), slow.etag);
        }
        // At most what was missing: with 3000000 of 8388608 bytes kept, no more than 5388608 may
        // be asked for. A single request without a Range would count as the whole file and fail
        // this.
        QVERIFY2(asked <= size - keptBytes, qPrintable(QString("%1 of %2, %3 kept").arg(asked).arg(size).arg(keptBytes)));
    }

    // A stopped download keeps its sum: the same command goes on and checks it; a run without
    // --checksum checks the kept one; another --checksum is the one checked.
    void aStoppedDownloadKeepsItsChecksum_data()
    {
        QTest::addColumn<QString>("secondSum");  // "same", "none" or "other"
        QTest::newRow("the same command") << "same";
        QTest::newRow("without --checksum") << "none";
        QTest::newRow("another --checksum") << "other";
    }
    void aStoppedDownloadKeepsItsChecksum()
    {
        QFETCH(QString, secondSum);
        QFile::remove(keptStorePath());
        // Split into chunks and stopped at a quarter, 1572864 bytes, so most of the file comes
        // with the second run and the sum has to cover bytes of both.
        const qint64 size = 6 * 1024 * 1024;
        TestHttpServer server;
        TestRoute slow;
        slow.body = testBytes(size, 36);
        slow.bytesPerSecond = kChunkAnswerRate;
        slow.etag = "\"v36\"";
        server.setRoute("/kept-sum.iso", slow);
        const QString right = "sha-256=" + QString::fromLatin1(sha256OfBytes(slow.body));
        // A well-formed sum of other content with the same length. It gets past the argument check
        // and can only fail once the whole file has been hashed.
        const QString other = "sha-256=" + QString::fromLatin1(sha256OfBytes(testBytes(size, 37)));
        const QStringList command{server.url("/kept-sum.iso").toString(), "--dir", folder()};
        const Run stopped = run(command + QStringList{"--checksum", right}, [&](QProcess &process) {
            signalOnce(process, [&] { return recordedBytes() >= size / 4; }, SIGINT);
        });
        QCOMPARE(stopped.exitCode, 1);
        QVERIFY(!QFileInfo::exists(folder() + "/kept-sum.iso"));

        slow.bytesPerSecond = 0;
        server.setRoute("/kept-sum.iso", slow);
        // For "none" the command stays without --checksum, yet the verified line is still expected
        // below: the sum must then come from what the first run kept.
        QStringList second = command;
        if (secondSum == "same")
            second += QStringList{"--checksum", right};
        else if (secondSum == "other")
            second += QStringList{"--checksum", other};
        const Run again = run(second);
        QVERIFY2(again.err.contains("kestrify-get: continuing kept-sum.iso from "), qPrintable(again.err));
        if (secondSum == "other") {
            QCOMPARE(again.exitCode, 1);
            // mid(8) cuts off the eight characters of "sha-256=", as the message shows the bare
            // sum.
            QVERIFY2(again.err.contains("Checksum mismatch (SHA-256): expected " + other.mid(8)), qPrintable(again.err));
            QVERIFY(!QFileInfo::exists(folder() + "/kept-sum.iso"));
        } else {
            QCOMPARE(again.exitCode, 0);
            QVERIFY2(again.out.contains("✅ SHA-256 verified: kept-sum.iso"), qPrintable(again.out));
            QCOMPARE(sha256OfFile(folder() + "/kept-sum.iso"), sha256OfBytes(slow.body));
        }
        // Holds after a mismatch too: a download that failed its sum is not kept for another try.
        QCOMPARE(recordedDownloads(), 0);
        QVERIFY(temporaryFiles().isEmpty());
    }

    // Stopped, then asked for under a fresh link of the same file (a signed link that expired):
    // the download goes on from its bytes with the new link; a link to another file of that name
    // starts a download of its own and leaves the stopped one as it is.
    void aStoppedDownloadGoesOnWithANewLink_data()
    {
        QTest::addColumn<bool>("sameFile");
        QTest::newRow("the same file") << true;
        QTest::newRow("another file of that name") << false;
    }
    void aStoppedDownloadGoesOnWithANewLink()
    {
        QFETCH(bool, sameFile);
        QFile::remove(keptStorePath());
        const qint64 size = 8 * 1024 * 1024;
        TestHttpServer server;
        TestRoute first;
        first.body = testBytes(size, 36);
        first.bytesPerSecond = kChunkAnswerRate;
        server.setRoute("/a/film.bin", first);
        qint64 keptBytes = 0;
        const Run stopped = run({server.url("/a/film.bin").toString(), "--dir", folder()}, [&](QProcess &process) {
            signalOnce(process, [&] {
                // Kept for the limit at the end of the test, which allows the second run only the
                // missing bytes plus the samples.
                keptBytes = recordedBytes();
                return keptBytes >= size / 3;
            }, SIGINT);
        });
        QCOMPARE(stopped.exitCode, 1);
        // The old link is gone; another serves the file (or another file of that name).
        TestRoute gone;
        // Both HEAD and GET are refused, as with a link that has expired. The checks on
        // /a/film.bin below make sure the program doesn't even try it.
        gone.status = 403;
        gone.headStatus = 403;
        server.setRoute("/a/film.bin", gone);
        TestRoute fresh;
        // The other file has the same name and the same length, so only its content can tell it
        // from the stopped one.
        fresh.body = sameFile ? first.body : testBytes(size, 37);
        server.setRoute("/b/film.bin", fresh);
        server.clearRequests();
        const Run again = run({server.url("/b/film.bin").toString(), "--dir", folder()});
        QCOMPARE(again.exitCode, 0);
        if (!sameFile) {
            QVERIFY2(!again.err.contains("with a new link"), qPrintable(again.err));
            // film.bin stays reserved for the stopped download, so the other file gets a numbered
            // name and the kept part is not written over.
            QCOMPARE(sha256OfFile(folder() + "/film (1).bin"), sha256OfBytes(fresh.body));
            QVERIFY(QFileInfo::exists(folder() + "/.film.bin.kestrify-part"));
            QCOMPARE(recordedDownloads(), 1);  // the stopped one, still kept
            QVERIFY(server.requestsFor("/a/film.bin").isEmpty());
            return;
        }
        QVERIFY2(again.err.contains("kestrify-get: continuing film.bin from ") && again.err.contains(" bytes with a new link"),
                 qPrintable(again.err));
        QCOMPARE(sha256OfFile(folder() + "/film.bin"), sha256OfBytes(first.body));
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"film.bin"});
        QCOMPARE(recordedDownloads(), 0);
        QVERIFY(server.requestsFor("/a/film.bin").isEmpty());
        // The new link was asked for the samples and what was missing, never the whole file again.
        QList<RecordedRequest> gets;
        // HEAD requests carry no Range, and bytesAskedFor would count each as a request for the
        // whole file, so only GETs are measured.
        for (const RecordedRequest &request : server.requestsFor("/b/film.bin"))
            if (request.method == "GET")
                gets.append(request);
        // The margin is two samples of 65536 bytes, 131072 in all: bytes already kept that may be
        // fetched again to compare the new link's file with them.
        QVERIFY(bytesAskedFor(gets, size) <= size - keptBytes + 2 * 65536);
    }

    // Killed while the server still holds the probe's HEAD: the download was recorded before it
    // was asked, and the same command goes on with it to the end.
    void killedWhileTheProbeWaitsTheSameCommandGoesOn()
    {
        QFile::remove(keptStorePath());
        TestHttpServer server;
        TestRoute held;
        held.body = testBytes(3 * 1024 * 1024, 35);
        // Shared, so that the semaphore lives as long as the handler that holds it. It starts at
        // zero, which keeps every HEAD waiting until the test releases it.
        auto release = std::make_shared<QSemaphore>();
        held.perRequest = [release](const RecordedRequest &request, TestRoute &) {
            // Takes the permit and gives it straight back, so the one release below opens the gate
            // for good: for the HEAD of the killed run and for that of the second. After two
            // minutes without a release the request goes on anyway and gives nothing back.
            if (request.method == "HEAD" && release->tryAcquire(1, 120000))
                release->release();
        };
        server.setRoute("/held.bin", held);
        const QStringList command{server.url("/held.bin").toString(), "--dir", folder()};
        bool recorded = false;
        const Run killed = run(command, [&](QProcess &process) {
            signalOnce(process, [&] {
                // Polls the store until the download is recorded as waiting for its probe. SIGKILL
                // leaves the program no chance to save anything, so what is read afterwards had to
                // be written before.
                recorded = keptValue("SELECT awaiting_probe FROM downloads").toInt() == 1;
                return recorded;
            }, SIGKILL);
        });
        QVERIFY2(recorded, qPrintable(killed.err));
        // The store holds the URL fully encoded, so the expected text must be put in the same
        // form.
        QCOMPARE(keptValue("SELECT url FROM downloads").toString(), server.url("/held.bin").toString(QUrl::FullyEncoded));
        QCOMPARE(keptValue("SELECT status FROM downloads").toString(), QStringLiteral("Queued"));
        // Only now may the probe be answered; the second run's HEAD would hang on the same gate
        // otherwise.
        release->release();
        const Run again = run(command);
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.err.contains("kestrify-get: continuing "), qPrintable(again.err));
        QCOMPARE(sha256OfFile(folder() + "/held.bin"), sha256OfBytes(held.body));
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"held.bin"});
        QCOMPARE(recordedDownloads(), 0);
    }

    // --checksum: a match ends the summary with the algorithm verified; a mismatch exits 1 with
    // the message and leaves no file under the final name and nothing behind.
    void checksumIsVerified_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("matches");
        QTest::newRow("four chunks, the file's sum") << qint64(5 * 1024 * 1024) << true;
        QTest::newRow("one connection, the file's sum") << qint64(300000) << true;
        QTest::newRow("four chunks, another sum") << qint64(5 * 1024 * 1024) << false;
    }
    void checksumIsVerified()
    {
        QFETCH(qint64, size);
        QFETCH(bool, matches);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 61);
        server.setRoute("/summed.iso", route);
        // For the mismatch, the sum of other bytes of equal length: valid in form, wrong for this
        // file.
        const QByteArray expected = matches ? sha256OfBytes(route.body) : sha256OfBytes(testBytes(size, 62));
        const Run result = run({server.url("/summed.iso").toString(), "--dir", folder(), "--checksum",
                                "sha-256=" + QString::fromLatin1(expected)});
        const QString file = folder() + "/summed.iso";
        if (matches) {
            QCOMPARE(result.exitCode, 0);
            QVERIFY2(result.out.contains("✅ SHA-256 verified: summed.iso"), qPrintable(result.out));
            QCOMPARE(sha256OfFile(file), sha256OfBytes(route.body));
        } else {
            QCOMPARE(result.exitCode, 1);
            // The message must name both sums, the expected one and the one worked out from the
            // bytes received.
            const QString message = "Checksum mismatch (SHA-256): expected " + QString::fromLatin1(expected) + ", got " +
                                    QString::fromLatin1(sha256OfBytes(route.body));
            QVERIFY2(result.err.contains("summed.iso failed: " + message), qPrintable(result.err));
            QVERIFY(!QFileInfo::exists(file));
        }
        // After a mismatch the folder must be empty, hidden files included, so the partial file
        // has to go as well as the final one.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), matches ? QStringList{"summed.iso"} : QStringList());
        QVERIFY(temporaryFiles().isEmpty());
    }

    void aTerminalShowsTheVerifiedSum()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(3 * 1024 * 1024, 63);
        server.setRoute("/shown.iso", route);
        const TerminalRun result = runOnTerminal({server.url("/shown.iso").toString(), "--dir", folder(), "--checksum",
                                                  "sha-256=" + QString::fromLatin1(sha256OfBytes(route.body))});
        QCOMPARE(result.exitCode, 0);
        // The summary is the last row with text once the screen has settled. Sizes are decimal: 3
        // MiB is 3145728 bytes, shown as 3.1 MB.
        const QStringList lines = nonEmpty(result.screen);
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith("shown.iso  3.1 MB in ") &&
                     lines.last().endsWith(", SHA-256 verified"),
                 qPrintable(lines.join('\n')));
    }

    // --events: every engine event as a JSON line, in the order of the log lines, on a steady clock.
    void theEventsFileHoldsEveryEventInOrder()
    {
        TestHttpServer server;
        TestRoute large;
        large.body = testBytes(5 * 1024 * 1024, 36);
        server.setRoute("/large.bin", large);
        const QString eventsPath = TestEnvironment::setUp().root() + "/events.jsonl";
        const Run result = run({server.url("/large.bin").toString(), "--dir", folder(), "--connections", "4", "--events", eventsPath});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(sha256OfFile(folder() + "/large.bin"), sha256OfBytes(large.body));
        const QList<QJsonObject> events = eventsIn(eventsPath);
        QVERIFY(!events.isEmpty());
        // One event for each log line printed.
        const QStringList printed = result.out.split('\n');
        // Both counts come from the same run. An event without a log line, or a log line without
        // its event, makes them differ.
        QCOMPARE(events.size(), std::count_if(printed.begin(), printed.end(), hasPictograph));
        double last = 0;
        QString id;
        for (const QJsonObject &event : events) {
            // Times may be equal but must not go back. They are compared from zero, so a negative
            // first time fails as well.
            QVERIFY(event.value("t").toDouble() >= last);
            last = event.value("t").toDouble();
            // Events that concern no download have no id and are passed over; those that have one
            // must agree on it.
            if (const QString of = event.value("download").toString(); !of.isEmpty()) {
                QVERIFY2(id.isEmpty() || of == id, qPrintable(of));  // one download, one id
                id = of;
            }
        }
        // Fails when no event carried an id, and also when the id isn't a well-formed UUID, since
        // fromString gives a null one for both.
        QVERIFY(!QUuid::fromString(id).isNull());
        QStringList kinds;
        for (const QJsonObject &event : events)
            kinds.append(event.value("kind").toString());
        const QStringList milestones{"downloadAsked", "metadataFetching", "fileProbed", "segmentedStarted", "allChunksComplete", "completed"};
        qsizetype at = -1;
        for (const QString &kind : milestones) {
            // The first position of each kind must lie beyond that of the one before. A missing
            // kind gives -1, which is never greater than "at", so absence fails here too.
            const qsizetype next = kinds.indexOf(kind);
            QVERIFY2(next > at, qPrintable(kind + ": " + kinds.join(' ')));
            at = next;
        }
        QCOMPARE(countEvents(events, "completed", "large.bin"), 1);
        QCOMPARE(events[kinds.indexOf("segmentedStarted")].value("count").toInt(), 4);
        QCOMPARE(events[kinds.indexOf("fileProbed")].value("bytes").toInteger(), large.body.size());
        // Every chunk that was started must also have finished; a count of starts above that of
        // completions would point to one given up or begun twice.
        QCOMPARE(countEvents(events, "chunkStarted"), countEvents(events, "chunkCompleted"));
    }

    void anEventsFileThatCannotBeWrittenStopsAtOnce()
    {
        // The folder in the path doesn't exist, so the file can't be created. Stdout must stay
        // empty: the program has to stop before it logs a download.
        const Run result = run({"http://127.0.0.1:1/x", "--events", TestEnvironment::setUp().root() + "/no-such-folder/events.jsonl"});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.startsWith("kestrify-get: cannot write "), qPrintable(result.err));
        QVERIFY(result.out.isEmpty());
    }

    // Each row is a command line that must be turned down before anything is downloaded, so no
    // server is started for them.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("not http") << QStringList{"ftp://127.0.0.1/x"};
        QTest::newRow("zero connections") << QStringList{"http://127.0.0.1/x", "--connections", "0"};
        QTest::newRow("unknown option") << QStringList{"http://127.0.0.1/x", "--fast"};
        QTest::newRow("unknown short option") << QStringList{"http://127.0.0.1/x", "-z"};
        QTest::newRow("quiet and verbose") << QStringList{"http://127.0.0.1/x", "-q", "--verbose"};
        QTest::newRow("no host") << QStringList{"http:///x"};
        QTest::newRow("control character") << QStringList{"http://127.0.0.1/a\tb"};
        QTest::newRow("rate not a number") << QStringList{"http://127.0.0.1/x", "--limit-rate", "fast"};
        QTest::newRow("negative rate") << QStringList{"http://127.0.0.1/x", "--limit-rate", "-5k"};
        QTest::newRow("checksum of no known length") << QStringList{"http://127.0.0.1/x", "--checksum", "sha-256=abc"};
        QTest::newRow("checksum without a value") << QStringList{"http://127.0.0.1/x", "--checksum"};
        QTest::newRow("events without a file") << QStringList{"http://127.0.0.1/x", "--events"};
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        const Run result = run(arguments);
        // Exit code 2 marks a command that can't be carried out as written, apart from 1 for a
        // download that failed or was stopped.
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.out.isEmpty());
    }

    void aTerminalShowsOneLinePerDownloadAndItsSummary()
    {
        TestHttpServer server;
        // Both downloads are slowed so that progress is really drawn before the summaries replace
        // it.
        const TestRoute big = throttled(4 * 1024 * 1024, 40, 1500000);
        const TestRoute small = throttled(300000, 41, 200000);
        server.setRoute("/big.bin", big);
        server.setRoute("/small.bin", small);
        const TerminalRun result = runOnTerminal({server.url("/big.bin").toString(), server.url("/small.bin").toString(),
                                                  "--dir", folder(), "--connections", "4"});
        // The raw output holds all that was ever drawn, including lines overwritten later, while
        // "screen" is what remains at the end. Searching the raw text catches a word that was
        // visible only for a moment.
        const QString text = withoutControlSequences(result.raw);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(sha256OfFile(folder() + "/big.bin"), sha256OfBytes(big.body));
        QCOMPARE(sha256OfFile(folder() + "/small.bin"), sha256OfBytes(small.body));
        // No log lines without --verbose; a finished download never reads as downloading.
        QVERIFY2(!hasPictograph(text), qPrintable(text));
        QVERIFY2(!text.contains("Downloading"), qPrintable(text));
        const QStringList screen = nonEmpty(result.screen);
        QCOMPARE(screen.size(), 2);
        // The two summaries may stand in either order, so both rows are tried. 4 MiB is 4194304
        // bytes, which reads as 4.2 MB.
        QVERIFY2(QRegularExpression("^big\\.bin  4\\.2 MB in \\d+:\\d\\d \\(.*/s\\)$").match(screen[0]).hasMatch() ||
                     QRegularExpression("^big\\.bin  4\\.2 MB in \\d+:\\d\\d \\(.*/s\\)$").match(screen[1]).hasMatch(),
                 qPrintable(screen.join('\n')));
        QVERIFY2(screen.filter(QRegularExpression("^small\\.bin  300 KB in ")).size() == 1, qPrintable(screen.join('\n')));
    }

    void verboseLogLinesStayWholeAboveTheProgress()
    {
        TestHttpServer server;
        const TestRoute big = throttled(6 * 1024 * 1024, 42, 1000000);
        server.setRoute("/big.bin", big);
        const TerminalRun result = runOnTerminal({server.url("/big.bin").toString(), "--dir", folder(),
                                                  "--connections", "6", "--verbose"});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(sha256OfFile(folder() + "/big.bin"), sha256OfBytes(big.body));
        const QStringList screen = nonEmpty(result.screen);
        const QString shown = screen.join('\n');
        QVERIFY2(screen.contains("⚡ Starting multi-threaded download with 6 connections"), qPrintable(shown));
        QVERIFY2(screen.contains("✅ Download completed: big.bin"), qPrintable(shown));
        // Every row is a whole log line or a progress line, never pieces of both.
        for (const QString &row : screen) {
            // "/s" and the name followed by two spaces belong to progress lines. A log line
            // containing either was written over a row that hadn't been cleared; "Download
            // completed: big.bin" passes because no spaces follow the name.
            if (hasPictograph(row))
                QVERIFY2(!row.contains("/s") && !row.contains("big.bin  "), qPrintable(shown));
            else
                QVERIFY2(row.startsWith("big.bin  "), qPrintable(shown));
        }
        // 6 MiB is 6291456 bytes, shown as 6.3 MB. The summary must come last, below the log
        // lines.
        QVERIFY2(screen.last().startsWith("big.bin  6.3 MB in "), qPrintable(shown));
        QVERIFY(!withoutControlSequences(result.raw).contains("Downloading"));
    }

    // No length, or only the length of an encoded body (curl writes it decoded): bytes alone.
    void anUnknownLengthShowsNoPercentOrTimeLeft_data()
    {
        QTest::addColumn<TestRoute>("route");
        QTest::addColumn<QByteArray>("content");
        TestRoute stream = throttled(600000, 43, 150000);
        // 600000 bytes at 150000 a second last about four seconds, enough for progress to be drawn
        // while the length is unknown.
        stream.sendContentLength = false;
        QTest::newRow("no length") << stream << stream.body;
        QByteArray text;
        for (int line = 0; text.size() < 600000; ++line)
            text += "entry " + QByteArray::number(line) + " of a text that compresses\n";
        // The loop may run past the mark by part of a line; cutting back to exactly 600000 lets
        // both rows expect the same "600 KB".
        text.truncate(600000);
        TestRoute encoded;
        encoded.body = gzipBytes(text);
        encoded.extraHeaders = {{"Content-Encoding", "gzip"}};
        // A third of the encoded size per second, so the answer takes about three seconds however
        // well the text compresses. The floor of 1000 keeps the rate from getting too small.
        encoded.bytesPerSecond = std::max<qint64>(1000, encoded.body.size() / 3);
        QTest::newRow("gzip-encoded, with the encoded length") << encoded << text;
    }
    void anUnknownLengthShowsNoPercentOrTimeLeft()
    {
        QFETCH(TestRoute, route);
        QFETCH(QByteArray, content);
        TestHttpServer server;
        server.setRoute("/stream.bin", route);
        const TerminalRun result = runOnTerminal({server.url("/stream.bin").toString(), "--dir", folder()});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(sha256OfFile(folder() + "/stream.bin"), sha256OfBytes(content));
        const QString text = withoutControlSequences(result.raw);
        // A percentage, a time left or a "done / total" pair would each need a total the program
        // doesn't know. For the gzip row, the Content-Length counts encoded bytes and can't serve
        // as one.
        QVERIFY2(!text.contains('%') && !text.contains(" left") && !text.contains("104.9 MB") && !text.contains(" / "),
                 qPrintable(text));
        // The last row is the only one with text, so no earlier progress line was left standing
        // above the summary.
        QCOMPARE(nonEmpty(result.screen), QStringList{result.screen.last()});
        // Counts the decoded bytes written to disk, not the fewer that came over the wire in the
        // gzip row.
        QVERIFY2(result.screen.last().startsWith("stream.bin  600 KB in "), qPrintable(text));
    }

    void interruptingOnATerminalSaysSo()
    {
        TestHttpServer server;
        // 1500000 bytes at 100000 a second take about 15 seconds, so the signal arrives well
        // before the end.
        server.setRoute("/slow.bin", throttled(1500000, 46, 100000));
        const TerminalRun result = runOnTerminal(program, {server.url("/slow.bin").toString(), "--dir", folder()},
                                                 childEnvironment(), [](pid_t child, const QByteArray &seen) {
                                                     // Waits for the name with two spaces, the start of a
                                                     // progress line. A signal sent earlier could hit the
                                                     // program before it has drawn anything to mark as
                                                     // interrupted.
                                                     if (!seen.contains("slow.bin  "))
                                                         return false;
                                                     ::kill(child, SIGINT);
                                                     return true;
                                                 });
        QCOMPARE(result.exitCode, 1);
        const QString shown = result.screen.join('\n');
        // "Zero KB" is accepted because the first progress line can appear before any bytes are
        // counted. value() gives an empty string for an empty screen, so that case fails the match
        // instead of reading out of range.
        QVERIFY2(QRegularExpression("^slow\\.bin  interrupted at ([0-9.]+ (bytes|KB|MB)|Zero KB)$").match(result.screen.value(result.screen.size() - 1)).hasMatch(),
                 qPrintable(shown));
        QVERIFY(!hasPictograph(shown));
        QVERIFY2(shown.contains("run the same command again to continue"), qPrintable(shown));
        QVERIFY(temporaryFiles().isEmpty());
        // The bytes in stay for the next run.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{".slow.bin.kestrify-part"});
    }

    void quietPrintsOnlyErrors()
    {
        TestHttpServer server;
        TestRoute good;
        good.body = testBytes(200000, 44);
        server.setRoute("/good.bin", good);
        TestRoute missing;
        missing.status = 404;
        server.setRoute("/missing.zip", missing);

        const Run piped = run({server.url("/good.bin").toString(), server.url("/missing.zip").toString(), "--dir", folder(), "-q"});
        QCOMPARE(piped.exitCode, 1);
        QVERIFY2(piped.out.isEmpty(), qPrintable(piped.out));
        // Compared as a whole: stderr holds this one line and nothing about the file that
        // succeeded.
        QCOMPARE(piped.err, QString("kestrify-get: %1 failed: HTTP error 404\n").arg(server.url("/missing.zip").toString()));
        QCOMPARE(sha256OfFile(folder() + "/good.bin"), sha256OfBytes(good.body));

        const TerminalRun terminal = runOnTerminal({server.url("/good.bin").toString(), "--dir", folder(), "-q"});
        QCOMPARE(terminal.exitCode, 0);
        // Not even control sequences may be sent, so -q on a terminal leaves the screen exactly as
        // it was.
        QVERIFY2(terminal.raw.isEmpty(), terminal.raw.constData());
    }

    // The password of a URL is the server's alone: no line names it, and a refusal says why.
    void refusedCredentialsAreNamedButNeverShown()
    {
        TestHttpServer server;
        TestRoute refused;
        refused.status = 401;
        refused.body = "no";
        server.setRoute("/f5m.bin", refused);
        QUrl url = server.url("/f5m.bin");
        // Only this copy carries the user name and password. server.url() builds the address
        // without them, which is the form expected in the output.
        url.setUserInfo("user:wrong-pw");
        const Run piped = run({url.toString(), "--dir", folder()});
        QCOMPARE(piped.exitCode, 1);
        // The exact comparison proves both that the reason is given and that the address is
        // printed without its credentials.
        QCOMPARE(piped.err, QString("kestrify-get: %1 failed: The server refused the user name or password (HTTP 401)\n")
                                .arg(server.url("/f5m.bin").toString()));
        QVERIFY2(piped.out.contains("🚀 Starting download for: " + server.url("/f5m.bin").toString()), qPrintable(piped.out));
        QVERIFY2(!piped.out.contains("wrong-pw") && !piped.out.contains("user:"), qPrintable(piped.out));
        // They must still reach the server: hiding them is a matter of output, and the first
        // request already has them as Basic authorization.
        QCOMPARE(server.requestsFor("/f5m.bin").first().header("Authorization"), "Basic " + QByteArray("user:wrong-pw").toBase64());
    }

    void aUrlWithASpaceIsAccepted()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(120000, 45);
        // The route is registered under the encoded path, while the command gets the address with
        // a plain space, so the program has to encode it itself to find the file.
        server.setRoute("/my%20file.bin", route);
        const Run result = run({server.url("/my file.bin").toString(QUrl::PrettyDecoded), "--dir", folder()});
        QCOMPARE(result.exitCode, 0);
        // The test doesn't fix how the space appears in the saved name. It takes whichever single
        // file is there and expects the summary to use that same name.
        const QStringList files = QDir(folder()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(sha256OfFile(folder() + "/" + files[0]), sha256OfBytes(route.body));
        QVERIFY2(result.err.contains(files[0] + "  120 KB in "), qPrintable(result.err));
    }

    // --limit-rate reads rates as curl does: bytes per second, k/M/G counting 1024s.
    void rateArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");  // -1: refused
        QTest::newRow("bytes") << "5000" << qint64(5000);
        QTest::newRow("k") << "200k" << qint64(204800);
        QTest::newRow("K") << "200K" << qint64(204800);
        QTest::newRow("M") << "1M" << qint64(1048576);
        // 1.5 × 1048576 = 1572864: the fraction is applied before rounding to bytes, and the
        // suffix works in either case.
        QTest::newRow("fraction") << "1.5m" << qint64(1572864);
        // 2 × 1024³ = 2147483648 is one more than a 32-bit int can hold, so the rate must be kept
        // in 64 bits.
        QTest::newRow("G") << "2g" << qint64(2147483648);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("unknown suffix") << "10x" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
    }
    void rateArguments()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        // Calls the parser directly, without starting the program. A refused text has no value and
        // becomes -1 here, which keeps it apart from "0", a valid rate.
        const auto parsed = parseRateArgument(text);
        QCOMPARE(parsed.value_or(-1), bytes);
    }

    // A limited run ends with the whole file, and says the limit it ran under.
    void limitRateDownloadsWhole()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(600000, 35);
        server.setRoute("/limited.bin", route);
        const Run result = run({server.url("/limited.bin").toString(), "--dir", folder(), "--limit-rate", "400k"});
        QCOMPARE(result.exitCode, 0);
        // 400 × 1024 = 409600. At that rate the 600000 bytes need about a second and a half, so
        // the limit has to act across the download, not just at its start.
        QVERIFY2(result.out.contains("🐢 Speed limit: 409600 bytes/s"), qPrintable(result.out));
        QCOMPARE(sha256OfFile(folder() + "/limited.bin"), sha256OfBytes(route.body));
    }

private:
    static QString folder() { return TestEnvironment::setUp().root() + "/get-out"; }
    static QString keptStorePath() { return TestEnvironment::setUp().root() + "/data/Kestrify/kestrify-get.sqlite"; }

    // What the command's own store holds, read as another process would.
    static QVariant keptValue(const QString &sql)
    {
        // While the child hasn't created its store yet, callers get an invalid value, which
        // converts to 0. That lets signalOnce poll from the very start.
        if (!QFileInfo::exists(keptStorePath()))
            return {};
        QVariant value;
        // A new connection name for each call, as this runs many times during polling and Qt would
        // replace an existing connection of the same name.
        const QString name = QUuid::createUuid().toString();
        {
            // The inner block destroys the query and the database handle before removeDatabase
            // runs; Qt warns that the connection is still in use otherwise. The result is copied
            // out to "value" beforehand.
            QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", name);
            database.setDatabaseName(keptStorePath());
            // Read-only, so looking can neither create the store nor change it under the running
            // program. The timeout waits up to five seconds for a lock the program holds while
            // writing.
            database.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
            if (database.open()) {
                QSqlQuery query(database);
                if (query.exec(sql) && query.next())
                    value = query.value(0);
            }
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }
    // SUM over no rows is NULL in SQL; COALESCE turns that into 0. Only bytes recorded as durable
    // count, not all those received so far.
    static qint64 recordedBytes() { return keptValue("SELECT COALESCE(SUM(durable_bytes), 0) FROM chunks").toLongLong(); }
    static int recordedDownloads() { return keptValue("SELECT COUNT(*) FROM downloads").toInt(); }

    // The bytes of the file the requests asked for together, each byte once.
    static qint64 bytesAskedFor(const QList<RecordedRequest> &requests, qint64 size)
    {
        QList<QPair<qint64, qint64>> ranges;
        for (const RecordedRequest &request : requests) {
            const QByteArray value = request.header("Range");
            if (!value.startsWith("bytes=")) {
                // A request without a usable Range header asks for everything, so it counts as the
                // full span from 0 to the last byte.
                ranges.append({0, size - 1});
                continue;
            }
            const QList<QByteArray> ends = value.mid(6).split('-');
            // An open end such as "bytes=100-" has nothing after the dash and runs to the last
            // byte, size - 1. Both ends of a range are inclusive.
            ranges.append({ends.value(0).toLongLong(), ends.value(1).isEmpty() ? size - 1 : ends.value(1).toLongLong()});
        }
        // Sorted by first byte, which the single pass below needs: it only looks ahead of what it
        // has already covered.
        std::sort(ranges.begin(), ranges.end());
        qint64 total = 0;
        qint64 covered = -1;  // last byte counted
        for (const auto &[first, last] : ranges) {
            // Skips what is already counted. For 0-99 and 50-149 the first adds 100 bytes; the
            // second starts from 100 instead of 50 and adds 50, 150 in all.
            const qint64 from = std::max(first, covered + 1);
            if (last >= from)
                total += last - from + 1;
            // The larger of the two, because a range may lie inside an earlier one: after 0-99,
            // the range 10-20 must not pull the mark back to 20.
            covered = std::max(covered, last);
        }
        return total;
    }
};

int main(int argc, char *argv[])
{
    // Comes first, so that the test directories and environment are in place before the
    // application object exists and before any child copies the environment.
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    // The path to the program must be the first argument. It is taken out so that Qt Test sees
    // only its own arguments: with "tst kestrify-get badArguments", "tst badArguments" is passed
    // on.
    program = arguments.takeAt(1);
    KestrifyGetTest test;
    return QTest::qExec(&test, arguments);
}
#include "tst_kestrify_get.moc"
