// Bodies written through the write queue: whether the disk thread or the caller makes the writes,
// every byte lands at its offset, in order, the progress says so only once it is in the file,
// and a failed write is told.
#include "engine/transfer/BodyWriteQueue.h"
#include "engine/transfer/EarlyWriteback.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {
// A piece of a body: `length` bytes at `offset`; `round` sends what is due to the disk thread
// right after it, as the I/O thread does between its socket rounds.
struct Piece {
    qint64 offset = 0;
    qint64 length = 0;
    bool round = false;
};

QByteArray bytesFor(qint64 offset, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        bytes[i] = char((offset + i) * 7 % 251);
    return bytes;
}
}

Q_DECLARE_METATYPE(QList<Piece>)

class BodyWritesTest : public QObject {
    Q_OBJECT

private slots:
    void everyByteIsInItsPlaceOnceSettled_data()
    {
        constexpr qint64 buffer = qint64(BodyWriteQueue::kBufferBytes);
        QTest::addColumn<QList<Piece>>("pieces");
        QTest::newRow("a short body, settled with nothing queued") << QList<Piece>{{0, 100000}};
        QTest::newRow("a full buffer set aside and a tail") << QList<Piece>{{0, buffer + 40000}};
        QTest::newRow("a buffer queued on the disk thread, then a tail")
            << QList<Piece>{{0, buffer, true}, {buffer, 30000}};
        QTest::newRow("pieces that do not follow on") << QList<Piece>{{0, 5000}, {300000, 7000}, {5000, 2000}};
        QTest::newRow("many small pieces over several buffers")
            << [] {
                   QList<Piece> pieces;
                   for (qint64 at = 0; at < 3 * buffer; at += 16384)
                       pieces.append({at, 16384, at % (buffer / 2) == 0});
                   return pieces;
               }();
    }

    void everyByteIsInItsPlaceOnceSettled()
    {
        QFETCH(QList<Piece>, pieces);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("body"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);

        EarlyWriteback writeback;
        EarlyWriteback::Window window;
        std::atomic<qint64> progress{0};
        QByteArray expected;
        {
            BodyWriteQueue queue(writeback);
            BodyWriteQueue::Writer writer;
            writer.fd = fd;
            writer.window = &window;
            writer.progress = &progress;
            qint64 received = 0;
            for (const Piece &piece : pieces) {
                const QByteArray bytes = bytesFor(piece.offset, piece.length);
                if (expected.size() < piece.offset + piece.length)
                    expected.resize(piece.offset + piece.length, '\0');
                expected.replace(piece.offset, piece.length, bytes);
                received += piece.length;
                queue.append(writer, piece.offset, bytes.constData(), size_t(bytes.size()), received, 0);
                if (piece.round)
                    queue.sendRound(BodyWriteQueue::kHoldMs);
            }
            QCOMPARE(queue.settle(writer), 0);
            QCOMPARE(progress.load(), received);
            writeback.finished(fd, window);
        }
        ::close(fd);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);
    }

    // A file that cannot be written: the write's error comes back from settle and the progress
    // stays where the file is.
    void aFailedWriteIsToldAndCountsNothing_data()
    {
        QTest::addColumn<bool>("queuedFirst");
        QTest::newRow("written by the caller") << false;
        QTest::newRow("written by the disk thread") << true;
    }

    void aFailedWriteIsToldAndCountsNothing()
    {
        QFETCH(bool, queuedFirst);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("body"));
        QFile made(path);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);

        EarlyWriteback writeback;
        std::atomic<qint64> progress{0};
        BodyWriteQueue queue(writeback);
        BodyWriteQueue::Writer writer;
        writer.fd = fd;
        writer.progress = &progress;
        const qint64 length = queuedFirst ? qint64(BodyWriteQueue::kBufferBytes) : 1000;
        const QByteArray bytes = bytesFor(0, length);
        queue.append(writer, 0, bytes.constData(), size_t(length), length, 0);
        if (queuedFirst)
            queue.sendRound(BodyWriteQueue::kHoldMs);
        QCOMPARE(queue.settle(writer), EBADF);
        QCOMPARE(progress.load(), qint64(0));
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(BodyWritesTest)
#include "tst_body_writes.moc"
