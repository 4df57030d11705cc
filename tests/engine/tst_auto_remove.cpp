// Auto-remove Completed and Auto-remove Deleted Files: which downloads leave the list, and
// that a removed completed download keeps its file.
#include "EngineFixture.h"

namespace {
// Each test passes its own seeds, so a hash check against `route.body` also tells one download's
// file from another's. The 120000 bytes matter to the slow route below, where size and rate set
// how long the transfer runs.
TestRoute routeOf(quint32 seed, int status = 200)
{
    TestRoute route;
    route.body = testBytes(120000, seed);
    route.status = status;
    return route;
}
}  // namespace

class AutoRemoveTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so no row
    // starts with the downloads of the one before.
    void init() { resetDownloads(); }

    void completedDownloadsLeaveTheList_data()
    {
        QTest::addColumn<bool>("autoRemove");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("listed");
        QTest::newRow("on, completed") << true << 200 << false;
        QTest::newRow("on, failed stays") << true << 404 << true;
        QTest::newRow("off, completed stays") << false << 200 << true;
    }
    // Runs one download to its end and looks it up by id, since a removed entry may no longer be
    // reached through its pointer.
    void completedDownloadsLeaveTheList()
    {
        QFETCH(bool, autoRemove);
        QFETCH(int, status);
        QFETCH(bool, listed);
        TestHttpServer server;
        const TestRoute route = routeOf(71, status);
        server.setRoute("/done.bin", route);
        TestManager manager;
        manager.values.autoRemoveCompleted = autoRemove;
        QSignalSpy finished(&manager, &DownloadManager::downloadFinished);
        Download *download = addAndWait(manager, server.url("/done.bin"));
        QVERIFY(download);
        // Path and id are copied while the download is surely there; after the finish the manager
        // may already have dropped it, and `download` is not used again.
        const QString destination = download->destinationPath();
        const QUuid id = download->id();
        QVERIFY(finished.wait(30000));
        // Polled, so a removal that comes some time after `downloadFinished` still counts.
        QTRY_COMPARE_WITH_TIMEOUT(manager.download(id) != nullptr, listed, 30000);
        QCOMPARE(manager.downloads().size(), listed ? 1 : 0);
        // The 404 row has no body to compare.
        if (status == 200)
            QCOMPARE(sha256OfFile(destination), sha256OfBytes(route.body));  // the file stays
    }

    void downloadsWhoseFileIsGoneLeaveTheList_data()
    {
        QTest::addColumn<bool>("autoRemove");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("listed");
        // A file moved away counts like a deleted one: either way nothing is left at the
        // destination path.
        QTest::newRow("on, file deleted") << true << false << false;
        QTest::newRow("on, file moved") << true << true << false;
        QTest::newRow("off, file deleted") << false << false << true;
    }
    void downloadsWhoseFileIsGoneLeaveTheList()
    {
        QFETCH(bool, autoRemove);
        QFETCH(bool, moved);
        QFETCH(bool, listed);
        TestHttpServer server;
        const TestRoute gone = routeOf(72);
        const TestRoute kept = routeOf(73);
        server.setRoute("/gone.bin", gone);
        server.setRoute("/kept.bin", kept);
        TestManager manager;
        manager.values.autoRemoveDeleted = autoRemove;
        Download *goneDownload = addAndWait(manager, server.url("/gone.bin"));
        Download *keptDownload = addAndWait(manager, server.url("/kept.bin"));
        QVERIFY(goneDownload && keptDownload);
        // Both files must be there with the right bytes first, so that the one missing later is
        // missing by the test's own hand.
        QVERIFY(waitUntilFinished(goneDownload) && waitUntilFinished(keptDownload));
        QCOMPARE(sha256OfFile(goneDownload->destinationPath()), sha256OfBytes(gone.body));
        QCOMPARE(sha256OfFile(keptDownload->destinationPath()), sha256OfBytes(kept.body));
        // Copied before the clean-up, which may take `goneDownload` with it.
        const QUuid goneId = goneDownload->id();
        if (moved)
            QVERIFY(QFile::rename(goneDownload->destinationPath(), TestEnvironment::setUp().root() + "/moved.bin"));
        else
            QVERIFY(QFile::remove(goneDownload->destinationPath()));

        manager.removeDownloadsWithMissingFiles();
        // Read once without polling: the entry has to be gone when the call returns. The second
        // download shows that only the one without its file leaves.
        QCOMPARE(manager.download(goneId) != nullptr, listed);
        QVERIFY(manager.download(keptDownload->id()));
        QCOMPARE(sha256OfFile(keptDownload->destinationPath()), sha256OfBytes(kept.body));
        // `QFile::rename` does not overwrite, so a leftover moved.bin would make a later move to
        // that name fail. In the other rows there is nothing to remove and the result is ignored.
        QFile::remove(TestEnvironment::setUp().root() + "/moved.bin");
    }

    // Removing a running download is a cancel: nothing of it stays behind, the partial file neither.
    void removingARunningDownloadCancelsIt()
    {
        TestHttpServer server;
        TestRoute slow = routeOf(74);
        // 120000 bytes at 20000 a second take about 6 s, so the removal comes in mid-transfer.
        slow.bytesPerSecond = 20000;
        server.setRoute("/slow.bin", slow);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/slow.bin"));
        QVERIFY(download);
        // Paths and id text are read before the removal, after which neither the download nor its
        // job may be asked.
        const QString destination = download->destinationPath();
        const QString id = download->idText();
        const QString partial = manager.job(download->id())->partialPath();
        manager.removeDownload(download);
        QVERIFY(manager.downloads().isEmpty());
        QVERIFY(!QFileInfo::exists(destination));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(partial), 30000);
        // Lists again on each poll, hidden files included, whatever in the temporary directory
        // starts with the download's id.
        const auto left = [&] { return QDir(manager.temporaryDirectory()).entryList({id + '*'}, QDir::Files | QDir::Hidden); };
        QTRY_VERIFY2_WITH_TIMEOUT(left().isEmpty(), qPrintable(left().join(' ')), 30000);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(AutoRemoveTest)
#include "tst_auto_remove.moc"
