// Where a download's bytes go: one partial file beside the destination, never a chunk copy;
// the folder made ready first; modes as any new file gets; names never taken twice; a large
// file on a filesystem that could not hold it twice.
#include "EngineFixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 3 MiB and 777 bytes, 3146505 in all: the size behind the rows labelled as chunks. The odd
// remainder keeps the last chunk's end off any round boundary.
constexpr qint64 kChunkedSize = 3 * 1024 * 1024 + 777;
constexpr qint64 kSingleSize = 700000;

// A rate of 0 is what a test gets when it does not care about timing; tests that must look at a
// download while it still runs pass a rate to stretch it.
TestRoute routeOf(qint64 size, quint32 seed, qint64 rate = 0)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.bytesPerSecond = rate;
    return route;
}

// Permission bits with setuid, setgid and sticky, the file type masked off. A failed stat gives
// -1, which no real mode equals, so a missing file fails the comparison.
int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The umask belongs to the whole process, so it also governs files made on other threads.
// Restoring it in a destructor matters because a failing QVERIFY or QCOMPARE returns from the test
// at once, and later tests would otherwise inherit the mask.
struct UmaskScope {
    mode_t previous;
    explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous); }
};
}  // namespace

// Qt Test runs each private slot as a test; one with a matching _data slot runs once per row.
class FilePlacementTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row. The exact folder listings below depend on nothing
    // being left over from the run before.
    void init() { resetDownloads(); }

    void chunksAreWrittenInPlaceAndNeverCopied()
    {
        TestHttpServer server;
        const TestRoute route = routeOf(kChunkedSize, 51, 3 * 1024 * 1024);
        server.setRoute("/place.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        // Every name seen in either folder while the download runs.
        QSet<QString> seen;
        // Declared after the set and the manager its callback refers to, so it is destroyed before
        // them when a check returns early.
        QTimer watcher;
        // The timer fires only while the waits below spin the event loop. It samples every 5 ms,
        // so a file living for less than that can escape it; the limited rate keeps the download
        // around long enough to be seen.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            for (const QString &folder : {downloadsDir(), manager.temporaryDirectory()})
                for (const QString &name : filesIn(folder))
                    seen.insert(name);
        });
        watcher.start(5);
        Download *download = addAndWait(manager, server.url("/place.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        watcher.stop();
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(manager.job(download->id())->partialPath(), QDir(downloadsDir()).filePath(".place.bin.kestrify-part"));
        // Proves that the sampling really caught the download in progress. Without it, a watcher
        // that never fired would leave an empty set and pass the check below.
        QVERIFY(seen.contains(".place.bin.kestrify-part"));
        // With the partial and the final name taken out, whatever remains is an extra file, and
        // the failure message lists it.
        seen.remove(".place.bin.kestrify-part");
        seen.remove("place.bin");
        QVERIFY2(seen.isEmpty(), qPrintable(QStringList(seen.values()).join(' ')));
        // The move into place follows the last chunk.
        QVERIFY(events.indexOf(EngineEvent::allChunksComplete) >= 0);
        // Neighbouring positions mean that nothing else was recorded between the two events. The
        // check for a found index must come first: a missing event at -1 plus 1 would match a
        // completion at 0.
        QCOMPARE(events.indexOf(EngineEvent::allChunksComplete) + 1, events.indexOf(EngineEvent::completed));
        QCOMPARE(filesIn(downloadsDir()), QStringList{"place.bin"});
    }

    void finishedFilesGetTheUmasksMode_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("mask");
        QTest::newRow("one connection, 022") << kSingleSize << 022;
        QTest::newRow("one connection, 077") << kSingleSize << 077;
        QTest::newRow("chunks, 022") << kChunkedSize << 022;
        QTest::newRow("chunks, 077") << kChunkedSize << 077;
    }
    void finishedFilesGetTheUmasksMode()
    {
        QFETCH(qint64, size);
        QFETCH(int, mask);
        // Set before the manager exists and, being declared first, restored after it is gone, so
        // every file the download makes falls under this mask.
        const UmaskScope scope{mode_t(mask)};
        TestHttpServer server;
        const TestRoute route = routeOf(size, 52);
        server.setRoute("/mode.bin", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/mode.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // Mask 022 must give 0644 and 077 must give 0600. A file left with the private 0600 of a
        // typical temporary file fails the 022 rows.
        QCOMPARE(modeOf(download->destinationPath()), 0666 & ~mask);
    }

    // Three URLs end in the same name but serve different bodies, so a shared or swapped file
    // shows up as a wrong hash.
    void concurrentDownloadsOfOneNameNeverShareIt()
    {
        TestHttpServer server;
        const TestRoute first = routeOf(kChunkedSize, 53, 4 * 1024 * 1024);
        const TestRoute second = routeOf(kSingleSize, 54, 1024 * 1024);
        const TestRoute third = routeOf(kSingleSize + 1, 55);
        server.setRoute("/a/archive.tar.gz", first);
        server.setRoute("/b/archive.tar.gz", second);
        server.setRoute("/c/archive.tar.gz", third);
        TestManager manager;
        QList<Download *> added;
        // All three are added without waiting for one another, so names are chosen while other
        // downloads are still under way.
        for (const char *path : {"/a/archive.tar.gz", "/b/archive.tar.gz", "/c/archive.tar.gz"})
            manager.addDownload(server.url(path), {}, {}, [&](Download *download) { added.append(download); });
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 3, 30000);
        QMap<QString, QByteArray> expected;
        for (Download *download : added) {
            QVERIFY(waitUntilFinished(download));
            QCOMPARE(download->status(), DownloadStatus::completed);
            const QString path = download->url().path();
            // The callbacks may arrive in any order, so the expected body is picked by URL, not by
            // position in the list.
            const TestRoute &route = path.startsWith("/a/") ? first : path.startsWith("/b/") ? second : third;
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
            QCOMPARE(QFileInfo(download->destinationPath()).fileName(), download->filename());
            expected.insert(download->filename(), sha256OfBytes(route.body));
        }
        // The number goes before the whole ".tar.gz", not before ".gz" alone. Which download gets
        // which name is left open; only the set of names is fixed.
        QCOMPARE(filesIn(downloadsDir()), (QStringList{"archive (1).tar.gz", "archive (2).tar.gz", "archive.tar.gz"}));
    }

    // A failing download removes only files it made, by their names: not the partial file of a
    // download whose name begins with its own.
    void aFailingDownloadLeavesAnothersFiles_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("running on one connection") << kSingleSize;
        QTest::newRow("running in chunks") << kChunkedSize;
    }
    // The names are chosen to collide: "z" has the partial file ".z.kestrify-part", which is also
    // the beginning of ".z.kestrify-part.kestrify-part", the partial file of the other download.
    // Cleaning up by prefix would delete the wrong one.
    void aFailingDownloadLeavesAnothersFiles()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        // Slow enough to be still running while the other fails: 700000 bytes at 400000 a second
        // take about 1.75 seconds.
        const TestRoute running = routeOf(size, 59, 400000);
        server.setRoute("/z.kestrify-part", running);
        TestRoute failing = routeOf(kSingleSize, 60);
        // Only GET is refused. A HEAD still gets the route's normal answer.
        failing.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            if (request.method == "GET")
                answer.status = 404;
        };
        server.setRoute("/z", failing);
        TestManager manager;
        Download *other = addAndWait(manager, server.url("/z.kestrify-part"));
        QVERIFY(other);
        // Bytes must have arrived before the failing download starts, or there might be no partial
        // file yet for it to harm.
        QVERIFY(QTest::qWaitFor([&] { return other->downloadedBytes() > 0; }, 30000));
        QVERIFY(QFileInfo::exists(QDir(downloadsDir()).filePath(".z.kestrify-part.kestrify-part")));
        Download *z = addAndWait(manager, server.url("/z"));
        QVERIFY(z);
        QVERIFY(waitUntilFinished(z));
        QCOMPARE(z->status(), DownloadStatus::failed);
        // Checked apart from the final hash, because on Unix a deleted file that is still open can
        // go on being written without an error.
        QVERIFY(QFileInfo::exists(QDir(downloadsDir()).filePath(".z.kestrify-part.kestrify-part")));
        QVERIFY(waitUntilFinished(other));
        QVERIFY2(other->status() == DownloadStatus::completed, qPrintable(other->errorMessageText()));
        QCOMPARE(sha256OfFile(other->destinationPath()), sha256OfBytes(running.body));
        QCOMPARE(filesIn(downloadsDir()), QStringList{"z.kestrify-part"});
    }

    // Long names from the server are shortened on a character boundary, keeping the extension,
    // so that the partial name fits the folder's filesystem too; a taken one is numbered within it.
    void longNamesFit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");
        const QString e(QChar(0x00E9));
        const QString cjk(QChar(0x4E2D));
        const QString emoji = QString::fromUcs4(U"🚀");
        QTest::newRow("600 x é, .bin") << e.repeated(300) << ".bin" << kSingleSize << false;
        QTest::newRow("600 x é, .bin, chunks") << e.repeated(300) << ".bin" << kChunkedSize << false;
        QTest::newRow("240 bytes of CJK, none") << cjk.repeated(80) << "" << kSingleSize << false;
        QTest::newRow("600 bytes of emoji, .tar.gz") << emoji.repeated(150) << ".tar.gz" << kSingleSize << false;
        QTest::newRow("250 ASCII, .iso") << QString(246, 'a') << ".iso" << kSingleSize << false;
        // The dot here does not begin an extension: the expected extension is empty, so the number
        // must come at the very end, after the emoji.
        QTest::newRow("240 bytes, a dotted emoji name, taken") << "x." + emoji.repeated(59) << "" << kSingleSize << true;
        QTest::newRow("450 bytes of CJK, .txt, taken") << cjk.repeated(150) << ".txt" << kSingleSize << true;
    }
    void longNamesFit()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        TestHttpServer server;
        TestRoute route = routeOf(size, 61);
        // The extended header form carries UTF-8 as percent escapes, so names outside ASCII
        // survive. The URL's own "long" must give way to this name.
        route.extraHeaders.append({"Content-Disposition",
                                   "attachment; filename*=UTF-8''" + (name + extension).toUtf8().toPercentEncoding()});
        server.setRoute("/long", route);
        TestManager manager;
        QStringList names;
        // The first round's file stays in the folder, so the second round asks for a name that is
        // already taken.
        for (int round = 0; round < (taken ? 2 : 1); ++round) {
            Download *download = addAndWait(manager, server.url("/long"));
            QVERIFY(download);
            QVERIFY(waitUntilFinished(download));
            QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
            const QString placed = QFileInfo(download->destinationPath()).fileName();
            QCOMPARE(placed, download->filename());
            names.append(placed);
        }
        // Asked of the real folder, since the limit depends on its filesystem. It counts bytes,
        // not characters.
        const int nameMax = int(::pathconf(QFile::encodeName(downloadsDir()).constData(), _PC_NAME_MAX));
        const QString whole = name + extension;
        for (qsizetype round = 0; round < names.size(); ++round) {
            const QString &placed = names[round];
            // The 35 spare bytes cover the leading dot, the 14 of ".kestrify-part" and 20 for what
            // follows. With a limit of 255, a final name may take 220 bytes.
            const QByteArray bytes = placed.toUtf8();
            // The final name and every partial name of it (".NAME.kestrify-part-NNN", a finished
            // body's ".NAME.kestrify-part.TASK.kept") fit.
            QVERIFY2(bytes.size() + 35 <= nameMax, qPrintable(QString::number(bytes.size())));
            // An emoji is two UTF-16 units; a name cut between them would not survive the trip
            // through UTF-8 unchanged.
            QCOMPARE(QString::fromUtf8(bytes), placed);  // whole characters only
            // For ".txt" the first round expects ".txt" and the second " (1).txt".
            const QString tail = (round == 0 ? QString() : QStringLiteral(" (%1)").arg(round)) + extension;
            QVERIFY2(placed.endsWith(tail), qPrintable(placed));
            const QString stem = placed.chopped(tail.size());
            QVERIFY(!stem.isEmpty());
            // What precedes the tail must be an unaltered beginning of the server's name.
            QVERIFY2(whole.startsWith(stem), qPrintable(placed));
            // Cutting on a character boundary can waste up to 3 bytes, hence the 4. With a limit
            // of 255, 150 CJK characters and ".txt" shrink to 72 characters, 216 + 4 = 220 bytes;
            // 255 is above the bound of 247.
            if (whole.toUtf8().size() + 35 > nameMax)
                QVERIFY(bytes.size() + 35 > nameMax - 4 - tail.toUtf8().size());  // cut no shorter than it had to be
        }
        QCOMPARE(filesIn(downloadsDir()).size(), names.size());
    }

    void aMissingFolderIsCreatedFirst()
    {
        TestHttpServer server;
        const TestRoute route = routeOf(kChunkedSize, 56);
        server.setRoute("/new.bin", route);
        TestManager manager;
        const QString folder = TestEnvironment::setUp().root() + "/not/yet/there";
        // Clears what an earlier run may have created, so that the folder is truly missing,
        // parents included.
        QDir(TestEnvironment::setUp().root() + "/not").removeRecursively();
        manager.values.downloadFolder = folder;
        Download *download = addAndWait(manager, server.url("/new.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(download->destinationPath(), folder + "/new.bin");
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

    // A download folder whose own name is a link of the user's (kept on another disk) is used.
    void aFolderReachedThroughALinkOfOursIsUsed_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one connection") << kSingleSize;
        QTest::newRow("chunks") << kChunkedSize;
    }
    void aFolderReachedThroughALinkOfOursIsUsed()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        const TestRoute route = routeOf(size, 62);
        server.setRoute("/linked.bin", route);
        QTemporaryDir real;
        const QString link = TestEnvironment::setUp().root() + "/linked-downloads";
        // Making a link fails if the name exists, and a run that stopped at a failed check leaves
        // its link behind. Removing a link does not touch its target.
        QFile::remove(link);
        QVERIFY(QFile::link(real.path(), link));
        TestManager manager;
        manager.values.downloadFolder = link;
        Download *download = addAndWait(manager, server.url("/linked.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        // Read through the real folder, not the link, to show that the bytes reached the target.
        QCOMPARE(sha256OfFile(real.filePath("linked.bin")), sha256OfBytes(route.body));
        QCOMPARE(filesIn(real.path()), QStringList{"linked.bin"});
        QFile::remove(link);
    }

    void aFolderThatCannotBeMadeFailsAtOnce()
    {
        TestHttpServer server;
        server.setRoute("/no.bin", routeOf(kChunkedSize, 57));
        // A regular file where a parent folder should be makes creation fail even for root, which
        // a permission bit would not.
        const QString blocker = TestEnvironment::setUp().root() + "/a-file";
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TestManager manager;
        manager.values.downloadFolder = blocker + "/below";
        Download *download = addAndWait(manager, server.url("/no.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        // A missing message becomes an empty string, so the comparison below fails cleanly.
        const QString message = download->errorMessage().value_or(QString());
        QCOMPARE(message, QString("Could not create the download folder “%1”").arg(blocker + "/below"));
        // Nothing was fetched for it.
        for (const RecordedRequest &request : server.requestsFor("/no.bin"))
            QVERIFY(request.method == "HEAD" || request.header("Range") == "bytes=0-0");
    }

    // The file is 200 MiB and the filesystem 300 MiB: one copy fits, while two would need 400.
    void aLargeFileFitsOnAFilesystemThatCouldNotHoldItTwice()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a filesystem needs root");
        const QString mount = TestEnvironment::setUp().root() + "/disk-300m";
        QDir().mkpath(mount);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=300m", "tmpfs", mount}) != 0)
            QSKIP("this machine does not allow mounting a tmpfs");
        // Unmounts on every way out. Declared before the server and manager, it is destroyed after
        // them; a mount with files still open on it would refuse to go.
        struct Unmount {
            QString path;
            ~Unmount() { QProcess::execute("umount", {path}); }
        } unmount{mount};
        // Kept off the small mount, so the served original takes none of its space.
        QTemporaryDir source;
        const QString sourceFile = source.filePath("big.bin");
        constexpr qint64 size = 200 * 1024 * 1024;
        writeTestFile(sourceFile, size, 58);
        TestHttpServer server;
        TestRoute route;
        route.filePath = sourceFile;
        server.setRoute("/big.bin", route);
        SessionConfiguration configuration = SessionConfiguration::defaults();
        // The temporary folder shares the mount with the downloads, so a second copy in either
        // place would run out of space.
        configuration.temporaryDirectory = mount + "/tmp";
        TestManager manager(configuration);
        manager.values.downloadFolder = mount + "/downloads";
        manager.values.maxConnections = 8;
        Download *download = addAndWait(manager, server.url("/big.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, 300000));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfFile(sourceFile));
        QCOMPARE(filesIn(mount + "/downloads"), QStringList{"big.bin"});
        QFile::remove(download->destinationPath());
    }
};

KESTRIFY_TEST_GUILESS_MAIN(FilePlacementTest)
#include "tst_file_placement.moc"
