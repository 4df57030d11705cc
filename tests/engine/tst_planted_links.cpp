// Links planted in a download folder another account can write to: at the partial file before a
// restart, before a chunk's retry or a single connection's retry, and at the final name. The
// link's target is never written to (content and modification time stay), the link is left
// alone, and the download completes byte-identical under its name, or fails clearly where its
// final name is taken.
#include "EngineFixture.h"
#include "store/DownloadStore.h"

#include <QTemporaryDir>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <utime.h>

namespace {
constexpr int patience = 60000;
constexpr qint64 kChunked = 3 * 1024 * 1024 + 311;  // four chunks
constexpr qint64 kSingle = 1500000;                 // one connection
constexpr time_t kVictimTime = 1000000000;           // 2001
const QByteArray kVictimBytes = "a file of ours the link points at\n";

QString linkTarget(const QString &path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(length)));
}

bool isRegularFile(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

time_t modificationTime(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mtime : 0;
}

// What another account does: takes the name away from us and puts a link to `target` there.
bool plantLink(const QString &at, const QString &target)
{
    ::unlink(QFile::encodeName(at).constData());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}
}  // namespace

class PlantedLinksTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        resetDownloads();
        m_outside = std::make_unique<QTemporaryDir>();
        QVERIFY(m_outside->isValid());
        QFile victim(victimPath());
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write(kVictimBytes);
        victim.close();
        const struct utimbuf times{kVictimTime, kVictimTime};
        QCOMPARE(::utime(QFile::encodeName(victimPath()).constData(), &times), 0);
    }
    void cleanup() { QVERIFY2(victimUntouched(), "the link's target was written to"); }

    void linkAtThePartialFile_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<qint64>("size");
        QTest::newRow("before a restart, chunks") << "restart" << kChunked;
        QTest::newRow("before a restart, one connection") << "restart" << kSingle;
        QTest::newRow("before a chunk's retry") << "retry" << kChunked;
        QTest::newRow("before a single connection's retry") << "retry" << kSingle;
    }
    void linkAtThePartialFile()
    {
        QFETCH(QString, when);
        QFETCH(qint64, size);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 91);
        route.etag = "\"planted\"";
        route.bytesPerSecond = when == "restart" ? 300000 : 2000000;
        if (when == "retry") {
            // The first GET of the last range (or of the one connection) is answered 503: a retry is due.
            const QByteArray first = size > kSingleConnectionLimit
                                         ? "bytes=" + QByteArray::number(size / 4 * 3) + "-"
                                         : QByteArray();
            auto failed = std::make_shared<std::atomic<bool>>(false);
            route.perRequest = [failed, first](const RecordedRequest &request, TestRoute &answer) {
                const bool match = first.isEmpty() ? !request.hasHeader("Range") : request.header("Range").startsWith(first);
                if (request.method != "GET" || !match || failed->exchange(true))
                    return;
                answer.honourRanges = false;
                answer.status = 503;
                answer.body = "busy";
            };
        }
        server.setRoute("/planted.bin", route);
        const QString partial = QDir(downloadsDir()).filePath(".planted.bin.kestrify-part");
        const QString target = QDir(downloadsDir()).filePath("planted.bin");
        Download *download = nullptr;
        std::unique_ptr<DownloadStore> store;
        std::unique_ptr<TestManager> manager;
        std::optional<EventRecorder> events;
        if (when == "restart") {
            {
                DownloadStore first(storePath());
                TestManager before;
                QVERIFY(useStoreAndWait(before, first));
                Download *running = addAndWait(before, server.url("/planted.bin"));
                QVERIFY(running);
                QVERIFY(QTest::qWaitFor([&] { return running->downloadedBytes() >= size / 3; }, patience));
                before.flushStore();
            }  // the app is gone; meanwhile the other account plants the link
            QVERIFY(plantLink(partial, victimPath()));
            TestRoute fast = route;
            fast.bytesPerSecond = 0;
            server.setRoute("/planted.bin", fast);
            store = std::make_unique<DownloadStore>(storePath());
            manager = std::make_unique<TestManager>();
            events.emplace(*manager);
            QVERIFY(useStoreAndWait(*manager, *store));
            QCOMPARE(manager->downloads().size(), 1);
            download = manager->downloads().first();
        } else {
            manager = std::make_unique<TestManager>();
            events.emplace(*manager);
            manager->values.autoRetryFailed = true;
            // The link comes while the failed transfer waits for its retry.
            auto planted = std::make_shared<bool>(false);
            manager->setRetryScheduler([planted, partial, this](QObject *context, int, std::function<void()> work) {
                if (!std::exchange(*planted, true))
                    QVERIFY(plantLink(partial, victimPath()));
                QTimer::singleShot(0, context, std::move(work));
            });
            download = addAndWait(*manager, server.url("/planted.bin"));
            QVERIFY(download);
        }
        QVERIFY(waitUntilFinished(download, patience));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QVERIFY(isRegularFile(target));
        QCOMPARE(sha256OfFile(target), sha256OfBytes(route.body));
        // The link is left where it was, as it was; nothing else of the download stays.
        QCOMPARE(linkTarget(partial), victimPath());
        QStringList left = filesIn(downloadsDir());
        left.sort();
        QCOMPARE(left, (QStringList{".planted.bin.kestrify-part", "planted.bin"}));
        QVERIFY(events->all().contains(EngineEvent{.kind = EngineEvent::partialNotOurs, .download = download->id(),
                                                   .name = ".planted.bin.kestrify-part", .other = ".planted.bin.kestrify-part-2"}));
    }

    // A link at the final name: taken before the download is named, it gets the next free name;
    // planted while it runs, the move into place fails clearly and nothing is written through it.
    void linkAtTheFinalName_data()
    {
        QTest::addColumn<bool>("beforeNaming");
        QTest::addColumn<qint64>("size");
        QTest::newRow("before naming, chunks") << true << kChunked;
        QTest::newRow("before naming, one connection") << true << kSingle;
        QTest::newRow("while running, chunks") << false << kChunked;
        QTest::newRow("while running, one connection") << false << kSingle;
    }
    void linkAtTheFinalName()
    {
        QFETCH(bool, beforeNaming);
        QFETCH(qint64, size);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 92);
        route.bytesPerSecond = 2000000;
        server.setRoute("/final.bin", route);
        const QString finalPath = QDir(downloadsDir()).filePath("final.bin");
        if (beforeNaming)
            QVERIFY(plantLink(finalPath, victimPath()));
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/final.bin"));
        QVERIFY(download);
        if (!beforeNaming)
            QVERIFY(plantLink(finalPath, victimPath()));
        QVERIFY(waitUntilFinished(download, patience));
        QCOMPARE(linkTarget(finalPath), victimPath());
        if (beforeNaming) {
            QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
            QCOMPARE(download->filename(), QStringLiteral("final (1).bin"));
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessageText(), QStringLiteral("Could not move “final.bin”: File exists"));
        }
        QStringList left = filesIn(downloadsDir());
        left.sort();
        QStringList expected{"final.bin"};
        if (beforeNaming)
            expected.prepend("final (1).bin");
        else
            expected.prepend(".final.bin.kestrify-part");  // every byte kept for a retry, under its own name
        QCOMPARE(left, expected);
    }

private:
    QString victimPath() const { return m_outside->filePath("victim.txt"); }
    QString storePath() const { return m_outside->filePath("downloads.sqlite"); }
    bool victimUntouched() const
    {
        QFile victim(victimPath());
        return victim.open(QIODevice::ReadOnly) && victim.readAll() == kVictimBytes &&
               modificationTime(victimPath()) == kVictimTime;
    }

    std::unique_ptr<QTemporaryDir> m_outside;
};

KESTRIFY_TEST_GUILESS_MAIN(PlantedLinksTest)
#include "tst_planted_links.moc"
