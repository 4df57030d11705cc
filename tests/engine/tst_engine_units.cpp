// The engine's small pure pieces: task tags, ranges, file names, the chunk plan, range
// splits, resume data, header safety and a download's speed and time left.
#include "EngineFixture.h"
#include "engine/ChunkPlan.h"
#include "engine/DownloadFolder.h"
#include "engine/PartialFile.h"
#include "engine/RangeSplit.h"
#include "engine/FileNaming.h"
#include "engine/DownloadSpeed.h"
#include "engine/TaskTag.h"
#include "engine/TemporaryNames.h"
#include "engine/transfer/ContentRange.h"
#include "http/HeaderSafety.h"
#include "engine/transfer/ResumeData.h"

#include <QTemporaryDir>
#include <cerrno>

// One step of a download's speed: its count moves (noted by the job, or not), it is measured
// again (a start, resume or relaunch), or the tick publishes.
struct SpeedStep {
    // In downloadSpeed, noted leads to sample, restart to restart and publish to publish. unnoted
    // calls nothing: the record's count moves without the meter being told.
    enum Kind { noted, unnoted, restart, publish } kind;
    // The table supplies the clock, so minutes can pass in a row without the test waiting.
    qint64 atMs;
    // Zero could not mean "unchanged", because one row sets the count back to 0 on purpose.
    qint64 bytes = -1;  // the record's count from this step on; -1: unchanged
};
// Test columns hold their values through Qt's meta-type system. The declaration has to come after
// the full struct and outside any class.
Q_DECLARE_METATYPE(QList<SpeedStep>)

class EngineUnitsTest : public QObject {
    Q_OBJECT
private slots:
    // A tag is the download's id, followed for a chunk by a bar and the chunk's index.
    void taskTag_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("hasId");
        QTest::addColumn<qint64>("chunk");  // -1: single connection
        const QString id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
        QTest::newRow("single") << id << true << qint64(-1);
        QTest::newRow("chunk") << id + "|3" << true << qint64(3);
        QTest::newRow("signed chunk") << id + "|+7" << true << qint64(7);
        // A tail that is not a number does not spoil the tag: the id still counts and the task is
        // taken for a single connection. The next three rows hold to the same rule.
        QTest::newRow("letters are single") << id + "|abc" << true << qint64(-1);
        QTest::newRow("empty piece is single") << id + "|" << true << qint64(-1);
        QTest::newRow("sign alone is single") << id + "|-" << true << qint64(-1);
        // Twenty nines exceed the largest 64-bit value, 9223372036854775807, so the index is
        // dropped and not wrapped or clamped.
        QTest::newRow("overflow is single") << id + "|99999999999999999999" << true << qint64(-1);
        QTest::newRow("further pieces ignored") << id + "|2|x" << true << qint64(2);
        // The two pieces are judged apart: a bad id still leaves chunk 1 readable, so callers must
        // check downloadId by itself.
        QTest::newRow("not a uuid") << "nope|1" << false << qint64(1);
        // QUuid can read the braced form too, so the parser has to check the shape of the id
        // itself.
        QTest::newRow("braced uuid is not the tag form") << "{" + id + "}" << false << qint64(-1);
        QTest::newRow("empty") << "" << false << qint64(-1);
    }
    void taskTag()
    {
        QFETCH(QString, tag);
        QFETCH(bool, hasId);
        QFETCH(qint64, chunk);
        const TaskTag parsed = TaskTag::parse(tag);
        QCOMPARE(parsed.downloadId.has_value(), hasId);
        // value_or turns a missing index into the -1 of the column.
        QCOMPARE(parsed.chunkIndex.value_or(-1), chunk);
    }

    void tagsRoundTrip()
    {
        // A fresh random id on each run keeps the round trip from resting on one particular value.
        const QUuid id = QUuid::createUuid();
        QCOMPARE(TaskTag::parse(TaskTag::single(id)).downloadId, id);
        const TaskTag chunk = TaskTag::parse(TaskTag::chunk(id, 12));
        QCOMPARE(chunk.downloadId, id);
        QCOMPARE(chunk.chunkIndex, 12);
    }

    void contentRange_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total");  // -2: not parsed, -1: absent
        QTest::newRow("full") << QByteArray("bytes 0-99/1000") << qint64(0) << qint64(99) << qint64(1000);
        QTest::newRow("unknown total") << QByteArray("bytes 5-9/*") << qint64(5) << qint64(9) << qint64(-1);
        // The form that goes with an unsatisfiable range: there are no positions, but the total is
        // still reported.
        QTest::newRow("unsatisfied") << QByteArray("bytes */1000") << qint64(-1) << qint64(-1) << qint64(1000);
        // Positions count from 0, so the last byte of 1000 is 999 and a last of 1000 is already
        // outside.
        QTest::newRow("last beyond total") << QByteArray("bytes 0-1000/1000") << qint64(-2) << qint64(-2) << qint64(-2);
        QTest::newRow("reversed") << QByteArray("bytes 9-5/10") << qint64(-2) << qint64(-2) << qint64(-2);
        QTest::newRow("other unit") << QByteArray("items 0-1/2") << qint64(-2) << qint64(-2) << qint64(-2);
        QTest::newRow("garbage") << QByteArray("bytes a-b/c") << qint64(-2) << qint64(-2) << qint64(-2);
        QTest::newRow("negative") << QByteArray("bytes -1-5/10") << qint64(-2) << qint64(-2) << qint64(-2);
        // A total too large for 64 bits rejects the whole header, unlike an overflowing index in a
        // task tag, which is merely dropped.
        QTest::newRow("huge") << QByteArray("bytes 0-1/99999999999999999999") << qint64(-2) << qint64(-2) << qint64(-2);
    }
    void contentRange()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(qint64, total);
        const auto range = parseContentRange(value);
        // -2 marks a header that must be rejected, since -1 already stands for a missing part. The
        // early return keeps the lines below from reading an empty optional.
        if (total == -2) {
            QVERIFY(!range);
            return;
        }
        QVERIFY(range);
        QCOMPARE(range->first.value_or(-1), first);
        QCOMPARE(range->last.value_or(-1), last);
        QCOMPARE(range->total.value_or(-1), total);
    }

    void rangeHeader_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("first");  // -2: not parsed
        QTest::addColumn<qint64>("last");   // -1: open
        // The request header has an equals sign after the unit, where Content-Range has a space,
        // hence a parser of its own.
        QTest::newRow("closed") << QByteArray("bytes=10-20") << qint64(10) << qint64(20);
        QTest::newRow("open") << QByteArray("bytes=10-") << qint64(10) << qint64(-1);
        // HTTP allows a suffix range (the last five bytes) and a list of ranges, but this parser
        // gives no result for either.
        QTest::newRow("suffix") << QByteArray("bytes=-5") << qint64(-2) << qint64(-1);
        QTest::newRow("two ranges") << QByteArray("bytes=0-1,5-6") << qint64(-2) << qint64(-1);
    }
    void rangeHeader()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const auto range = parseRangeHeader(value);
        QCOMPARE(range ? range->first : qint64(-2), first);
        // In the rows that do not parse, the last column is a filler and is not compared.
        if (range)
            QCOMPARE(range->last.value_or(-1), last);
    }

    void contentDisposition_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("name");  // empty: none
        QTest::newRow("quoted") << QByteArray("attachment; filename=\"report.pdf\"") << "report.pdf";
        QTest::newRow("token") << QByteArray("attachment; filename=report.pdf") << "report.pdf";
        // The extended form wins wherever it stands: here it comes second, in the next row first.
        QTest::newRow("extended wins") << QByteArray("attachment; filename=\"a.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt") << QString::fromUtf8("été.txt");
        QTest::newRow("extended first") << QByteArray("attachment; filename*=UTF-8''b%20c.txt; filename=\"a.txt\"") << "b c.txt";
        // The charset named in the value decides the decoding: byte E9 is é in Latin-1 but would
        // not be valid alone in UTF-8. The language between the quotes has no effect on the name.
        QTest::newRow("latin1") << QByteArray("attachment; filename*=iso-8859-1'en'%E9.txt") << QString::fromUtf8("é.txt");
        // Without the C++ escapes the header reads filename="a\"b.txt": the backslash goes and the
        // quote stays in the name.
        QTest::newRow("escaped quote") << QByteArray("attachment; filename=\"a\\\"b.txt\"") << "a\"b.txt";
        QTest::newRow("semicolon in quotes") << QByteArray("attachment; filename=\"a;b.txt\"") << "a;b.txt";
        // FF cannot occur in UTF-8, so the extended name is given up and the plain one is used.
        QTest::newRow("bad extended falls back") << QByteArray("attachment; filename*=UTF-8''%FF; filename=x.bin") << "x.bin";
        QTest::newRow("inline without name") << QByteArray("inline") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void contentDisposition()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, name);
        // An absent name and an empty one look the same after value_or, so the rows with an empty
        // name accept either.
        QCOMPARE(filenameFromContentDisposition(value).value_or(QString()), name);
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "file.zip" << "file.zip";
        // Separators become underscores and leading dots are removed: ".._.._etc_passwd" loses its
        // first two dots and "_.._etc_passwd" remains. The inner dots may stay, as no separator is
        // left around them.
        QTest::newRow("traversal") << "../../etc/passwd" << "_.._etc_passwd";
        QTest::newRow("traversal to a hidden name") << "../../evil.bin" << "_.._evil.bin";
        QTest::newRow("absolute") << "/etc/passwd" << "_etc_passwd";
        // The backslash is replaced on each platform the test runs on, not just where it separates
        // folders.
        QTest::newRow("backslash") << "..\\win.ini" << "_win.ini";
        QTest::newRow("dot") << "." << "download";
        QTest::newRow("dot dot") << ".." << "download";
        QTest::newRow("only dots") << "....." << "download";
        // Leading dots and spaces are stripped in any mix. When nothing remains, the fixed name
        // "download" steps in, so the result is not empty.
        QTest::newRow("dots and spaces") << ". . ." << "download";
        QTest::newRow("hidden name") << ".bashrc" << "bashrc";
        QTest::newRow("dots then a space then a dot") << ".. .profile" << "profile";
        // Stripping stops at the first other character; dots further on are part of the name.
        QTest::newRow("inner and trailing dots kept") << "a..b.tar.gz." << "a..b.tar.gz.";
        QTest::newRow("empty") << "" << "download";
        // Control characters are removed outright, not replaced by underscores as separators are.
        QTest::newRow("control characters") << QString("a\x01\nb\tc") << "abc";
        // The explicit length is needed: without it the string would end at the NUL and the row
        // would test a plain "a".
        QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << "ab";
        QTest::newRow("spaces only") << "   " << "download";
    }
    void safeNames()
    {
        QFETCH(QString, raw);
        QFETCH(QString, safe);
        QCOMPARE(sanitizedFilename(raw), safe);
    }

    void longNamesAreCutAtACharacterBoundary()
    {
        // 200 characters make 400 bytes. 127 of them take 254; one more would need 256, over the
        // limit of 255, so one byte stays unused rather than half a character being kept.
        const QString name = sanitizedFilename(QString(200, QChar(0x00E9)));  // 2 bytes each in UTF-8
        QVERIFY(name.toUtf8().size() <= 255);
        QCOMPARE(name.size(), 127);
        QVERIFY(!sanitizedFilename(QString(300, 'a')).isEmpty());
        // ASCII takes one byte per character, so here the limit is used to the full.
        QCOMPARE(sanitizedFilename(QString(300, 'a')).toUtf8().size(), 255);
    }

    void lastPathComponent_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("component");
        QTest::newRow("plain") << "http://h/a/b.zip" << "b.zip";
        QTest::newRow("percent-decoded") << "http://h/a/my%20file.zip?x=1" << "my file.zip";
        // The path is split before it is decoded, so an encoded slash ends up inside the name. The
        // result may therefore hold a slash and must go through sanitizedFilename before it names
        // a file.
        QTest::newRow("encoded slash stays in the name") << "http://h/a%2Fb" << "a/b";
        // An empty component is a valid answer; sanitizedFilename turns it into "download".
        QTest::newRow("trailing slash") << "http://h/dir/" << "";
        QTest::newRow("no path") << "http://h" << "";
    }
    void lastPathComponent()
    {
        QFETCH(QString, url);
        QFETCH(QString, component);
        // The leading :: is needed because the test slot of the same name hides the free function.
        QCOMPARE(::lastPathComponent(QUrl(url)), component);
        QVERIFY(!sanitizedFilename(::lastPathComponent(QUrl(url))).contains('/'));
    }

    void chunkPlan_data()
    {
        QTest::addColumn<qint64>("filesize");
        QTest::addColumn<qint64>("connections");
        QTest::addColumn<QList<qint64>>("bounds");  // start, end of chosen chunks: first, second, last
        // 100 / 16 gives 6 bytes a chunk. Fifteen chunks cover 0 to 89 and the last takes the
        // remaining 10, remainder included: 90 to 99.
        QTest::newRow("worked example") << qint64(100) << qint64(16) << QList<qint64>{0, 5, 6, 11, 90, 99};
        // 2097153 / 4 is 524288 with 1 left over, so the last chunk is one byte longer than the
        // others.
        QTest::newRow("2 MiB + 1 over 4") << qint64(2097153) << qint64(4)
                                          << QList<qint64>{0, 524287, 524288, 1048575, 1572864, 2097152};
        QTest::newRow("one connection") << qint64(10) << qint64(1) << QList<qint64>{0, 9, 0, 9, 0, 9};
        // The count is cut to the size: 3 bytes give three chunks of one byte, not 125 empty ones
        // besides.
        QTest::newRow("more connections than bytes") << qint64(3) << qint64(128) << QList<qint64>{0, 0, 1, 1, 2, 2};
        // Zero connections are treated as one, which also avoids a division by zero.
        QTest::newRow("zero connections") << qint64(10) << qint64(0) << QList<qint64>{0, 9, 0, 9, 0, 9};
    }
    void chunkPlan()
    {
        QFETCH(qint64, filesize);
        QFETCH(qint64, connections);
        QFETCH(QList<qint64>, bounds);
        const QList<DownloadChunk> chunks = planChunks(filesize, connections);
        QVERIFY(!chunks.isEmpty());
        // With a single chunk there is no second, so the first stands in for it and the rows
        // repeat its bounds.
        const DownloadChunk &second = chunks.size() > 1 ? chunks[1] : chunks[0];
        QCOMPARE((QList<qint64>{chunks.first().startByte, chunks.first().endByte, second.startByte, second.endByte,
                                chunks.last().startByte, chunks.last().endByte}),
                 bounds);
        // No gap, no overlap, nothing empty, the whole file.
        qint64 next = 0;
        // next is the byte the following chunk must start at. A gap or an overlap fails on the
        // first line, and endByte + 1 carries on because ends are inclusive.
        for (const DownloadChunk &chunk : chunks) {
            QCOMPARE(chunk.startByte, next);
            QVERIFY(chunk.length() >= 1);
            QVERIFY(!chunk.isComplete);
            QCOMPARE(chunk.downloadedBytes, 0);
            next = chunk.endByte + 1;
        }
        // After the last chunk, next is one past its end, which must be the file size.
        QCOMPARE(next, filesize);
    }

    void resumeDataRoundTripAndRejection()
    {
        const QString directory = TestEnvironment::setUp().root();
        ResumeData data;
        data.request = TransferRequest(QUrl("https://h/f.bin"), 300);
        data.request.setHeader("Cookie", "a=1");
        data.partialPath = directory + "/x.part";
        data.offset = 1234;
        data.etag = "\"v1\"";
        // The directory is passed in again when decoding: the stored partial path is accepted just
        // when it lies inside it.
        const auto decoded = ResumeData::decode(data.encode(), directory);
        QVERIFY(decoded);
        QCOMPARE(decoded->request.url, data.request.url);
        QCOMPARE(decoded->request.header("Cookie"), "a=1");
        QCOMPARE(decoded->partialPath, data.partialPath);
        QCOMPARE(decoded->offset, 1234);
        QCOMPARE(decoded->etag, data.etag);

        // Each refusal starts from a copy of the data that decoded well, with one field changed,
        // so the refusal can be put down to that field.
        ResumeData outside = data;
        outside.partialPath = "/etc/passwd";
        QVERIFY(!ResumeData::decode(outside.encode(), directory));
        // This path begins with the directory's own text, so a plain prefix comparison would let
        // it through. The ".." has to be resolved first.
        outside.partialPath = directory + "/../escape.part";
        QVERIFY(!ResumeData::decode(outside.encode(), directory));
        ResumeData other = data;
        other.request.url = QUrl("file:///etc/passwd");
        QVERIFY(!ResumeData::decode(other.encode(), directory));
        QVERIFY(!ResumeData::decode("not json", directory));
        // Valid JSON, but an array where an object is needed.
        QVERIFY(!ResumeData::decode("[]", directory));
        const QByteArray negativeOffset = "{\"version\":1,\"url\":\"http://h/\",\"offset\":-4}";
        QVERIFY(!ResumeData::decode(negativeOffset, directory));
    }

    void headerSafety_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("kept");
        QTest::newRow("ordinary") << "Referer" << "https://a/" << true;
        QTest::newRow("empty value") << "X-Empty" << "" << true;
        // A line break in the value would end the header and start another one in the request.
        QTest::newRow("CRLF in value") << "X-A" << "1\r\nX-Injected: 1" << false;
        QTest::newRow("LF in value") << "X-A" << "1\nb" << false;
        QTest::newRow("NUL in value") << "X-A" << QString::fromUtf8("a\0b", 3) << false;
        QTest::newRow("space in name") << "X A" << "1" << false;
        QTest::newRow("colon in name") << "X:A" << "1" << false;
        QTest::newRow("empty name") << "" << "1" << false;
        QTest::newRow("non-ASCII name") << QString::fromUtf8("Ä") << "1" << false;
    }
    void headerSafety()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, kept);
        // An unsafe pair is left out as a whole; it is not trimmed or repaired, so the list is
        // either one long or empty.
        QCOMPARE(safeHeaders({{name, value}}).size(), kept ? 1 : 0);
    }

    // Names near the transfer's own are the caller's: only whole names, in any case, are dropped.
    void callerHeaderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("connectionLevel");
        // Dropped but not connection-level: the two questions have separate answers. In this
        // table, connection-level names are also dropped, but not the other way round.
        QTest::newRow("Range") << "Range" << true << false;
        QTest::newRow("If-None-Match in capitals") << "IF-NONE-MATCH" << true << false;
        QTest::newRow("Host") << "host" << true << true;
        QTest::newRow("TE") << "te" << true << true;
        // Here the prefix decides, dash included. "Proxy" alone, further down, is an ordinary name
        // and is kept.
        QTest::newRow("any Proxy- name") << "Proxy-Whatever" << true << true;
        QTest::newRow("Accept-Encoding") << "Accept-encoding" << true << true;
        QTest::newRow("a name that holds Range") << "X-Range" << false << false;
        QTest::newRow("Ranges") << "Ranges" << false << false;
        QTest::newRow("Hostname") << "Hostname" << false << false;
        QTest::newRow("Proxy without a dash") << "Proxy" << false << false;
        QTest::newRow("Accept") << "Accept" << false << false;
        QTest::newRow("Authorization") << "Authorization" << false << false;
        QTest::newRow("Cookie") << "Cookie" << false << false;
        QTest::newRow("Referer") << "Referer" << false << false;
        QTest::newRow("User-Agent") << "User-Agent" << false << false;
    }
    void callerHeaderNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, dropped);
        QFETCH(bool, connectionLevel);
        QCOMPARE(isTransferOwnedHeader(name), dropped);
        QCOMPARE(isConnectionHeader(name), connectionLevel);
        // The name comes twice, the second time with a line break in its value. That second pair
        // must not be kept, nor make the name appear twice among the dropped. The neighbours on
        // both sides show that the order of the rest survives.
        const CallerHeaders caller = callerHeaders({{"X-Before", "1"}, {name, "v"}, {"X-After", "2"}, {name, "w\r\n"}});
        // The dropped name is given back in the caller's spelling, not in a normalized one.
        QCOMPARE(caller.dropped, dropped ? QStringList{name} : QStringList{});
        const HeaderList kept = dropped ? HeaderList{{"X-Before", "1"}, {"X-After", "2"}}
                                        : HeaderList{{"X-Before", "1"}, {name, "v"}, {"X-After", "2"}};
        QCOMPARE(caller.kept, kept);
    }

    // What the record shows is the rate of the window since the last (re)start, and the time
    // left at that rate; whatever came before a restart weighs nothing.
    void downloadSpeed_data()
    {
        QTest::addColumn<QList<SpeedStep>>("steps");
        QTest::addColumn<bool>("sizeKnown");  // of a 10 MB file
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("secondsLeft");
        using S = SpeedStep;
        // 2000000 bytes in 2 s make 1e6 a second, and the 8000000 bytes left take 8 s.
        QTest::newRow("steady 1 MB/s")
            << QList<S>{{S::restart, 0, 0}, {S::noted, 1000, 1000000}, {S::noted, 2000, 2000000}, {S::publish, 2000}}
            << true << 1e6 << qint64(8);
        // The restart at 60 s finds 5000000 bytes. Then 200000 arrive in 2 s, so the rate is 1e5
        // and the 4800000 left take 48 s. Had the time before the restart counted, the rate would
        // be neither that of the first second nor that of the last two.
        QTest::newRow("a resume measures from the resume on")
            << QList<S>{{S::restart, 0, 0},         {S::noted, 1000, 5000000},  {S::publish, 1000},
                        {S::restart, 60000},        {S::noted, 61000, 5100000}, {S::noted, 62000, 5200000},
                        {S::publish, 62000}}
            << true << 1e5 << qint64(48);
        // Publishing in the same millisecond as the restart leaves no time to divide by, so the
        // speed is 0 and the time left is unknown, -1.
        QTest::newRow("right after a restart: no rate, no time")
            << QList<S>{{S::restart, 0, 0}, {S::noted, 1000, 1000000}, {S::noted, 2000, 2000000}, {S::publish, 2000},
                        {S::restart, 3000}, {S::publish, 3000}}
            << true << 0.0 << qint64(-1);
        // A relaunch starts with the bytes restored from the list: they came in no time.
        QTest::newRow("restored bytes are no rate")
            << QList<S>{{S::restart, 0, 6000000}, {S::noted, 1000, 6200000}, {S::noted, 2000, 6400000}, {S::publish, 2000}}
            << true << 2e5 << qint64(18);
        // The window reaches to the moment of publishing, not to the last sample: 2000000 bytes
        // over 4 s give 5e5, and 8000000 left take 16 s.
        QTest::newRow("nothing in since: the silence counts")
            << QList<S>{{S::restart, 0, 0}, {S::noted, 2000, 2000000}, {S::publish, 4000}} << true << 5e5 << qint64(16);
        // publish reads the record's count itself: 1000000 bytes in 1 s, though sample was not
        // called.
        QTest::newRow("the tick reads a count no event noted")
            << QList<S>{{S::restart, 0, 0}, {S::unnoted, 500, 1000000}, {S::publish, 1000}} << true << 1e6 << qint64(9);
        QTest::newRow("size unknown: a rate, no time")
            << QList<S>{{S::restart, 0, 0}, {S::noted, 1000, 1000000}, {S::publish, 1000}} << false << 1e6 << qint64(-1);
        // The fall to 0 at 2 s moves the start of the window there: 300000 bytes in the 1 s after
        // it. The 9700000 left take 32.3 s, shown as 33, so the time is rounded up.
        QTest::newRow("a start over from zero measures from there")
            << QList<S>{{S::restart, 0, 0}, {S::noted, 1000, 4000000}, {S::noted, 2000, 0}, {S::noted, 3000, 300000},
                        {S::publish, 3000}}
            << true << 3e5 << qint64(33);
    }
    void downloadSpeed()
    {
        QFETCH(QList<SpeedStep>, steps);
        QFETCH(bool, sizeKnown);
        QFETCH(double, speed);
        QFETCH(qint64, secondsLeft);
        Download record(QUrl("http://h/f"), "f", 10000000);
        record.setSizeKnown(sizeKnown);
        // The meter works on the record it is given: it takes the count from there and puts speed
        // and seconds left back, which is why the checks at the end read the record.
        DownloadSpeed measure(record);
        for (const SpeedStep &step : steps) {
            // The count is set before the call, since sample and publish receive nothing but the
            // time.
            if (step.bytes >= 0)
                record.setDownloadedBytes(step.bytes);
            switch (step.kind) {
            case SpeedStep::noted:
                measure.sample(step.atMs);
                break;
            case SpeedStep::unnoted:
                break;
            case SpeedStep::restart:
                measure.restart(step.atMs);
                break;
            case SpeedStep::publish:
                measure.publish(step.atMs);
                break;
            }
        }
        // QCOMPARE allows doubles a tiny relative difference, but an expected 0.0 has to be met
        // exactly.
        QCOMPARE(record.speed(), speed);
        QCOMPARE(record.secondsLeft(), secondsLeft);
    }

    void noDownloadsNoSpeed()
    {
        TestManager manager;
        QCOMPARE(manager.globalSpeed(), 0.0);
        QVERIFY(manager.downloads().isEmpty());
    }

    // The clean-up of a partial file removes it and its finished bodies by their exact names,
    // and only our own regular files: never another download's file that begins with the name,
    // nor a link put there (whose target stays as it was).
    void removePartialFilesTakesOnlyItsOwn()
    {
        QTemporaryDir folder;
        QTemporaryDir outside;
        const QString victim = outside.filePath("victim");
        // Returns false on a failed open or a short write, so QVERIFY stops the test in the slot
        // itself. Inside the lambda it could not return from the test.
        auto make = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        };
        QVERIFY(make(victim));
        // The first three are to go: the partial file, a numbered body and that body marked as
        // kept. The other four merely begin with the same text, and one of them is the partial
        // name of a file itself called ".z.kestrify-part"-like.
        for (const char *name : {".z.kestrify-part", ".z.kestrify-part.12", ".z.kestrify-part.12.kept",
                                 ".z.kestrify-part.kestrify-part", ".z.kestrify-part.x", ".z.kestrify-part.12.kept.1",
                                 ".z.kestrify-part-2"})
            QVERIFY(make(folder.filePath(name)));
        // By its name this would be a finished body, so just the check for a regular file can
        // spare it.
        QVERIFY(QFile::link(victim, folder.filePath(".z.kestrify-part.13")));
        QVERIFY(QFile::link(victim, folder.filePath(".y.kestrify-part")));
        const QStringList removed = removePartialFiles(folder.filePath(".z.kestrify-part"));
        QCOMPARE(removed.size(), 3);
        // These names start with a dot, so without QDir::Hidden they would be missing from the
        // list and the comparison would say nothing.
        QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        // Plain code order puts "-2" before ".12", because the dash comes just before the dot; the
        // expected list is written in that order.
        left.sort();
        QCOMPARE(left, (QStringList{".y.kestrify-part", ".z.kestrify-part-2", ".z.kestrify-part.12.kept.1",
                                    ".z.kestrify-part.13", ".z.kestrify-part.kestrify-part", ".z.kestrify-part.x"}));
        // A link at the partial name itself is left too.
        QVERIFY(removePartialFiles(folder.filePath(".y.kestrify-part")).isEmpty());
        QVERIFY(QFileInfo(folder.filePath(".y.kestrify-part")).isSymLink());
        // The one byte written at the start is still there, so the target was neither removed nor
        // emptied through the link.
        QCOMPARE(QFileInfo(victim).size(), qint64(1));
    }

    // A file is placed only while it is the file we made: a link or another file swapped in at
    // its name is never moved under the final name, nor written through.
    void publishFileMovesOnlyTheFileWeMade()
    {
        QTemporaryDir folder;
        QTemporaryDir outside;
        const QString victim = outside.filePath("victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("ours") == 4);
        // Closing writes the content out and lets the same object be opened again for the check at
        // the end.
        file.close();
        const QString partial = folder.filePath(".p.kestrify-part");
        // The empty identity says that no earlier file is to be recognized. The 10 becomes the
        // length of the file, as the size check after publishing shows.
        const ClaimedPartial claimed = claimPartialFile(folder.filePath("p"), partial, {}, false, 10, true);
        QVERIFY(!claimed.error);
        QCOMPARE(claimed.path, partial);
        // Without a known identity the later calls would have nothing to compare the swapped file
        // with.
        QVERIFY(claimed.identity.isKnown());
        // Swapped: the name now holds a link to a file of ours elsewhere.
        QVERIFY(QFile::remove(partial));
        QVERIFY(QFile::link(victim, partial));
        const auto error = publishFile(partial, folder.filePath("p"), claimed.identity);
        QVERIFY(error);
        // The refusal has a code of its own, ESTALE, which tells a replaced file from an ordinary
        // failure to move it.
        QCOMPARE(error->code, ESTALE);
        QVERIFY(!QFileInfo::exists(folder.filePath("p")));
        QVERIFY(QFileInfo(partial).isSymLink());
        // Claimed again, the link is left alone and a fresh name is made.
        const ClaimedPartial fresh = claimPartialFile(folder.filePath("p"), partial, claimed.identity, true, 10, true);
        QVERIFY(!fresh.error);
        QVERIFY(!fresh.keptBytes);
        QCOMPARE(fresh.path, partial + "-2");
        // publishFile returns an error or nothing, so the negation here means success.
        QVERIFY(!publishFile(fresh.path, folder.filePath("p"), fresh.identity));
        QCOMPARE(QFileInfo(folder.filePath("p")).size(), qint64(10));
        QVERIFY(!QFileInfo(folder.filePath("p")).isSymLink());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The linked file still holds its own text, so claiming the name did not write through the
        // link.
        QCOMPARE(file.readAll(), QByteArray("ours"));
    }

    void partialPath_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("expected");
        // The partial file stays in the destination's folder; the dot goes before the file name,
        // not before the path.
        QTest::newRow("plain") << "/d/file.iso" << "/d/.file.iso.kestrify-part";
        QTest::newRow("numbered") << "/d/a (1).tar.gz" << "/d/.a (1).tar.gz.kestrify-part";
        // Names are fitted when they are given (fittedFilename): the partial name is never cut, so
        // two long names never share one.
        QTest::newRow("long name whole") << "/d/" + QString(220, 'x') << "/d/." + QString(220, 'x') + ".kestrify-part";
    }
    void partialPath()
    {
        QFETCH(QString, destination);
        QFETCH(QString, expected);
        QCOMPARE(partialPathFor(destination), expected);
    }

    void numberedFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension kept") << "photo.jpg" << 1 << "photo (1).jpg";
        QTest::newRow("second") << "photo.jpg" << 2 << "photo (2).jpg";
        // "tar.gz" counts as one extension, so the number goes before both parts.
        QTest::newRow("tar.gz whole") << "archive.tar.gz" << 1 << "archive (1).tar.gz";
        QTest::newRow("tar.xz whole") << "linux.tar.xz" << 3 << "linux (3).tar.xz";
        // Other names are split at their last dot alone, so "v1.2" stays together.
        QTest::newRow("other double dot") << "v1.2.zip" << 1 << "v1.2 (1).zip";
        QTest::newRow("no extension") << "README" << 1 << "README (1)";
        // Nothing stands before "tar.gz" here, so the double extension does not apply and the last
        // dot decides.
        QTest::newRow("only tar.gz") << "tar.gz" << 1 << "tar (1).gz";
    }
    void numberedFilename()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        QFETCH(QString, expected);
        QCOMPARE(::numberedFilename(name, number), expected);
    }

    void freeFilenameSkipsFilesPartialsAndTakenNames()
    {
        const QString folder = TestEnvironment::setUp().root() + "/free-names";
        // Leftovers of an earlier run would take further numbers and shift the expected names.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder + "/a (1).bin"));  // a folder counts too
        // The second file is the partial of "a (2).bin". It takes number 2 although no file of
        // that final name exists yet.
        for (const QString &name : {QString("a.bin"), QString(".a (2).bin.kestrify-part")}) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A free name comes back without a number, and an empty callback is accepted.
        QCOMPARE(freeFilename(folder, "b.bin", {}), QString("b.bin"));
        // a.bin is a file, (1) a folder and (2) has a partial file, so (3) is the first free one.
        QCOMPARE(freeFilename(folder, "a.bin", {}), QString("a (3).bin"));
        // The callback reports names that are spoken for but not on disk, which moves the answer
        // on to (4).
        QCOMPARE(freeFilename(folder, "a.bin", [](const QString &name) { return name == "a (3).bin"; }), QString("a (4).bin"));
    }

    void rangeSplit_data()
    {
        QTest::addColumn<QList<qint64>>("ranges");  // start, end, downloaded of each chunk
        QTest::addColumn<QList<int>>("running");
        QTest::addColumn<int>("index");             // -1: no split
        QTest::addColumn<qint64>("newEnd");
        const qint64 mib = 1048576;
        // Chunk 0 has 3 MiB left and chunk 1 has 4, so chunk 1 is cut. The middle of 4 to 8 MiB is
        // 6 MiB, and the inclusive end is one byte less.
        QTest::newRow("largest left is split at its middle")
            << QList<qint64>{0, 4 * mib - 1, mib, 4 * mib, 8 * mib - 1, 0} << QList<int>{0, 1} << 1 << 6 * mib - 1;
        // Chunk 1 is as long as chunk 0 but has just 1 MiB left, so what remains decides and not
        // the length.
        QTest::newRow("bytes in count")
            << QList<qint64>{0, 4 * mib - 1, 0, 4 * mib, 8 * mib - 1, 3 * mib} << QList<int>{0, 1} << 0 << 2 * mib - 1;
        const qint64 least = kMinimumSplitBytes;
        // Both chunks have exactly the minimum left, which is not enough: a chunk needs more than
        // that to be split.
        QTest::newRow("nothing over the minimum")
            << QList<qint64>{0, least - 1, 0, least, 2 * least - 1, 0} << QList<int>{0, 1} << -1 << qint64(0);
        // Chunk 0 has 4 MiB left but is not running, and the running one has least - 9 bytes,
        // under the minimum.
        QTest::newRow("only running chunks")
            << QList<qint64>{0, 4 * mib - 1, 0, 4 * mib, 4 * mib + least - 10, 0} << QList<int>{1} << -1 << qint64(0);
    }
    void rangeSplit()
    {
        QFETCH(QList<qint64>, ranges);
        QFETCH(QList<int>, running);
        QFETCH(int, index);
        QFETCH(qint64, newEnd);
        QList<DownloadChunk> chunks;
        // The rows are flat lists, three numbers to a chunk. The bound at + 2 keeps an incomplete
        // triple from being read.
        for (qsizetype at = 0; at + 2 < ranges.size(); at += 3) {
            DownloadChunk chunk;
            chunk.startByte = ranges[at];
            chunk.endByte = ranges[at + 1];
            chunk.downloadedBytes = ranges[at + 2];
            chunks.append(chunk);
        }
        const auto split = chooseSplit(chunks, QSet<int>(running.begin(), running.end()));
        QCOMPARE(split ? split->index : -1, index);
        if (split)
            QCOMPARE(split->newEnd, newEnd);
    }

    void balancedSplit_data()
    {
        QTest::addColumn<double>("keptSpeed");
        QTest::addColumn<double>("takerSpeed");
        QTest::addColumn<qint64>("least");
        QTest::addColumn<qint64>("kept");  // bytes of the 1000 left that the running task keeps
        // With both speeds at zero there is no ratio to form, so the rest is halved.
        QTest::newRow("speeds unknown: half") << 0.0 << 0.0 << qint64(10) << qint64(500);
        QTest::newRow("equal speeds: half") << 5.0 << 5.0 << qint64(10) << qint64(500);
        // The split lets both finish together: 100 bytes at speed 1 and 900 at speed 9 each take
        // 100 units of time.
        QTest::newRow("taker nine times faster") << 1.0 << 9.0 << qint64(10) << qint64(100);
        // The ratio alone would leave 900 bytes with the running task; the cap holds it at half.
        QTest::newRow("never more than half") << 9.0 << 1.0 << qint64(10) << qint64(500);
        // The ratio alone would leave 1 byte, so the margin raises it to 64.
        QTest::newRow("at least the margin") << 1.0 << 999.0 << qint64(64) << qint64(64);
        // The margin of 800 exceeds half of the rest, and half wins: the cap has the last word.
        QTest::newRow("margin over half") << 1.0 << 9.0 << qint64(800) << qint64(500);
    }
    void balancedSplit()
    {
        QFETCH(double, keptSpeed);
        QFETCH(double, takerSpeed);
        QFETCH(qint64, least);
        QFETCH(qint64, kept);
        // The rest starts at 2000 and is 1000 bytes long. The result is an inclusive end, so
        // keeping 100 bytes means 2099.
        QCOMPARE(balancedSplitEnd(2000, 1000, keptSpeed, takerSpeed, least), 2000 + kept - 1);
    }

    void removeAllTakesOnlyTheDownloadsFiles()
    {
        const QString folder = TestEnvironment::setUp().root() + "/names";
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const TemporaryNames names{folder, "AAA"};
        // Three names belong to "AAA" in its different forms; "BBB.part" belongs to another
        // download in the same folder and must survive.
        for (const QString &name : {"AAA.part", "AAA_chunk_0", "AAA.assembling", "BBB.part"}) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        names.removeAll();
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"BBB.part"});
    }
};

// As this class too is defined in a .cpp file, its moc output has to be included after it.
KESTRIFY_TEST_GUILESS_MAIN(EngineUnitsTest)
#include "tst_engine_units.moc"
