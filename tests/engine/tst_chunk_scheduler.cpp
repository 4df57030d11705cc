// The chunk scheduler's decisions as tables: the size of the next piece, what a free connection
// takes (a waiting chunk, a split past the piece in flight, nothing), when a connection is too
// slow for its round trip, and when one that receives nothing while its host sends is replaced.
#include "TestEnvironment.h"
#include "engine/ChunkScheduler.h"

#include <QtTest/QTest>

namespace {
// Typed as qint64 so that products with them can be streamed into qint64 columns; QtTest insists
// that a value has exactly the type of its column.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;

// "start-end/downloaded" per chunk, a "!" after one that is complete.
QList<DownloadChunk> planOf(const QStringList &texts)
{
    QList<DownloadChunk> chunks;
    // Each text is copied because the mark of a complete chunk is cut off before the numbers are
    // read.
    for (QString text : texts) {
        DownloadChunk chunk;
        chunk.isComplete = text.endsWith('!');
        if (chunk.isComplete)
            text.chop(1);
        const QStringList bounds = text.split('/');
        const QStringList range = bounds[0].split('-');
        chunk.startByte = range[0].toLongLong();
        chunk.endByte = range[1].toLongLong();
        // Comes after both bounds are set, since the length depends on them. A range without a
        // slash reads as zero bytes in.
        chunk.downloadedBytes = chunk.isComplete ? chunk.length() : bounds.value(1).toLongLong();
        chunks.append(chunk);
    }
    return chunks;
}

// A connection fetching `chunk` with its piece in flight ending at `pieceLast` (-1: between
// pieces), at `speed` bytes a second measured over the second before `kNow`.
struct SlotSetup {
    // Index into the plan, not a slot id.
    int chunk = -1;
    qint64 pieceLast = -1;
    // Zero stands for a connection whose speed has not been measured.
    double speed = 0;
    // Becomes one failed attempt on the slot.
    bool retrying = false;
    bool handingOn = false;
};
// Ten seconds on a made-up clock. Times are passed in as numbers, so no test here sleeps or
// depends on the speed of the machine.
constexpr qint64 kNow = 10000;

// The plan has to be set first, because a piece in flight is placed by looking up its chunk.
void addSlots(ChunkScheduler &scheduler, const QList<SlotSetup> &setups)
{
    for (const SlotSetup &setup : setups) {
        ChunkScheduler::Slot &slot = scheduler.addSlot(0);
        slot.chunk = setup.chunk;
        if (setup.pieceLast >= 0) {
            const DownloadChunk &chunk = scheduler.chunks().at(setup.chunk);
            // The piece starts at the first byte still missing: in a chunk from 0 with 1000 bytes
            // in, it starts at 1000.
            slot.piece = ChunkScheduler::Piece{chunk.startByte + chunk.downloadedBytes, setup.pieceLast};
        }
        // Restarting the measurement at 9000 ms and adding the bytes at 10000 ms gives exactly one
        // second, so the byte count equals the speed.
        slot.pace.restart(0, kNow - 1000);
        slot.pace.add(qint64(setup.speed), kNow);
        slot.received = qint64(setup.speed);
        slot.retry.attempts = setup.retrying ? 1 : 0;
        slot.handingOn = setup.handingOn;
    }
}
}  // namespace

// Needed so that these types can be table columns and be fetched again by QFETCH.
Q_DECLARE_METATYPE(QList<SlotSetup>)
Q_DECLARE_METATYPE(ChunkScheduler::QuietConnection)
Q_DECLARE_METATYPE(ChunkScheduler::Work::Kind)

class ChunkSchedulerTest : public QObject {
    Q_OBJECT
private slots:
    void pieceSize_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("roundTripMs");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<int>("connections");
        QTest::addColumn<qint64>("size");
        // 1 GiB, large enough that the share of what is left never decides the size in the rows
        // that use it.
        const qint64 plenty = 1024 * MiB;
        QTest::newRow("nothing measured yet: the least") << 0.0 << qint64(-1) << plenty << 4 << MiB;
        // 50 MiB/s over 1 ms is 0.05 MiB, and sixteen times that is 0.8 MiB, still under the least
        // size of 1 MiB.
        QTest::newRow("a fast short path: still the least") << 50.0 * MiB << qint64(1) << plenty << 4 << MiB;
        // 10 MiB/s over 0.2 s is 2 MiB a round trip, times sixteen is 32 MiB.
        QTest::newRow("sixteen round trips of its speed") << 10.0 * MiB << qint64(200) << plenty << 4 << 32 * MiB;
        QTest::newRow("speed without a round trip: the least") << 10.0 * MiB << qint64(-1) << plenty << 4 << MiB;
        // Sixteen round trips would come to 16000 MiB, so the upper bound of 64 MiB applies.
        QTest::newRow("never more than the most") << 1000.0 * MiB << qint64(1000) << plenty << 4 << 64 * MiB;
        // 2 MiB among four connections is 512 KiB. The share may go below the least size of 1 MiB,
        // so the end of the file is spread over the connections.
        QTest::newRow("near the end: the share of what is left") << 10.0 * MiB << qint64(200) << 2 * MiB << 4 << 512 * KiB;
        // A quarter would be 64 KiB, but the piece takes all of the 256 KiB left.
        QTest::newRow("the share is never tiny") << 0.0 << qint64(-1) << 256 * KiB << 4 << 256 * KiB;
        // The share is 2 MiB here; it only lowers a size and never raises the 1 MiB.
        QTest::newRow("a share above the size changes nothing") << 0.0 << qint64(-1) << 8 * MiB << 4 << MiB;
    }
    void pieceSize()
    {
        QFETCH(double, speed);
        QFETCH(qint64, roundTripMs);
        QFETCH(qint64, remaining);
        QFETCH(int, connections);
        QFETCH(qint64, size);
        QCOMPARE(ChunkScheduler::pieceSize(speed, roundTripMs, remaining, connections), size);
    }

    // The next piece of a slot's chunk, from the first byte neither in nor in flight.
    void nextPiece_data()
    {
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");  // -1: no piece
        const qint64 big = 64 * MiB;
        // The text "0-67108863", to which each row adds the bytes in or the mark for complete.
        const QString bigRange = QStringLiteral("%1-%2").arg(0).arg(big - 1);
        QTest::newRow("from the chunk's start") << QStringList{bigRange + "/0"} << qint64(0) << MiB - 1;
        // Still a full 1 MiB, counted from byte 1000 and not cut at a multiple of the size: the
        // last byte is 1000 + 1048576 - 1.
        QTest::newRow("after the bytes in") << QStringList{bigRange + "/1000"} << qint64(1000) << 1000 + MiB - 1;
        // A piece of 1 MiB would leave 100 KiB for a request of its own, so the piece is stretched
        // to the chunk's end.
        QTest::newRow("a small rest goes with it")
            << QStringList{QStringLiteral("0-%1/0").arg(MiB + 100 * KiB - 1)} << qint64(0) << MiB + 100 * KiB - 1;
        // Ten bytes are missing, and the piece is those ten rather than a full size running past
        // the chunk.
        QTest::newRow("the chunk's end bounds it") << QStringList{QStringLiteral("0-%1/%2").arg(big - 1).arg(big - 10)}
                                                     << big - 10 << big - 1;
        QTest::newRow("a chunk in asks nothing") << QStringList{bigRange + "!"} << qint64(-1) << qint64(-1);
    }
    void nextPiece()
    {
        QFETCH(QStringList, plan);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        ChunkScheduler scheduler;
        scheduler.setPlan(planOf(plan));
        // One slot on chunk 0 with no piece, no speed and no round trip, so the least size of 1
        // MiB applies and the rows only vary the plan.
        addSlots(scheduler, {SlotSetup{0}});
        const auto piece = scheduler.nextPiece(scheduler.allSlots().begin()->second, 1, kNow);
        // Whether there is a piece is compared first; its bounds are read only when there is one.
        QCOMPARE(piece.has_value(), last >= 0);
        if (piece)
            QCOMPARE(*piece, (ChunkScheduler::Piece{first, last}));
    }

    // What a free connection does: plan + the running connections + its own speed.
    void workForFreeConnection_data()
    {
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QList<SlotSetup>>("running");
        QTest::addColumn<double>("takerSpeed");
        QTest::addColumn<ChunkScheduler::Work::Kind>("kind");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<qint64>("splitAt");
        using Kind = ChunkScheduler::Work::Kind;
        // The second chunk is complete, so no chunk is waiting and the free connection can only
        // split the first or do nothing.
        const QStringList twoChunks{"0-8388607/0", "8388608-16777215!"};
        // Chunk 1 has no slot on it. It is taken whole, so there is no split point.
        QTest::newRow("a chunk nobody fetches comes first")
            << QStringList{"0-8388607/0", "8388608-16777215/0"} << QList<SlotSetup>{{0, MiB - 1, 1000}} << 1000.0
            << Kind::waitingChunk << 1 << qint64(-1);
        // The piece ends at 1 MiB and 7 MiB lie free behind it. Half of that is 3.5 MiB, so the
        // new chunk starts at 4.5 MiB.
        QTest::newRow("speeds unknown: half of what is past the piece")
            << twoChunks << QList<SlotSetup>{{0, MiB - 1, 0}} << 0.0 << Kind::split << 0 << MiB + (7 * MiB) / 2;
        // At 1000 against 1000000 bytes a second the holder's fair part of the 7 MiB would be
        // about 7 KiB. It gets none of it: the split falls right behind its piece.
        QTest::newRow("a slow connection keeps only its piece")
            << twoChunks << QList<SlotSetup>{{0, MiB - 1, 1000}} << 1000000.0 << Kind::split << 0 << MiB;
        // Even with an extreme ratio the split point does not move in front of 6 MiB, where the
        // piece ends. Those bytes are already requested and would be fetched twice.
        QTest::newRow("the piece in flight is never cut, however fast the taker")
            << QStringList{"0-8388607/0", "8388608-16777215!"} << QList<SlotSetup>{{0, 6 * MiB - 1, 1}} << 1e12 << Kind::split
            << 0 << 6 * MiB;
        QTest::newRow("equal speeds: half")
            << twoChunks << QList<SlotSetup>{{0, MiB - 1, 5000}} << 5000.0 << Kind::split << 0 << MiB + (7 * MiB) / 2;
        // The piece on chunk 0 covers all of it, leaving nothing to give. Chunk 1 has 7 MiB free
        // after its piece ends at 9 MiB, so it is split at 12.5 MiB.
        QTest::newRow("the chunk with the most free past its piece")
            << QStringList{"0-8388607/0", "8388608-16777215/0", "16777216-20971519!"}
            << QList<SlotSetup>{{0, 8 * MiB - 1, 0}, {1, 9 * MiB - 1, 0}} << 0.0 << Kind::split << 1 << 9 * MiB + (7 * MiB) / 2;
        // Only 100 KiB lie behind the piece, too little to be worth another request.
        QTest::newRow("too little free past the pieces: nothing")
            << QStringList{"0-1048575/0", "1048576-2097151!"} << QList<SlotSetup>{{0, MiB - 100 * KiB - 1, 0}} << 0.0
            << Kind::none << -1 << qint64(-1);
        // 4 MiB are in and nothing is in flight, so bytes 4 MiB to 8 MiB are free and the middle
        // is 6 MiB.
        QTest::newRow("a connection between pieces is split from its first byte missing")
            << QStringList{"0-8388607/4194304", "8388608-16777215!"} << QList<SlotSetup>{{0, -1, 0}} << 0.0 << Kind::split << 0
            << 6 * MiB;
        // The fourth value sets one failed attempt. Apart from it the row equals the one that
        // splits at half, so the attempt alone makes the difference.
        QTest::newRow("a chunk the server keeps failing is not split")
            << twoChunks << QList<SlotSetup>{{0, MiB - 1, 0, true}} << 0.0 << Kind::none << -1 << qint64(-1);
        // Here the fifth value is set and the fourth is not: a chunk whose rest is being handed on
        // must not be divided a second time.
        QTest::newRow("a connection handing on is not split")
            << twoChunks << QList<SlotSetup>{{0, MiB - 1, 0, false, true}} << 0.0 << Kind::none << -1 << qint64(-1);
        QTest::newRow("all in: nothing") << QStringList{"0-99!", "100-199!"} << QList<SlotSetup>{} << 0.0 << Kind::none << -1
                                         << qint64(-1);
    }
    // Asks for the decision first and, when it is a split, carries it out on the same scheduler to
    // check the resulting plan.
    void workForFreeConnection()
    {
        QFETCH(QStringList, plan);
        QFETCH(QList<SlotSetup>, running);
        QFETCH(double, takerSpeed);
        QFETCH(ChunkScheduler::Work::Kind, kind);
        QFETCH(int, chunk);
        QFETCH(qint64, splitAt);
        ChunkScheduler scheduler;
        scheduler.setPlan(planOf(plan));
        addSlots(scheduler, running);
        const ChunkScheduler::Work work = scheduler.workForFreeConnection(takerSpeed, kNow);
        QCOMPARE(work.kind, kind);
        // Without work both the chunk and the split point are -1, so these two lines hold for each
        // kind.
        QCOMPARE(work.chunk, chunk);
        QCOMPARE(work.splitAt, splitAt);
        if (kind != ChunkScheduler::Work::Kind::split)
            return;
        // The split keeps the plan whole: the new chunk starts there and ends where the old one did.
        const qint64 oldEnd = scheduler.chunks().at(chunk).endByte;
        // The old end was read before this call because the split shortens the chunk it was read
        // from.
        const int added = scheduler.split(chunk, splitAt);
        QCOMPARE(scheduler.chunks().at(chunk).endByte, splitAt - 1);
        QCOMPARE(scheduler.chunks().at(added).startByte, splitAt);
        QCOMPARE(scheduler.chunks().at(added).endByte, oldEnd);
    }

    void slowWindow_data()
    {
        QTest::addColumn<qint64>("roundTripMs");
        QTest::addColumn<qint64>("windowMs");
        QTest::newRow("unknown: the least window") << qint64(-1) << qint64(3000);
        // Twenty round trips of 1 ms would be 20 ms, far too short to judge a speed, so the floor
        // of 3000 ms holds. Round trips above 150 ms lift the window past it.
        QTest::newRow("loopback: the least window") << qint64(1) << qint64(3000);
        // 20 times 200 ms is 4000 ms, the first row above the floor.
        QTest::newRow("200 ms: twenty round trips") << qint64(200) << qint64(4000);
        QTest::newRow("a second: twenty seconds") << qint64(1000) << qint64(20000);
    }
    void slowWindow()
    {
        QFETCH(qint64, roundTripMs);
        QFETCH(qint64, windowMs);
        QCOMPARE(ChunkScheduler::slowWindowMs(roundTripMs), windowMs);
    }

    // Round trip + a second-by-second record of speeds -> slow or not. The first connection runs
    // at `slowSpeed` for `slowSeconds`, then at the others' pace; the others at 1 MB/s.
    void tooSlow_data()
    {
        QTest::addColumn<qint64>("roundTripMs");
        QTest::addColumn<qint64>("slowSpeed");
        QTest::addColumn<int>("slowSeconds");
        QTest::addColumn<int>("seconds");  // how long it is watched
        QTest::addColumn<bool>("handsOn");
        // A hundredth of the others' speed, kept up for the 12 s watched, against a window of 3 s.
        // Thirty slow seconds are longer than any watch, so such a row is slow to its end.
        QTest::newRow("far slower for the whole window") << qint64(5) << qint64(10000) << 30 << 12 << true;
        QTest::newRow("at the others' pace") << qint64(5) << qint64(1000000) << 30 << 12 << false;
        // 300000 against 1000000 is about 3.3 times slower, short of the factor of five.
        QTest::newRow("slower, but not five times") << qint64(5) << qint64(300000) << 30 << 12 << false;
        // Loss recovery at 200 ms: a few seconds of little, then the pace again.
        QTest::newRow("a dip shorter than twenty round trips") << qint64(200) << qint64(0) << 2 << 12 << false;
        QTest::newRow("far slower for twenty round trips of 200 ms") << qint64(200) << qint64(0) << 30 << 20 << true;
        // The window is 20 s and the watch ends after 12, so silence alone is not yet a verdict.
        QTest::newRow("a long round trip waits longer") << qint64(1000) << qint64(0) << 30 << 12 << false;
    }
    void tooSlow()
    {
        QFETCH(qint64, roundTripMs);
        QFETCH(qint64, slowSpeed);
        QFETCH(int, slowSeconds);
        QFETCH(int, seconds);
        QFETCH(bool, handsOn);
        ChunkScheduler scheduler;
        QStringList plan;
        // Four chunks of 256 MiB, one for each connection, so that no chunk waits and each slot
        // has a long rest that could be handed on.
        for (int index = 0; index < 4; ++index)
            plan << QStringLiteral("%1-%2/0").arg(index * 256 * MiB).arg((index + 1) * 256 * MiB - 1);
        scheduler.setPlan(planOf(plan));
        for (int index = 0; index < 4; ++index) {
            ChunkScheduler::Slot &slot = scheduler.addSlot(0);
            slot.chunk = index;
            // 64 MiB in flight. At 1 MB/s for at most 20 s no piece is finished during the watch,
            // so the slots need no new ones.
            slot.piece = ChunkScheduler::Piece{index * 256 * MiB, index * 256 * MiB + 64 * MiB - 1};
            slot.roundTripMs = roundTripMs;
        }
        // The slow connection is the first in the scheduler's own order, and it holds chunk 0.
        const ChunkScheduler::SlotId first = scheduler.allSlots().begin()->first;
        std::optional<ChunkScheduler::SlotId> handed;
        // Stops at the first slot named, so the check below is on the earliest decision.
        for (int second = 1; second <= seconds && !handed; ++second) {
            const qint64 now = second * 1000;
            // All four slots get their bytes for the second before the check, so the slow one is
            // compared with the others at the same moment.
            for (auto &[id, slot] : scheduler.allSlots())
                scheduler.noteReceived(slot, id == first && second <= slowSeconds ? slowSpeed : 1000000, now);
            handed = scheduler.checkSlow(now);
        }
        QCOMPARE(handed.has_value(), handsOn);
        if (handed) {
            QCOMPARE(*handed, first);
            // The rest is handed on past the piece it receives.
            QCOMPARE(scheduler.handOnPoint(*scheduler.slot(first)), std::optional<qint64>(64 * MiB));
        }
    }

    void stallWindow_data()
    {
        QTest::addColumn<qint64>("roundTripMs");
        QTest::addColumn<qint64>("windowMs");
        QTest::newRow("unknown: the least window") << qint64(-1) << qint64(3000);
        // Eight round trips of 50 ms are 400 ms, so the floor of 3000 ms applies.
        QTest::newRow("50 ms: the least window") << qint64(50) << qint64(3000);
        // Eight round trips here, where the window for a slow connection takes twenty.
        QTest::newRow("a second: eight seconds") << qint64(1000) << qint64(8000);
    }
    void stallWindow()
    {
        QFETCH(qint64, roundTripMs);
        QFETCH(qint64, windowMs);
        QCOMPARE(ChunkScheduler::stallWindowMs(roundTripMs), windowMs);
    }

    // A connection (its request asked at, its own last byte, its round trip, replacements in a
    // row) + the host's last byte + the idle limit, at 10 s -> replaced or not.
    void replacesStalled_data()
    {
        // The rows are read against a present of 10000 ms: a last byte at 7000 means 3000 ms of
        // silence.
        QTest::addColumn<ChunkScheduler::QuietConnection>("connection");
        QTest::addColumn<qint64>("hostLastByteMs");  // -1: none ever
        QTest::addColumn<qint64>("idleLimitMs");     // 0: none
        QTest::addColumn<bool>("replaced");
        using Q = ChunkScheduler::QuietConnection;
        const qint64 minute = 60000;
        // Exactly the window of 3000 ms is enough, and the next row, 100 ms shorter, is not.
        QTest::newRow("unknown round trip, 3 s silent, the host sent since") << Q{0, 7000, -1, 0} << qint64(9500) << minute << true;
        QTest::newRow("unknown round trip, 2.9 s silent") << Q{0, 7100, -1, 0} << qint64(9500) << minute << false;
        QTest::newRow("50 ms round trip: the 3 s floor") << Q{0, 7000, 50, 0} << qint64(9500) << minute << true;
        // The window is eight round trips, 8000 ms, and the silence from 3000 to 10000 is 7000.
        QTest::newRow("a second's round trip, 7 s silent") << Q{0, 3000, 1000, 0} << qint64(9500) << minute << false;
        QTest::newRow("a second's round trip, 8 s silent") << Q{0, 2000, 1000, 0} << qint64(9500) << minute << true;
        // With no byte of its own the silence counts from the request: 10000 - 6000 is 4000 ms.
        QTest::newRow("no byte yet since its request, 4 s") << Q{6000, -1, -1, 0} << qint64(9000) << minute << true;
        // The later of request and last byte counts. From 5000 it would be 5 s of silence, but the
        // request went out at 8000, only 2 s ago.
        QTest::newRow("older bytes of its own, asked again 2 s ago") << Q{8000, 5000, -1, 0} << qint64(9900) << minute << false;
        // Nobody else receives: the host, not the connection, is silent.
        QTest::newRow("the host's last byte is its own") << Q{0, 7000, -1, 0} << qint64(7000) << minute << false;
        QTest::newRow("the host went silent before it") << Q{0, 7000, -1, 0} << qint64(6000) << minute << false;
        // The silence since 6500 is long enough, but the host's byte at 6000 came before the
        // request and proves nothing about it.
        QTest::newRow("the host sent before its request went out") << Q{6500, 5000, -1, 0} << qint64(6000) << minute << false;
        QTest::newRow("nothing ever came from the host") << Q{0, -1, -1, 0} << qint64(-1) << minute << false;
        // Bounded: one the host never serves goes to the idle limit and the retries.
        QTest::newRow("replaced twice in a row") << Q{5000, -1, -1, 2} << qint64(9500) << minute << true;
        QTest::newRow("replaced three times in a row") << Q{5000, -1, -1, 3} << qint64(9500) << minute << false;
        // It received from 0 to 4000, longer than its window of 3000 ms, so the earlier
        // replacements no longer count against it.
        QTest::newRow("three times, but it received for its window since") << Q{0, 4000, -1, 3} << qint64(9500) << minute << true;
        // From 2000 to 4000 is only 2000 ms of receiving, less than the window, so the three
        // replacements still count.
        QTest::newRow("three times, received too briefly since") << Q{2000, 4000, -1, 3} << qint64(9500) << minute << false;
        // An idle limit no longer than the window ends the transfer first.
        QTest::newRow("an idle limit shorter than the window") << Q{0, 7000, -1, 0} << qint64(9500) << qint64(2000) << false;
        // Limit and window are both 3000 ms, and the tie goes to the limit.
        QTest::newRow("an idle limit as long as the window") << Q{0, 7000, -1, 0} << qint64(9500) << qint64(3000) << false;
        // Zero means that no limit is set. Taken as a number it would be shorter than any window
        // and would forbid each replacement.
        QTest::newRow("no idle limit") << Q{0, 7000, -1, 0} << qint64(9500) << qint64(0) << true;
    }
    void replacesStalled()
    {
        QFETCH(ChunkScheduler::QuietConnection, connection);
        QFETCH(qint64, hostLastByteMs);
        QFETCH(qint64, idleLimitMs);
        QFETCH(bool, replaced);
        QCOMPARE(ChunkScheduler::replacesStalled(connection, hostLastByteMs, idleLimitMs, kNow), replaced);
    }

    // Which slots the scheduler names: a piece in flight silent for the window, and only one
    // that is not closing already or waiting for a retry.
    void stalledSlots_data()
    {
        // Starting from the first row, which is named, each later row changes one value, so each
        // condition is shown to prevent it alone.
        QTest::addColumn<bool>("inFlight");
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<bool>("waitingRetry");
        QTest::addColumn<qint64>("lastByteMs");
        QTest::addColumn<bool>("named");
        // The last byte came at 6000, so the piece has been silent for 4000 ms against a window of
        // 3000.
        QTest::newRow("silent piece in flight") << true << false << false << qint64(6000) << true;
        QTest::newRow("receiving") << true << false << false << qint64(9800) << false;
        QTest::newRow("between pieces") << false << false << false << qint64(6000) << false;
        QTest::newRow("closing already") << true << true << false << qint64(6000) << false;
        QTest::newRow("waiting for a retry") << true << false << true << qint64(6000) << false;
    }
    void stalledSlots()
    {
        QFETCH(bool, inFlight);
        QFETCH(bool, replacing);
        QFETCH(bool, waitingRetry);
        QFETCH(qint64, lastByteMs);
        QFETCH(bool, named);
        ChunkScheduler scheduler;
        scheduler.setPlan(planOf({"0-4194303/0", "4194304-8388607/0"}));
        // The other connection receives at the check.
        addSlots(scheduler, {{0, 1048575, 1000000}, {1, 4194304 + 1048575, 1000000}});
        auto &running = scheduler.allSlots();
        ChunkScheduler::Slot &watched = running.begin()->second;
        ChunkScheduler::Slot &other = std::next(running.begin())->second;
        // 100 ms ago: recent enough that this slot is never named itself, and late enough to show
        // that the host is still sending.
        other.lastByteMs = kNow - 100;
        // Earlier than each row's last byte, so the silence is measured from that byte and not
        // from the request.
        watched.pieceAskedMs = 1000;
        watched.lastByteMs = lastByteMs;
        watched.replacing = replacing;
        watched.waitingRetry = waitingRetry;
        // Ends the piece through the scheduler's own call, which leaves the slot on its chunk with
        // nothing in flight.
        if (!inFlight)
            scheduler.pieceEnded(watched);
        const std::vector<ChunkScheduler::SlotId> expected =
            named ? std::vector<ChunkScheduler::SlotId>{watched.id} : std::vector<ChunkScheduler::SlotId>{};
        // Compares the whole list, so a row fails as well when the receiving slot is named along
        // with the silent one.
        QCOMPARE(scheduler.stalledSlots(other.lastByteMs, 60000, kNow), expected);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(ChunkSchedulerTest)
#include "tst_chunk_scheduler.moc"
