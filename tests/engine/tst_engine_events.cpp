// The engine's events and its log: each kind of event renders into its exact line (the text
// users and scripts read), the sink prints the line at once on the reporting thread and hands
// the event on on its own thread, and a download's events come in the order of its log lines.
#include "EngineFixture.h"
#include "engine/EngineEvents.h"
#include "engine/EventLogLine.h"
#include "engine/Log.h"

#include <QMetaEnum>
#include <QThread>

// Checks how engine events turn into text and how they travel from the thread that reports them to
// whoever listens. A table compares hand-built events with their whole lines, and a sweep over the
// kind enum catches a kind the table lacks. The delivery tests pair a LogCapture, which sees the
// printed lines, with a connection to the reported signal, so that the moment of printing and the
// moment of arrival can be told apart. The last test runs a whole download from a test HTTP server
// and compares the two records as one text.
class EngineEventsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls a slot named init before each test function and before each data row, so the
    // reset runs ahead of every case and not just once for the class.
    void init() { resetDownloads(); }

    // Qt Test pairs this slot with rendersTheLineOfEachKind by the _data suffix, so the two names
    // must change together.
    void rendersTheLineOfEachKind_data()
    {
        // QFETCH looks a column up by name and checks its type, so these names and types must
        // match the variables fetched in the test.
        QTest::addColumn<EngineEvent>("event");
        QTest::addColumn<QString>("line");
        using E = EngineEvent;
        // A braced initializer cannot stand on the right of <<. The typed parameter is what turns
        // each braced list below into an EngineEvent.
        const auto row = [](const char *tag, const EngineEvent &event, const QString &line) {
            QTest::newRow(tag) << event << line;
        };
        // Designated initializers must follow the order in which EngineEvent declares its fields,
        // so moving a field there can stop these rows from compiling. A field left out keeps its
        // default.
        row("metadataFetching", {.kind = E::metadataFetching, .name = "http://h/f.iso"}, "🔍 Fetching metadata for: http://h/f.iso");
        row("metadataAnswered", {.kind = E::metadataAnswered, .status = 405}, "📊 Metadata response: 405");
        // The header value keeps the capital it came with, while the verdict is printed from
        // rangeSupport, a field of its own.
        row("metadataSize, value as received", {.kind = E::metadataSize, .other = "Bytes", .bytes = 500, .rangeSupport = true},
            "📊 Size: 500, Accept-Ranges: Bytes, Range support: true");
        // rangeSupport is left out and prints as false. The size is written in plain digits,
        // without grouping or units.
        row("metadataSize, none", {.kind = E::metadataSize, .other = "none", .bytes = 104857600},
            "📊 Size: 104857600, Accept-Ranges: none, Range support: false");
        row("metadataFailed", {.kind = E::metadataFailed, .message = "HTTP error 405"}, "⚠️ Metadata fetch failed: HTTP error 405");
        row("rangeTestFailed", {.kind = E::rangeTestFailed}, "⚠️ Range test also failed");
        row("rangeTestAnswered", {.kind = E::rangeTestAnswered, .status = 206, .rangeSupport = true},
            "📊 Range test: status=206, supports=true");
        row("speedLimitSet", {.kind = E::speedLimitSet, .bytes = 250000}, "🐢 Speed limit: 250000 bytes/s");
        // The same kind with bytes left at its default reads "none" and not a rate of zero.
        row("speedLimitSet, none", {.kind = E::speedLimitSet}, "🐢 Speed limit: none");
        // The address goes into the line as given: the space is neither encoded nor cut off.
        row("downloadAsked", {.kind = E::downloadAsked, .name = "http://h/a b"}, "🚀 Starting download for: http://h/a b");
        row("headersDropped", {.kind = E::headersDropped, .other = "Range, Host"},
            "🛡️ Headers the transfer sets itself were dropped: Range, Host");
        row("proxyUsed", {.kind = E::proxyUsed, .name = "http://127.0.0.1:3128"}, "🌐 Using proxy: http://127.0.0.1:3128");
        row("notKept", {.kind = E::notKept, .name = "a.bin"}, "❌ Download not kept, the download list could not be written: a.bin");
        row("fileProbed", {.kind = E::fileProbed, .name = "a.bin", .bytes = 500, .rangeSupport = true},
            "📦 File: a.bin, Size: 500 bytes, Range support: true");
        row("checksumStated", {.kind = E::checksumStated, .name = "a.iso", .other = "SHA-512"},
            "🔐 The server states the SHA-512 of a.iso");
        row("nameTaken", {.kind = E::nameTaken, .name = "a.bin", .other = "a (1).bin"}, "📝 a.bin is taken, saving as a (1).bin");
        row("completedRemoved", {.kind = E::completedRemoved, .name = "a.bin"}, "🧹 Removed completed download from the list: a.bin");
        row("missingFileRemoved", {.kind = E::missingFileRemoved, .name = "a.bin"}, "🧹 Removed download whose file is gone: a.bin");
        row("continuingWithNewLink", {.kind = E::continuingWithNewLink, .name = "a.bin"}, "🔗 Continuing a.bin with a new link");
        row("newLinkRefused", {.kind = E::newLinkRefused, .name = "a.bin", .message = "why"}, "⚠️ New link refused for a.bin: why");
        row("folderUnusable", {.kind = E::folderUnusable, .message = "no room"}, "❌ Download folder unusable: no room");
        // The message is all the text after the pictograph, so whoever reports this kind must pass
        // a full sentence.
        row("spaceShort", {.kind = E::spaceShort, .message = "Not enough disk space"}, "❌ Not enough disk space");
        // name is the file that was left alone and other the one written in its place. Swapping
        // them would tell the reader the opposite.
        row("partialNotOurs", {.kind = E::partialNotOurs, .name = ".a.bin.kestrify-part", .other = ".a.bin.kestrify-part-2"},
            "⚠️ .a.bin.kestrify-part is not the file this download made; left alone, writing .a.bin.kestrify-part-2 instead");
        row("reserveFailed", {.kind = E::reserveFailed, .message = "EIO"}, "❌ Error reserving space: EIO");
        row("partialReplaced", {.kind = E::partialReplaced, .name = "a.bin"},
            "⚠️ The partial file of a.bin was replaced; starting again in a new file");
        row("refused", {.kind = E::refused, .message = "bad proxy"}, "❌ Download refused: bad proxy");
        row("oneConnectionHost", {.kind = E::oneConnectionHost}, "🔥 MediaFire detected - using single-threaded download");
        row("resumingFromData", {.kind = E::resumingFromData, .bytes = 1234}, "♻️ Resuming from saved data: 1234 bytes");
        row("singleStarted", {.kind = E::singleStarted, .name = "a.bin"}, "⬇️ Starting simple download for: a.bin");
        row("segmentedStarted", {.kind = E::segmentedStarted, .count = 16}, "⚡ Starting multi-threaded download with 16 connections");
        // Both positions are inclusive: 2097151 - 1048576 + 1 = 1048576 bytes, the second MiB of
        // the file.
        row("chunkStarted", {.kind = E::chunkStarted, .bytes = 1048576, .endByte = 2097151, .chunk = 1},
            "📥 Starting chunk 1: bytes 1048576-2097151");
        row("paused", {.kind = E::paused, .name = "a.bin"}, "⏸️ Download paused: a.bin");
        row("resumeDataSaved", {.kind = E::resumeDataSaved, .bytes = 99}, "💾 Saved resume data: 99 bytes");
        row("cancelledForPause", {.kind = E::cancelledForPause}, "✅ Task cancelled for pause (expected)");
        row("chunksSuspended", {.kind = E::chunksSuspended, .count = 4}, "⏸️ Suspended 4 chunk tasks");
        row("resumed", {.kind = E::resumed, .name = "a.bin"}, "▶️ Resuming download: a.bin");
        row("chunksResumed", {.kind = E::chunksResumed, .count = 4}, "♻️ Resumed 4 suspended chunk tasks");
        row("cancelled", {.kind = E::cancelled, .name = "a.bin"}, "❌ Download cancelled: a.bin");
        row("listNotUsed", {.kind = E::listNotUsed, .message = "locked"}, "❌ Download list not used: locked");
        row("listNotSaved", {.kind = E::listNotSaved, .message = "disk full"}, "❌ Download list not saved: disk full");
        row("listEntrySkipped", {.kind = E::listEntrySkipped, .name = "renamed", .message = "its id is not a UUID"},
            "⚠️ Download list entry renamed skipped: its id is not a UUID");
        row("orphanRemoved", {.kind = E::orphanRemoved, .name = ".x.kestrify-part"}, "🧹 Removed a file no download owns: .x.kestrify-part");
        // Zero is written out here, unlike in speedLimitSet, since continuing from byte 0 is a
        // real position.
        row("continuing", {.kind = E::continuing, .name = "a.bin", .bytes = 0}, "♻️ Continuing a.bin from 0 bytes");
        row("taskFailed", {.kind = E::taskFailed, .message = "HTTP error 404"}, "❌ Download task failed: HTTP error 404");
        row("changedOnServer", {.kind = E::changedOnServer, .name = "a.bin"}, "🔄 a.bin changed on the server, starting over");
        // bytes carries a position here, not an amount: the place of the cut. chunk is the one
        // that was cut and nextChunk the one that takes over.
        row("chunkSplit", {.kind = E::chunkSplit, .bytes = 3000000, .chunk = 2, .nextChunk = 4},
            "🔀 Chunk 2 split at byte 3000000, chunk 4 takes the rest");
        row("slowChunkHandedOn", {.kind = E::slowChunkHandedOn, .chunk = 0},
            "🐢 Chunk 0 is far slower than the others, a new connection takes its rest");
        // An index of 0 or more names the chunk. The next row has the same kind with chunk -1,
        // which means a single connection, and its line names the file alone.
        row("stalledConnectionReplaced, a chunk",
            {.kind = E::stalledConnectionReplaced, .name = "a.iso", .chunk = 2, .seconds = 3},
            "🔌 Chunk 2 of a.iso received nothing for 3 s while its host sent, asking its rest again on another connection");
        row("stalledConnectionReplaced, one connection",
            {.kind = E::stalledConnectionReplaced, .name = "a.bin", .chunk = -1, .seconds = 4},
            "🔌 a.bin received nothing for 4 s while its host sent, asking the rest again on another connection");
        row("resolvedUrlRefused", {.kind = E::resolvedUrlRefused, .chunk = 3, .status = 403},
            "↩️ Resolved URL refused (HTTP 403), chunk 3 asks the original URL");
        // The event carries the attempt but not the limit: the 5 comes from the renderer, so a
        // changed limit shows up in this row. The chunk is set too but is not printed.
        row("retrying", {.kind = E::retrying, .message = "The network connection was lost.", .chunk = 1, .seconds = 4, .attempt = 2},
            "🔁 Retrying in 4 s (attempt 2 of 5) after: The network connection was lost.");
        row("moveFailed", {.kind = E::moveFailed, .message = "EXDEV"}, "❌ Error moving file: EXDEV");
        row("chunkCompleted", {.kind = E::chunkCompleted, .chunk = 7}, "✅ Chunk 7 completed");
        row("allChunksComplete", {.kind = E::allChunksComplete}, "🎉 All chunks complete, combining...");
        row("combineFailed", {.kind = E::combineFailed, .message = "EIO"}, "❌ Error combining chunks: EIO");
        row("verifying", {.kind = E::verifying, .name = "a.iso", .other = "SHA-256"}, "🔎 Verifying SHA-256 of a.iso");
        row("checksumVerified", {.kind = E::checksumVerified, .name = "a.iso", .other = "SHA-512"}, "✅ SHA-512 verified: a.iso");
        // The message comes before the name here, the reverse of kinds such as newLinkRefused.
        row("checksumMismatch",
            {.kind = E::checksumMismatch, .name = "a.iso", .message = "Checksum mismatch (MD5): expected 00, got 01"},
            "❌ Checksum mismatch (MD5): expected 00, got 01: a.iso");
        row("checksumOfAnotherVersion", {.kind = E::checksumOfAnotherVersion, .name = "a.iso", .other = "SHA-256"},
            "⚠️ The server's SHA-256 is of an earlier version of a.iso; it is not verified");
        row("cancelledUnexpectedly", {.kind = E::cancelledUnexpectedly, .name = "a.bin"}, "⚠️ Download task cancelled unexpectedly: a.bin");
        row("rangesIgnored", {.kind = E::rangesIgnored, .name = "a.bin"}, "↩️ Server ignores byte ranges, using one connection: a.bin");
        row("rangeRefused", {.kind = E::rangeRefused, .name = "a.bin"}, "↩️ Server refused the byte range, starting over: a.bin");
        row("completed", {.kind = E::completed, .name = "a.bin"}, "✅ Download completed: a.bin");
        // A value that looks like a placeholder is printed as it is.
        row("a name holding %1", {.kind = E::nameTaken, .name = "%1.bin", .other = "%2.bin"}, "📝 %1.bin is taken, saving as %2.bin");
    }
    void rendersTheLineOfEachKind()
    {
        QFETCH(EngineEvent, event);
        QFETCH(QString, line);
        // The comparison is exact down to characters that cannot be seen: the warning sign, for
        // one, is U+26A0 followed by the variation selector U+FE0F. Retyping a pictograph without
        // its selector fails the row.
        QCOMPARE(eventLogLine(event), line);
    }

    // Every kind has a line of its own, led by a pictograph and a space.
    void everyKindHasALine()
    {
        // The kinds come from the enum's meta-object, so a newly added kind is tested here even
        // when nobody gave it a row in the table above.
        const QMetaEnum kinds = QMetaEnum::fromType<EngineEvent::Kind>();
        QSet<QString> lines;
        for (int i = 0; i < kinds.keyCount(); ++i) {
            // Just the kind is set, so the renderer must also cope with events whose other fields
            // are at their defaults.
            const QString line = eventLogLine({.kind = EngineEvent::Kind(kinds.value(i))});
            // The order of the two checks matters: for an empty line indexOf gives -1 and at(0) is
            // not reached. ASCII and accented Latin letters lie below 0x2000, while U+26A0 lies
            // above it, and so does the surrogate that begins a pictograph beyond the 16-bit
            // range.
            QVERIFY2(line.indexOf(QLatin1Char(' ')) > 0 && line.at(0).unicode() >= 0x2000, kinds.key(i));
            lines.insert(line);
        }
        // The set drops duplicates, so the sizes agree just when no two kinds share a line.
        QCOMPARE(lines.size(), kinds.keyCount());
    }

    // Printed at once where it happens; handed on on the sink's thread, in the order reported.
    void anEventFromAnotherThreadArrivesOnTheSinksThread()
    {
        EngineEvents sink;
        QList<EngineEvent> received;
        QList<QThread *> threads;
        // The sink is also the context object, so a signal emitted on another thread is queued to
        // the thread the sink lives in. Both lists are therefore filled and read on the test's
        // thread and need no lock.
        connect(&sink, &EngineEvents::reported, &sink, [&](const EngineEvent &event) {
            received.append(event);
            threads.append(QThread::currentThread());
        });
        // The capture must exist before the worker starts, or the first lines could be missed.
        LogCapture log;
        // QThread::create leaves the thread object to its caller, so the unique_ptr deletes it at
        // the end of the test.
        std::unique_ptr<QThread> worker(QThread::create([&sink] {
            for (int i = 0; i < 3; ++i)
                sink.report({.kind = EngineEvent::resumeDataSaved, .bytes = i});
        }));
        worker->start();
        // wait blocks without running the event loop. Whatever is queued for this thread stays
        // queued, which is what lets the next two checks see printed lines and no events.
        QVERIFY(worker->wait(30000));
        // The lines are out before the events arrive.
        QCOMPARE(log.lines(), (QStringList{"💾 Saved resume data: 0 bytes", "💾 Saved resume data: 1 bytes",
                                           "💾 Saved resume data: 2 bytes"}));
        QVERIFY(received.isEmpty());
        // This check runs the event loop while it waits, and that delivers the queued events.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), qsizetype(3), 30000);
        // bytes serves as a sequence number: 0, 1, 2 must arrive in the order in which the worker
        // reported them.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(received[i].bytes, qint64(i));
            QCOMPARE(threads[i], QThread::currentThread());
        }
    }

    // On the main thread the event comes at once, right after its line.
    void anEventOnTheMainThreadArrivesAtOnce()
    {
        EngineEvents sink;
        LogCapture log;
        QStringList seen;
        connect(&sink, &EngineEvents::reported, &sink, [&](const EngineEvent &event) {
            seen.append(eventLogLine(event));
            // The line must already be in the log when the slot runs. A failing QCOMPARE returns
            // from the lambda alone, yet the test is still marked as failed.
            QCOMPARE(log.lines().last(), eventLogLine(event));
        });
        sink.report({.kind = EngineEvent::chunkCompleted, .chunk = 2});
        // The event loop does not run between report and this check, so a queued delivery would
        // leave seen empty and fail.
        QCOMPARE(seen, QStringList{"✅ Chunk 2 completed"});
    }

    // A download's events are the log's lines, one for one and in the same order.
    void aDownloadsEventsAreItsLogLines()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(3 * 1024 * 1024, 61);
        server.setRoute("/lines.bin", route);
        TestManager manager;
        // The recorder and the capture both start before the download is added, so neither misses
        // its first entry. Whatever the manager reports while it is being constructed is in
        // neither.
        EventRecorder events(manager);
        LogCapture log;
        Download *download = addAndWait(manager, server.url("/lines.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        // The content is compared as well, so matching lines cannot hide a damaged file.
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(events.lines(), log.lines().join('\n'));
        // At least four finished chunks show that the transfer ran over several connections, where
        // the order of events is harder to keep. The bound is open upwards because a running chunk
        // may be split into more.
        QVERIFY(events.count(EngineEvent::chunkCompleted, ofDownload(download)) >= 4);
        // Each event of the download carries its id, from the probe on.
        for (const EngineEvent &event : events.all())
            QVERIFY2(event.kind == EngineEvent::downloadAsked || event.download == download->id(), qPrintable(eventLogLine(event)));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output is included by hand after it.
// Without that include the class's meta-object would be missing at link time.
KESTRIFY_TEST_GUILESS_MAIN(EngineEventsTest)
#include "tst_engine_events.moc"
