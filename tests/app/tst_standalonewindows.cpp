// Standalone download windows over the real engine and the loopback test server: one
// opens per new download while the setting is on, its buttons pause, resume and cancel,
// and it is an ordinary window that closes when the download completes, fails for good, is
// cancelled or the setting goes off.
#include "app/StandaloneWindows.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/DownloadManager.h"
#include "model/ByteCountFormat.h"
#include "settings/AppSettings.h"
#include "ui/main/TimeLeftFormat.h"
#include "ViewSingletonsFixture.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

// Checks when standalone windows appear and disappear, and that their buttons act on the download
// they show. The local server offers one file that finishes quickly, one that outlasts each test
// and one whose GET requests fail. Each test gets fresh settings, a fresh manager and a fresh
// StandaloneWindows, turns the setting on if it needs windows, and adds a download through add().
// It then follows the window by the opened and closed signals, by count() or by the download's id.
// The import on this line brings in the statically linked QML module that holds the views.
Q_IMPORT_QML_PLUGIN(Kestrify_UiPlugin)

namespace {
constexpr qint64 kSize = 1'000'000;  // one connection

// Searches depth first through the visual children, not the QObject children, and returns the
// first match or null. A null start is allowed, so a view without a root item simply finds
// nothing.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Clicks the item's centre, mapped to scene coordinates, which in a QQuickView are the window's
// own. A failed check marks the test as failed but returns only from this helper.
void click(QQuickView *view, const QString &name)
{
    QQuickItem *item = findItem(view->rootObject(), name);
    QVERIFY2(item && item->isVisible(), qPrintable(name));
    QTest::mouseClick(view, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// A missing item and an empty text both give an empty string.
QString textOf(QQuickView *view, const QString &name)
{
    QQuickItem *item = findItem(view->rootObject(), name);
    return item ? item->property("text").toString() : QString();
}
}  // namespace

class TestStandaloneWindows : public QObject {
    Q_OBJECT
    // What the views' singletons stand for, as the app provides them.
    ViewSingletonsFixture m_views;


private slots:
    void initTestCase()
    {
        m_files = std::make_unique<TestHttpServer>();
        TestRoute quick;
        quick.body = testBytes(kSize);
        m_files->setRoute("/quick.bin", quick);
        // Still running when each test ends (about a minute for the whole body).
        TestRoute stalled = quick;
        // At 16,000 bytes a second the 1,000,000 bytes take 62.5 seconds, longer than any single
        // 30 second wait in these tests.
        stalled.bytesPerSecond = 16'000;
        m_files->setRoute("/slow.bin", stalled);
        TestRoute broken;
        broken.body = testBytes(kSize);
        // Only GET is answered with 500. A request by another method gets the normal answer, so it
        // is the transfer itself that fails.
        broken.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            if (request.method == "GET")
                answer.status = 500;
        };
        m_files->setRoute("/broken.bin", broken);
    }

    void init()
    {
        // Emptied before AppSettings is created, so nothing stored by an earlier test carries
        // over.
        QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")).clear();
        m_settings = std::make_unique<AppSettings>();
        m_manager = std::make_unique<DownloadManager>();
        // Built last because it is handed the other two objects; cleanup() releases them in the
        // opposite order.
        m_windows = std::make_unique<StandaloneWindows>(*m_manager, *m_settings);
    }

    void cleanup()
    {
        // The slow downloads are still running when their tests end, so they are cancelled before
        // the manager goes.
        for (Download *download : m_manager->downloads())
            m_manager->cancelDownload(download);
        m_windows.reset();
        m_manager.reset();
        m_settings.reset();
    }

    void opensAndClosesWhenTheDownloadCompletes()
    {
        m_settings->setEnableStandaloneWindows(true);
        QSignalSpy opened(m_windows.get(), &StandaloneWindows::opened);
        QSignalSpy closed(m_windows.get(), &StandaloneWindows::closed);
        Download *download = add("/quick.bin");
        QVERIFY(download);
        // Checked without waiting: the window must already be open by the time add() has returned
        // the download.
        QCOMPARE(opened.count(), 1);
        // An ordinary window: only the tray's own window stays on top.
        QVERIFY(!opened.first().first().value<QQuickView *>()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QTRY_VERIFY_WITH_TIMEOUT(download->status() == DownloadStatus::completed, 30000);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(testBytes(kSize)));
        // Waited for separately, since the window may close a little after the status changes.
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
        QCOMPARE(closed.first().first().toUuid(), download->id());
        QCOMPARE(m_windows->count(), 0);
    }

    void closesWhenTheDownloadFailsForGood()
    {
        // Every retry comes at once and fails too, until none is left.
        m_manager->setRetryScheduler([](QObject *context, int, std::function<void()> work) {
            // The requested delay is ignored. A zero timer still goes through the event loop, so
            // retries do not nest inside one another, and with the context as receiver the work is
            // dropped if that object is destroyed first.
            QTimer::singleShot(0, context, std::move(work));
        });
        m_settings->setEnableStandaloneWindows(true);
        QSignalSpy closed(m_windows.get(), &StandaloneWindows::closed);
        Download *download = add("/broken.bin");
        QVERIFY(download);
        QCOMPARE(m_windows->count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::failed, 30000);
        // An empty retry message shows that no further attempt is announced, so this failure is
        // the final one.
        QVERIFY(download->retryMessage().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
        QCOMPARE(m_windows->count(), 0);
        // Still listed, with Retry in the main window.
        QCOMPARE(m_manager->downloads(), QList<Download *>{download});
        QVERIFY(!QFile::exists(download->destinationPath()));
    }

    void showsTheDownloadAndItsButtonsAct()
    {
        m_settings->setEnableStandaloneWindows(true);
        Download *download = add("/slow.bin");
        QVERIFY(download);
        QQuickView *view = m_windows->window(download->id());
        QVERIFY(view);
        QCOMPARE(view->status(), QQuickView::Ready);
        QVERIFY(view->errors().isEmpty());
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QCOMPARE(view->title(), QStringLiteral("slow.bin"));
        QCOMPARE(textOf(view, "filenameText"), QStringLiteral("slow.bin"));
        QTRY_VERIFY2_WITH_TIMEOUT(download->downloadedBytes() > 0, qPrintable(QString::number(download->downloadedBytes())), 30000);
        // The total reads 1 MB because units are decimal here: 1,000,000 bytes make exactly one.
        QTRY_VERIFY_WITH_TIMEOUT(textOf(view, "bytesText").endsWith(" KB / 1 MB"), 30000);
        QQuickItem *fill = findItem(view->rootObject(), "progressFill");
        QTRY_VERIFY2_WITH_TIMEOUT(fill->width() > 0, qPrintable(QString::number(download->progress())), 30000);
        // Its speed and time left are the record's, as the engine's speed tick publishes them.
        QTRY_VERIFY_WITH_TIMEOUT(download->speed() > 0 && download->secondsLeft() > 0, 30000);
        // The macro evaluates both sides again on every try, so a speed that changes between two
        // tries does not matter; text and record only have to agree at one moment.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(view, "speedText"), formatSpeed(download->speed()), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            textOf(view, "timeLeftText"),
            formatTimeLeft(download->filesize() - download->downloadedBytes(), download->secondsLeft()), 30000);
        // Saves a picture of the window only when this environment variable names a file.
        if (const QString png = qEnvironmentVariable("KESTRIFY_STANDALONE_PNG"); !png.isEmpty())
            QVERIFY(view->grabWindow().save(png));

        click(view, "pauseResumeButton");
        QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::paused, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(textOf(view, "bytesText").startsWith("Paused"), 30000);
        // No time left is shown while paused.
        QCOMPARE(textOf(view, "timeLeftText"), QString());
        click(view, "pauseResumeButton");
        QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::downloading, 30000);

        QSignalSpy closed(m_windows.get(), &StandaloneWindows::closed);
        click(view, "cancelButton");
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 30000);
        QCOMPARE(m_windows->count(), 0);
        // Unlike a failed download, a cancelled one leaves the manager's list as well.
        QVERIFY(m_manager->downloads().isEmpty());
    }

    void noWindowWhileOff()
    {
        // The setting is not touched here, so this also relies on it being off when nothing is
        // stored.
        QSignalSpy opened(m_windows.get(), &StandaloneWindows::opened);
        Download *download = add("/quick.bin");
        QVERIFY(download);
        QTRY_VERIFY_WITH_TIMEOUT(download->status() == DownloadStatus::completed, 30000);
        // Looked at only after the download has completed, so a window that opened late would be
        // counted too.
        QCOMPARE(opened.count(), 0);
        QCOMPARE(m_windows->count(), 0);
    }

    void turningTheSettingOffClosesThem()
    {
        m_settings->setEnableStandaloneWindows(true);
        Download *download = add("/slow.bin");
        QVERIFY(download);
        QCOMPARE(m_windows->count(), 1);
        m_settings->setEnableStandaloneWindows(false);
        // No waiting here: the windows must be gone when the setter returns.
        QCOMPARE(m_windows->count(), 0);
        QCOMPARE(download->status(), DownloadStatus::downloading);  // the download goes on
    }

    void closingByHandLeavesTheDownloadRunning()
    {
        m_settings->setEnableStandaloneWindows(true);
        Download *download = add("/slow.bin");
        QVERIFY(download);
        QQuickView *view = m_windows->window(download->id());
        QVERIFY(view);
        view->close();
        QTRY_COMPARE_WITH_TIMEOUT(m_windows->count(), 0, 30000);
        QCOMPARE(download->status(), DownloadStatus::downloading);
    }

private:
    // Adds a download and waits up to 30 seconds for the manager's callback, returning null if it
    // does not come. The separate done flag lets a callback that delivers null end the wait at
    // once. Callers check the result before using it.
    Download *add(const QByteArray &path)
    {
        Download *added = nullptr;
        bool done = false;
        m_manager->addDownload(m_files->url(QString::fromLatin1(path)), {}, {}, [&](Download *download) {
            added = download;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 30000))
            return nullptr;
        return added;
    }

    // One server serves the whole run, while the three members below are rebuilt for each test.
    // Members are destroyed in reverse order, so the windows would go before the manager and the
    // settings here too.
    std::unique_ptr<TestHttpServer> m_files;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<DownloadManager> m_manager;
    std::unique_ptr<StandaloneWindows> m_windows;
};

KESTRIFY_TEST_MAIN(TestStandaloneWindows)
#include "tst_standalonewindows.moc"
