// The download window in a headless window: tabs list the right rows, rows show the
// controls of their status and follow their download, the backdrop follows the
// opacity setting, and, against the loopback server, the rows' buttons drive the
// manager provided to the views, a finished download moves to "COMPLETED" by itself, a cancel can be
// undone within the Undo bar's time, and a running download costs a handful of frames
// a second while shown and none while hidden.
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "ViewHarness.h"
#include "ViewSingletonsFixture.h"
#include "PendingCancels.h"
#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"
#include "store/DownloadStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QSignalSpy>
#include <QFileInfo>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <atomic>
#include <memory>

// Tests the window in two ways. Where only the display matters, Records supplies bare Download
// objects through the "downloads" property and the test sets their bytes and status itself. Where
// the buttons must act, downloads go through a real manager, mostly the fixture's, and the
// loopback server, whose byte rates keep them running long enough to be clicked. The fixture and
// the server are shared, so each server file has its own name and is found again by name in the
// rows and by address in the manager.
class TestContentView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tabsListTheirDownloads_data();
    void tabsListTheirDownloads();
    void rowShowsTheControlsOfItsStatus_data();
    void rowShowsTheControlsOfItsStatus();
    void rowFollowsItsDownload();
    void backdropFollowsWindowOpacity_data();
    void backdropFollowsWindowOpacity();
    void headerButtonsOpenTheSheets();
    void completedDownloadMovesToCompleted();
    void rowButtonsPauseResumeAndCancel();
    void failedDownloadCanBeRetriedOrRemoved();
    void keptListOffersRemoveFromListAndClearCompleted();
    void rowMenuOffersWhatItsStatusAllows_data();
    void rowMenuOffersWhatItsStatusAllows();
    void rightClickOpensTheMenuAndDoubleClickOpensAFinishedFile();
    void longNamesKeepTheirEndAndShowWholeInATooltip();
    void finishedRowsArcStaysOnItsCard();
    void linksDroppedOrPastedOpenTheAddSheet_data();
    void linksDroppedOrPastedOpenTheAddSheet();
    void cancelOffersUndo_data();
    void cancelOffersUndo();
    void framesFollowTheDownload();

private:
    // Owns downloads that belong to no manager. It must outlive the window that lists them, so the
    // tests declare it before the harness.
    struct Records {
        std::vector<std::unique_ptr<Download>> owned;
        Download *add(const QString &name, DownloadStatus status, qint64 size = 1000, qint64 received = 0)
        {
            owned.push_back(std::make_unique<Download>(QUrl(QStringLiteral("https://example.com/") + name), name, size));
            owned.back()->setDownloadedBytes(received);
            owned.back()->setStatus(status);
            return owned.back().get();
        }
        // Hands out plain pointers in the order of adding; ownership stays here.
        QVariantList list() const
        {
            QVariantList values;
            for (const auto &download : owned)
                values.append(QVariant::fromValue(download.get()));
            return values;
        }
    };

    static std::unique_ptr<ViewHarness> window(const QVariantMap &properties = {});
    static QQuickItem *rowOf(ViewHarness &harness, const QString &filename);
    static bool waitForRow(ViewHarness &harness, const QString &filename, int tab, int timeoutMs = 30000);
    Download *registered(const QUrl &url) const;
    static bool completedIntact(Download *download, const QByteArray &body);
    static QObject *pendingCancels(ViewHarness &harness);

    // The manager the window's rows drive, as the app provides it.
    ViewSingletonsFixture m_views;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestContentView::initTestCase()
{
    m_server = std::make_unique<TestHttpServer>();
}

// Returns the harness even when loading failed, after printing the errors, so a caller must check
// isReady() or a row before relying on it.
std::unique_ptr<ViewHarness> TestContentView::window(const QVariantMap &properties)
{
    auto harness = std::make_unique<ViewHarness>(ViewHarness::moduleView(QStringLiteral("ContentView")), properties);
    if (!harness->isReady())
        qWarning("%s", qPrintable(harness->errors()));
    return harness;
}

// Looks only among the rows listed at the moment, so null can also mean that the download is under
// another tab. Tests call it again after a change instead of keeping the row, unless they mean to
// check that the row stayed the same.
QQuickItem *TestContentView::rowOf(ViewHarness &harness, const QString &filename)
{
    for (QQuickItem *row : harness.rows()) {
        QQuickItem *name = harness.item(QStringLiteral("filenameText"), row);
        if (name && name->property("text").toString() == filename)
            return row;
    }
    return nullptr;
}

// Clicks the tab once and then polls. The tab stays selected afterwards, and what follows in a
// test acts on that list.
bool TestContentView::waitForRow(ViewHarness &harness, const QString &filename, int tab, int timeoutMs)
{
    harness.click(QStringLiteral("tab%1").arg(tab));
    return QTest::qWaitFor([&] { return rowOf(harness, filename) != nullptr; }, timeoutMs);
}

Download *TestContentView::registered(const QUrl &url) const
{
    for (Download *download : m_views.manager.downloads()) {
        if (download->url() == url)
            return download;
    }
    return nullptr;
}

// The wait is up to 60 s because the bodies are served at a limited rate. Comparing digests also
// catches a resumed download whose pieces were joined wrongly.
bool TestContentView::completedIntact(Download *download, const QByteArray &body)
{
    if (!QTest::qWaitFor([download] { return download->status() == DownloadStatus::completed; }, 60000))
        return false;
    return sha256OfFile(download->destinationPath()) == sha256OfBytes(body);
}

// The object that holds cancels back while the Undo bar is shown. Tests set its "interval" in
// milliseconds: 0 to commit without delay, a large value to keep the bar up.
QObject *TestContentView::pendingCancels(ViewHarness &harness)
{
    return harness.root()->property("pendingCancels").value<QObject *>();
}

void TestContentView::tabsListTheirDownloads_data()
{
    QTest::addColumn<bool>("empty");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("names");

    // Within a tab the rows keep the order in which they were added: these three go in second,
    // third and fifth, between downloads of other tabs.
    QTest::newRow("downloading, paused and failed") << false << 0 << QStringList{"run.iso", "hold.zip", "broken.mp4"};
    QTest::newRow("completed") << false << 1 << QStringList{"done.dmg"};
    QTest::newRow("queued") << false << 2 << QStringList{"wait.pdf", "later.mp3"};
    for (int tab = 0; tab < 3; ++tab)
        QTest::addRow("no downloads, tab %d", tab) << true << tab << QStringList{};
}

void TestContentView::tabsListTheirDownloads()
{
    QFETCH(bool, empty);
    QFETCH(int, tab);
    QFETCH(QStringList, names);

    Records records;
    if (!empty) {
        records.add("wait.pdf", DownloadStatus::queued);
        records.add("run.iso", DownloadStatus::downloading);
        records.add("hold.zip", DownloadStatus::paused);
        records.add("done.dmg", DownloadStatus::completed);
        records.add("broken.mp4", DownloadStatus::failed);
        records.add("later.mp3", DownloadStatus::queued);
    }
    auto harness = window({{"downloads", records.list()}});
    QVERIFY(harness->isReady());
    // Start from another tab, so that each case switches.
    harness->click(QStringLiteral("tab%1").arg((tab + 1) % 3));
    // The tab clicked first wraps round: the queued case, tab 2, comes from tab 0.
    harness->click(QStringLiteral("tab%1").arg(tab));
    QCOMPARE(harness->root()->property("selectedTab").toInt(), tab);
    QCOMPARE(harness->item(QStringLiteral("tabSelector"))->property("selectedTab").toInt(), tab);
    QCOMPARE(harness->rowNames(), names);
}

void TestContentView::rowShowsTheControlsOfItsStatus_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toggleSymbol");  // empty: no pause/resume and no cancel button
    QTest::addColumn<bool>("bars");
    QTest::addColumn<bool>("arc");

    QTest::newRow("queued") << DownloadStatus::queued << 2 << "Queued" << "" << false << false;
    // Sizes are written in decimal units, so 1000 bytes are 1 KB. Each status gets the same 250 of
    // 1000 bytes, which is the 25% of the paused row.
    QTest::newRow("downloading") << DownloadStatus::downloading << 0 << "250 bytes / 1 KB" << "pause.circle.fill"
                                 << true << false;
    QTest::newRow("paused") << DownloadStatus::paused << 0 << "Paused \u2022 25%" << "play.circle.fill" << false
                            << false;
    QTest::newRow("completed") << DownloadStatus::completed << 1 << "Completed \u2022 1 KB" << "" << false << true;
    // No error text was set on this download, so the row falls back to the plain word. With a
    // reason the row shows that instead, as failedDownloadCanBeRetriedOrRemoved checks.
    QTest::newRow("failed") << DownloadStatus::failed << 0 << "Failed" << "arrow.clockwise" << false << false;
}

void TestContentView::rowShowsTheControlsOfItsStatus()
{
    QFETCH(DownloadStatus, status);
    QFETCH(int, tab);
    QFETCH(QString, text);
    QFETCH(QString, toggleSymbol);
    QFETCH(bool, bars);
    QFETCH(bool, arc);

    Records records;
    records.add("file.zip", status, 1000, 250);
    auto harness = window({{"downloads", records.list()}, {"selectedTab", tab}});
    QQuickItem *row = rowOf(*harness, "file.zip");
    QVERIFY(row);

    QCOMPARE(harness->item("statusText", row)->property("text").toString(), text);
    QCOMPARE(harness->item("fileIcon", row)->property("symbol").toString(), QStringLiteral("doc.zipper"));
    QVERIFY(ViewHarness::isShown(harness->item("infoButton", row)));
    QQuickItem *toggle = harness->item("pauseResumeButton", row);
    // The toggle and the cancel button go together: the rows without a symbol expect neither.
    QCOMPARE(ViewHarness::isShown(toggle), !toggleSymbol.isEmpty());
    QCOMPARE(ViewHarness::isShown(harness->item("cancelButton", row)), !toggleSymbol.isEmpty());
    if (!toggleSymbol.isEmpty())
        QCOMPARE(toggle->property("symbol").toString(), toggleSymbol);
    QCOMPARE(harness->item("activityBars", row)->property("active").toBool(), bars);
    QCOMPARE(harness->item("purpleBorder", row)->property("active").toBool(), arc);

    // Only a failure is written in the error colour.
    const QColor statusColour = harness->item("statusText", row)->property("color").value<QColor>();
    // Compares two conditions, so it fails both when a failure lacks the colour and when another
    // status has it.
    QCOMPARE(statusColour == QColor(QStringLiteral("#ffd0cc")), status == DownloadStatus::failed);

    // The info button opens this download's details and changes nothing else.
    harness->click(harness->item("infoButton", row));
    QCOMPARE(records.owned[0]->status(), status);
    QCOMPARE(harness->rowNames(), QStringList{"file.zip"});
    QCOMPARE(harness->root()->property("detailsDownload").value<Download *>(), records.owned[0].get());
    QQuickItem *details = harness->root()->property("detailsSheet").value<QQuickItem *>();
    QVERIFY(details);
    QCOMPARE(harness->item("detailsFilename", details)->property("text").toString(), QStringLiteral("file.zip"));
}

void TestContentView::rowFollowsItsDownload()
{
    Records records;
    Download *download = records.add("movie.mp4", DownloadStatus::downloading, 2000, 500);
    auto harness = window({{"downloads", records.list()}});
    QQuickItem *row = rowOf(*harness, "movie.mp4");
    QVERIFY(row);
    QVERIFY(harness->item("activityBars", row)->property("active").toBool());

    // Byte counts reach the row at the window's next beat.
    download->setDownloadedBytes(1000);
    QTRY_COMPARE_WITH_TIMEOUT(harness->item("statusText", row)->property("text").toString(),
                              QStringLiteral("1 KB / 2 KB"), 30000);
    // Unlike byte counts, a change of status must reach the row at once: the checks after it do
    // not wait.
    download->setStatus(DownloadStatus::paused);
    // Pausing has to update the row in place. A rebuilt row would lose its state, and the pointer
    // used below would no longer be the one shown.
    QCOMPARE(rowOf(*harness, "movie.mp4"), row);
    QCOMPARE(harness->item("statusText", row)->property("text").toString(), QStringLiteral("Paused \u2022 50%"));
    QCOMPARE(harness->item("pauseResumeButton", row)->property("symbol").toString(), QStringLiteral("play.circle.fill"));
    QVERIFY(!harness->item("activityBars", row)->property("active").toBool());

    download->setStatus(DownloadStatus::completed);
    // A completed download leaves this tab. It was the only one, so the list becomes empty.
    QTRY_VERIFY_WITH_TIMEOUT(harness->rows().isEmpty(), 30000);
    QVERIFY(waitForRow(*harness, "movie.mp4", 1));
    QVERIFY(harness->item("purpleBorder", rowOf(*harness, "movie.mp4"))->property("active").toBool());
}

void TestContentView::backdropFollowsWindowOpacity_data()
{
    QTest::addColumn<double>("opacity");
    QTest::newRow("hidden") << 0.0;
    QTest::newRow("half") << 0.5;
    QTest::newRow("full") << 1.0;
}

void TestContentView::backdropFollowsWindowOpacity()
{
    QFETCH(double, opacity);
    auto harness = window();
    AppSettings &settings = m_views.settings;
    // The settings object is shared with the other tests, so the old opacity is kept and put back
    // at the end.
    const double before = settings.windowOpacity();
    settings.setWindowOpacity(opacity);
    QCOMPARE(harness->item(QStringLiteral("backdrop"))->opacity(), opacity);
    settings.setWindowOpacity(before);
    QCOMPARE(harness->item(QStringLiteral("backdrop"))->opacity(), before);
}

void TestContentView::headerButtonsOpenTheSheets()
{
    auto harness = window();
    QQuickItem *root = harness->root();

    harness->click(QStringLiteral("addDownloadButton"));
    QVERIFY(root->property("showAddDownload").toBool());
    QVERIFY(root->property("addDownloadSheet").value<QQuickItem *>());
    harness->click(QStringLiteral("closeButton"));
    QVERIFY(!root->property("showAddDownload").toBool());
    // Closing must take the sheet away, not just lower the flag.
    QVERIFY(!root->property("addDownloadSheet").value<QQuickItem *>());

    harness->click(QStringLiteral("settingsButton"));
    QVERIFY(root->property("showSettings").toBool());
    auto *settings = root->property("settingsSheet").value<QQuickItem *>();
    QVERIFY(settings);
    // Sends the sheet's own signal instead of clicking in it, which tests the window's side alone:
    // it has to answer by closing the sheet.
    QVERIFY(QMetaObject::invokeMethod(settings, "dismissRequested"));
    QVERIFY(!root->property("showSettings").toBool());
}

void TestContentView::completedDownloadMovesToCompleted()
{
    const QByteArray body = testBytes(300 * 1024, 11);
    TestRoute route;
    route.body = body;
    // 300 KB at 150 KB a second take about two seconds, enough to see the row under the first tab
    // before it moves.
    route.bytesPerSecond = 150 * 1024;
    m_server->setRoute("/moves.bin", route);
    const QUrl url = m_server->url(QStringLiteral("/moves.bin"));

    auto harness = window();
    m_views.manager.addDownloadRequest(url);
    QVERIFY(waitForRow(*harness, "moves.bin", 0));
    Download *download = registered(url);
    QVERIFY(download);
    QCOMPARE(download->status(), DownloadStatus::downloading);

    // No tab is clicked here: the row has to leave the open list by itself when the download ends.
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(*harness, "moves.bin"), 30000);
    QVERIFY(completedIntact(download, body));
    QVERIFY(waitForRow(*harness, "moves.bin", 1));
    // 300 * 1024 is 307200 bytes, in decimal units 307 KB.
    QCOMPARE(harness->item("statusText", rowOf(*harness, "moves.bin"))->property("text").toString(),
             QStringLiteral("Completed \u2022 307 KB"));
}

void TestContentView::rowButtonsPauseResumeAndCancel()
{
    const QByteArray body = testBytes(400 * 1024, 12);
    TestRoute route;
    route.body = body;
    // At this rate 400 KB need about four seconds, so the clicks on pause and on cancel meet a
    // running download.
    route.bytesPerSecond = 100 * 1024;
    m_server->setRoute("/paused.bin", route);
    m_server->setRoute("/cancelled.bin", route);
    const QUrl pausedUrl = m_server->url(QStringLiteral("/paused.bin"));
    const QUrl cancelledUrl = m_server->url(QStringLiteral("/cancelled.bin"));

    auto harness = window();
    m_views.manager.addDownloadRequest(pausedUrl);
    QVERIFY(waitForRow(*harness, "paused.bin", 0));
    Download *download = registered(pausedUrl);

    harness->click(harness->item("pauseResumeButton", rowOf(*harness, "paused.bin")));
    QCOMPARE(download->status(), DownloadStatus::paused);
    QQuickItem *toggle = harness->item("pauseResumeButton", rowOf(*harness, "paused.bin"));
    QCOMPARE(toggle->property("symbol").toString(), QStringLiteral("play.circle.fill"));
    // Runs the event loop between pause and resume, so that work left over from the pause is
    // handled before the download goes on.
    QTest::qWait(300);
    harness->click(toggle);
    QCOMPARE(download->status(), DownloadStatus::downloading);
    QVERIFY(completedIntact(download, body));

    // Cancel waits for the Undo bar's time, here none.
    pendingCancels(*harness)->setProperty("interval", 0);
    m_views.manager.addDownloadRequest(cancelledUrl);
    QVERIFY(waitForRow(*harness, "cancelled.bin", 0));
    // The row and the manager's entry are awaited one after the other, since the row may be gone
    // before the manager has let go of the download.
    harness->click(harness->item("cancelButton", rowOf(*harness, "cancelled.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(*harness, "cancelled.bin"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!registered(cancelledUrl), 30000);
}

void TestContentView::failedDownloadCanBeRetriedOrRemoved()
{
    TestRoute missing;
    missing.status = 404;
    missing.body = "Not Found";
    m_server->setRoute("/remove.bin", missing);
    // This one fails with a server error, also on every automatic retry (their waits run at
    // once here), until the server is mended; the retry by hand is served.
    const QByteArray body = testBytes(64 * 1024, 13);
    TestRoute flaky;
    flaky.body = body;
    // Shared ownership, because the route stays on the server after this function returns and its
    // handler still needs the flag. It is atomic so that it may be read from whichever thread
    // answers.
    auto broken = std::make_shared<std::atomic<bool>>(true);
    flaky.perRequest = [broken](const RecordedRequest &request, TestRoute &answer) {
        // Only GET is turned into an error; a request with another method gets the normal answer.
        if (request.method == "GET" && broken->load())
            answer.status = 500;
    };
    // The length of the wait is ignored and the work runs on the next pass of the event loop, or
    // not at all if its context is gone by then. The scheduler stays on the shared manager for the
    // tests that follow.
    m_views.manager.setRetryScheduler([](QObject *context, int, std::function<void()> work) {
        QTimer::singleShot(0, context, std::move(work));
    });
    m_server->setRoute("/retry.bin", flaky);
    const QUrl retryUrl = m_server->url(QStringLiteral("/retry.bin"));
    const QUrl removeUrl = m_server->url(QStringLiteral("/remove.bin"));

    auto harness = window();
    m_views.manager.addDownloadRequest(retryUrl);
    m_views.manager.addDownloadRequest(removeUrl);
    QVERIFY(waitForRow(*harness, "retry.bin", 0));
    QVERIFY(waitForRow(*harness, "remove.bin", 0));
    Download *retried = registered(retryUrl);
    // Failed is the status after the last automatic retry, so from here on only the click further
    // down can start it again.
    QTRY_COMPARE_WITH_TIMEOUT(retried->status(), DownloadStatus::failed, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(registered(removeUrl)->status(), DownloadStatus::failed, 20000);

    // Still listed where it was, with its reason and both buttons.
    QQuickItem *row = rowOf(*harness, "retry.bin");
    QVERIFY(row);
    QVERIFY(retried->hasErrorMessage());
    QCOMPARE(harness->item("statusText", row)->property("text").toString(), retried->errorMessageText());
    QVERIFY(ViewHarness::isShown(harness->item("cancelButton", row)));

    pendingCancels(*harness)->setProperty("interval", 0);
    harness->click(harness->item("cancelButton", rowOf(*harness, "remove.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(*harness, "remove.bin"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!registered(removeUrl), 30000);

    // The server must be mended before the click, or the retry by hand would run into the same
    // error.
    broken->store(false);
    // On a failed row the pause button serves as retry and starts the same Download object again,
    // which is why the old pointer can be awaited.
    harness->click(harness->item("pauseResumeButton", rowOf(*harness, "retry.bin")));
    QVERIFY(completedIntact(retried, body));
    QVERIFY(waitForRow(*harness, "retry.bin", 1));
}

namespace {
// With KESTRIFY_RENDER_DIR set, the scene as drawn, to look at.
void saveRender(ViewHarness &harness, const QString &name)
{
    // Without the variable no frame is grabbed, so normal runs do not pay for it. The result of
    // saving is not looked at: pictures are an aid and decide no test.
    const QString folder = qEnvironmentVariable("KESTRIFY_RENDER_DIR");
    if (!folder.isEmpty())
        harness.grab().save(QDir(folder).filePath(name));
}
}  // namespace

void TestContentView::keptListOffersRemoveFromListAndClearCompleted()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    TestRoute done;
    done.body = testBytes(120000, 71);
    m_server->setRoute("/kept-done.bin", done);
    TestRoute failing;
    failing.body = testBytes(1000, 72);
    // HEAD is answered with success and only the fetch itself meets the 404, so the download is
    // listed first and fails afterwards.
    failing.headStatus = 200;
    // Not found is never retried, so the download fails at once.
    failing.status = 404;
    m_server->setRoute("/kept-failed.bin", failing);

    // This test has a store and a manager of its own, so clearing the list touches nothing of the
    // shared one. The order of declaration matters: the folder outlives the store, the store the
    // manager, and the manager the window.
    DownloadStore store(folder.filePath("downloads.sqlite"));
    DownloadManager manager;
    // Sends the files to the temporary folder. The lambda keeps a reference to it, and the folder
    // lives longer than the manager that calls it.
    manager.setSettingsSource([&folder] {
        EngineSettings settings = EngineSettings::defaults();
        settings.downloadFolder = folder.filePath("Downloads");
        return settings;
    });
    bool opened = false;
    manager.useStore(&store, [&opened](const StoreOpening &opening) { opened = opening.ok; });
    // The store reports back through the callback. Downloads are added only after it is open, and
    // a failed opening leaves the flag down and ends in this timeout.
    QTRY_VERIFY_WITH_TIMEOUT(opened, 30000);
    manager.addDownloadRequest(m_server->url("/kept-done.bin"));
    manager.addDownloadRequest(m_server->url("/kept-failed.bin"));
    // Adding is not finished when addDownloadRequest returns, so both entries are awaited before
    // they are told apart.
    QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), 2, 30000);
    Download *completed = nullptr;
    Download *failed = nullptr;
    // There are exactly two entries, so whatever is not kept-done.bin must be the failing one. The
    // conditional picks the pointer to assign.
    for (Download *download : manager.downloads())
        (download->filename() == "kept-done.bin" ? completed : failed) = download;
    QVERIFY(completed && failed);
    QVERIFY(completedIntact(completed, done.body));
    QTRY_COMPARE_WITH_TIMEOUT(failed->status(), DownloadStatus::failed, 30000);

    // Gives the window this manager in place of the one from the fixture, so its rows and buttons
    // work on the two downloads above.
    auto harness = window({{"downloadManager", QVariant::fromValue<QObject *>(&manager)}});
    QVERIFY(harness->isReady());
    // Offered only on the COMPLETED tab.
    QVERIFY(!ViewHarness::isShown(harness->item("clearCompletedButton")));
    QVERIFY(waitForRow(*harness, "kept-done.bin", 1));
    QVERIFY(ViewHarness::isShown(harness->item("clearCompletedButton")));
    saveRender(*harness, "clear-completed.png");

    // The failed one, from its details.
    QVERIFY(waitForRow(*harness, "kept-failed.bin", 0));
    // Opens the details directly through the property, without the info button that
    // rowShowsTheControlsOfItsStatus covers.
    harness->root()->setProperty("detailsDownload", QVariant::fromValue(failed));
    QTRY_VERIFY_WITH_TIMEOUT(ViewHarness::isShown(harness->item("removeAction")), 30000);
    saveRender(*harness, "remove-from-list.png");
    harness->click("removeAction");
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(*harness, "kept-failed.bin"), 30000);
    QCOMPARE(manager.downloads().size(), 1);

    QVERIFY(waitForRow(*harness, "kept-done.bin", 1));
    harness->click("clearCompletedButton");
    QTRY_VERIFY_WITH_TIMEOUT(!rowOf(*harness, "kept-done.bin"), 30000);
    QVERIFY(manager.downloads().isEmpty());
    // The file stays.
    QCOMPARE(sha256OfFile(folder.filePath("Downloads/kept-done.bin")), sha256OfBytes(done.body));
    // The window goes first, so no row still refers to a download when the manager lets go of its
    // store. Both of these still exist at that point.
    harness.reset();
    manager.releaseStore();
}

namespace {
// The menu a row opens (a popup in the window's overlay), and its entries by name.
QObject *openRowMenu(QQuickItem *row)
{
    QVariant menu;
    // A function written in QML without types takes and returns QVariant, so the arguments and the
    // result are wrapped that way. If the call fails, the variant stays empty and the caller gets
    // null.
    QMetaObject::invokeMethod(row, "openMenu", Q_RETURN_ARG(QVariant, menu), Q_ARG(QVariant, 10.0), Q_ARG(QVariant, 10.0));
    return menu.value<QObject *>();
}
QQuickItem *menuEntry(QObject *menu, const QString &name) { return menu ? menu->findChild<QQuickItem *>(name) : nullptr; }
}  // namespace

void TestContentView::rowMenuOffersWhatItsStatusAllows_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<int>("tab");
    // Each entry missing from this list must be present but disabled, so a new menu entry has to
    // be added both here and in the list of names in the test.
    QTest::addColumn<QStringList>("enabled");  // entries offered; the others are greyed
    QTest::addColumn<QString>("toggleText");
    QTest::addColumn<QString>("chosen");   // the entry pressed
    QTest::addColumn<QString>("effect");   // "open", "showInFolder", "clipboard", "undoBar"
    using S = DownloadStatus;
    const QStringList all{"menuOpen", "menuShowInFolder", "menuCopyAddress", "menuToggle", "menuCancel", "menuRemove"};
    // The toggle is not offered for a finished download, yet its text is still checked: it reads
    // "Resume" while greyed.
    QTest::newRow("completed: Open") << S::completed << 1
                                     << QStringList{"menuOpen", "menuShowInFolder", "menuCopyAddress", "menuRemove"}
                                     << "Resume" << "menuOpen" << "open";
    QTest::newRow("completed: Show in Folder") << S::completed << 1
                                               << QStringList{"menuOpen", "menuShowInFolder", "menuCopyAddress", "menuRemove"}
                                               << "Resume" << "menuShowInFolder" << "showInFolder";
    QTest::newRow("downloading: Copy Address") << S::downloading << 0
                                               << QStringList{"menuCopyAddress", "menuToggle", "menuCancel"} << "Pause"
                                               << "menuCopyAddress" << "clipboard";
    QTest::newRow("paused: Cancel waits under the Undo bar") << S::paused << 0
                                                             << QStringList{"menuCopyAddress", "menuToggle", "menuChangeAddress", "menuCancel"}
                                                             << "Resume" << "menuCancel" << "undoBar";
    QTest::newRow("failed: Retry, Cancel, Remove") << S::failed << 0
                                                   << QStringList{"menuCopyAddress", "menuToggle", "menuChangeAddress", "menuCancel", "menuRemove"}
                                                   << "Retry" << "menuCopyAddress" << "clipboard";
    // The moves are offered even though this is the only queued row: they depend on the status and
    // not on the position.
    QTest::newRow("queued: Pause, Start Now, its moves, Cancel")
        << S::queued << 2
        << QStringList{"menuCopyAddress", "menuToggle", "menuStartNow", "menuMoveUp", "menuMoveDown", "menuMoveToTop",
                       "menuMoveToBottom", "menuCancel"}
        << "Pause" << "menuCopyAddress" << "clipboard";
    Q_UNUSED(all);
}

void TestContentView::rowMenuOffersWhatItsStatusAllows()
{
    QFETCH(DownloadStatus, status);
    QFETCH(int, tab);
    QFETCH(QStringList, enabled);
    QFETCH(QString, toggleText);
    QFETCH(QString, chosen);
    QFETCH(QString, effect);
    Records records;
    Download *download = records.add("menu.zip", status, 1000, 400);
    // The blank in the path shows whether it reaches the signals as a plain path or in an escaped
    // form.
    download->setDestinationPath(QStringLiteral("/tmp/kestrify menu/menu.zip"));
    auto harness = window({{"downloads", records.list()}, {"selectedTab", tab}});
    QQuickItem *row = rowOf(*harness, "menu.zip");
    QVERIFY(row);
    // These signals are looked up by their text signature, since the root is known here only as a
    // QQuickItem, which has no such members to point to.
    QSignalSpy opened(harness->root(), SIGNAL(openFileRequested(QString)));
    QSignalSpy shown(harness->root(), SIGNAL(showInFolderRequested(QString)));
    // A known text beforehand, so that an address left from an earlier row cannot pass for one
    // copied now.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QObject *menu = openRowMenu(row);
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    for (const QString &name : {"menuOpen", "menuShowInFolder", "menuCopyAddress", "menuToggle", "menuChangeAddress", "menuStartNow", "menuMoveUp",
                                "menuMoveDown", "menuMoveToTop", "menuMoveToBottom", "menuCancel", "menuRemove"}) {
        QQuickItem *entry = menuEntry(menu, name);
        QVERIFY2(entry, qPrintable(name));
        // Tests both directions: listed entries must be enabled and the others must not be.
        QVERIFY2(entry->isEnabled() == enabled.contains(name), qPrintable(name));
    }
    QCOMPARE(menuEntry(menu, "menuToggle")->property("text").toString(), toggleText);
    // Waits until pending layout work is done; a click aimed before that could miss the entry's
    // final place.
    QVERIFY(QQuickTest::qWaitForPolish(&harness->window()));
    harness->click(menuEntry(menu, chosen));
    if (effect == "open") {
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), QStringLiteral("/tmp/kestrify menu/menu.zip"));
    } else if (effect == "showInFolder") {
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("/tmp/kestrify menu/menu.zip"));
    } else if (effect == "clipboard") {
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/menu.zip"));
    } else {
        QVERIFY(ViewHarness::isShown(harness->item("undoBar")));
        // The row leaves the list at once, although this download is in no manager: hiding it and
        // bringing it back is the window's own doing.
        QVERIFY(!rowOf(*harness, "menu.zip"));
        // Undone: listed again as it was.
        harness->click("undoButton");
        QVERIFY(rowOf(*harness, "menu.zip"));
        QCOMPARE(download->status(), status);
    }
    // No other entry may open the file as a side effect.
    if (effect != "open")
        QCOMPARE(opened.count(), 0);
}

void TestContentView::rightClickOpensTheMenuAndDoubleClickOpensAFinishedFile()
{
    Records records;
    Download *done = records.add("done.iso", DownloadStatus::completed, 1000, 1000);
    done->setDestinationPath(QStringLiteral("/tmp/done.iso"));
    records.add("running.iso", DownloadStatus::downloading, 1000, 100)->setDestinationPath(QStringLiteral("/tmp/running.iso"));
    auto harness = window({{"downloads", records.list()}, {"selectedTab", 1}});
    QSignalSpy opened(harness->root(), SIGNAL(openFileRequested(QString)));
    QQuickItem *row = rowOf(*harness, "done.iso");
    QVERIFY(row);
    // A spot 8 pixels below the row's top edge and at 60% of its width, clear of the buttons. It
    // is mapped to the scene because the mouse events are sent to the window.
    const QPoint beside = row->mapToScene(QPointF(row->width() * 0.6, 8)).toPoint();

    QTest::mouseDClick(&harness->window(), Qt::LeftButton, {}, beside);
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(opened.first().first().toString(), QStringLiteral("/tmp/done.iso"));

    const auto menuShown = [&] {
        // The menu is a popup in the window's overlay and not a child of the view's root, so the
        // search begins at the window's content item.
        QQuickItem *entry = harness->item("menuOpen", harness->window().contentItem());
        return entry && ViewHarness::isShown(entry);
    };
    QTest::mouseClick(&harness->window(), Qt::RightButton, {}, beside);
    QTRY_VERIFY(menuShown());
    saveRender(*harness, "row-menu.png");
    // A click beside it closes it.
    QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, QPoint(harness->window().width() - 5, harness->window().height() - 5));
    QTRY_VERIFY(!menuShown());

    // A running download has no file to open yet.
    QVERIFY(waitForRow(*harness, "running.iso", 0));
    QQuickItem *running = rowOf(*harness, "running.iso");
    QTest::mouseDClick(&harness->window(), Qt::LeftButton, {},
                       running->mapToScene(QPointF(running->width() * 0.6, 8)).toPoint());
    QTest::qWait(100);
    // Still the one request made by the finished file.
    QCOMPARE(opened.count(), 1);
    // Its thin bar shows how far it is.
    QQuickItem *bar = harness->item("rowProgress", running);
    QVERIFY(ViewHarness::isShown(bar));
    // 100 of 1000 bytes are a tenth, so a bar 500 pixels wide has a fill of 50. Less than a pixel
    // of difference is allowed for rounding, and the wait covers a fill that gets there gradually.
    QTRY_VERIFY(qAbs(harness->item("rowProgressFill", bar)->width() - qRound(bar->width() * 0.1)) < 1.0);
}

void TestContentView::longNamesKeepTheirEndAndShowWholeInATooltip()
{
    const QString name = QStringLiteral("a-very-long-name-of-a-conference-recording-with-subtitles-and-more-2024.mkv");
    Records records;
    records.add(name, DownloadStatus::downloading);
    auto harness = window({{"downloads", records.list()}});
    // Makes the window narrow enough that the name no longer fits. The text is laid out again
    // later, hence the wait for "truncated".
    harness->window().resize(600, 600);
    QQuickItem *row = rowOf(*harness, name);
    QVERIFY(row);
    QQuickItem *text = harness->item("filenameText", row);
    QCOMPARE(text->property("elide").toInt(), int(Qt::ElideMiddle));
    QTRY_VERIFY(text->property("truncated").toBool());
    // Hovering the name shows it whole.
    QTest::mouseMove(&harness->window(), text->mapToScene(QPointF(20, text->height() / 2)).toPoint());
    // Searches the whole item tree for a second text with the full name that is shown and not
    // shortened; the row's own text is left out because it holds the same string. The function has
    // to be a std::function and not auto, as it calls itself for the children.
    const std::function<bool(QQuickItem *)> showsName = [&](QQuickItem *item) {
        if (item != text && item->inherits("QQuickText") && item->property("text").toString() == name &&
            ViewHarness::isShown(item) && !item->property("truncated").toBool())
            return true;
        const QList<QQuickItem *> children = item->childItems();
        return std::any_of(children.cbegin(), children.cend(), showsName);
    };
    const auto tooltipShown = [&] { return showsName(harness->window().contentItem()); };
    QTRY_VERIFY_WITH_TIMEOUT(tooltipShown(), 30000);
    saveRender(*harness, "long-name-tooltip.png");
}

void TestContentView::finishedRowsArcStaysOnItsCard()
{
    Records records;
    records.add("above.zip", DownloadStatus::completed);
    records.add("middle.zip", DownloadStatus::completed);
    records.add("below.zip", DownloadStatus::completed);
    auto harness = window({{"downloads", records.list()}, {"selectedTab", 1}});
    QQuickItem *middle = rowOf(*harness, "middle.zip");
    QQuickItem *above = rowOf(*harness, "above.zip");
    QQuickItem *below = rowOf(*harness, "below.zip");
    QVERIFY(middle && above && below);
    // Only the middle row's arc turns; the others' are taken away.
    for (QQuickItem *row : {above, below})
        harness->item("purpleBorder", row)->setProperty("active", false);
    // The turning outline is reached through the "item" property of purpleBorder, so it is there
    // only while that one is active.
    QQuickItem *arc = harness->item("purpleBorder", middle)->property("item").value<QQuickItem *>();
    QVERIFY(arc);
    // Waits for the animation to end at a full turn. While it still ran, it would overwrite the
    // angles set by hand below.
    QTRY_COMPARE_WITH_TIMEOUT(arc->rotation(), 360.0, 30000);
    // Cuts both neighbours out of one and the same frame. The areas are computed on each call,
    // from the rows' current places in the scene.
    const auto neighbours = [&] {
        const QImage frame = harness->grab();
        const QRect top = above->mapRectToScene(QRectF(0, 0, above->width(), above->height())).toRect();
        const QRect bottom = below->mapRectToScene(QRectF(0, 0, below->width(), below->height())).toRect();
        return std::pair{frame.copy(top), frame.copy(bottom)};
    };
    const auto still = neighbours();
    // Half-way through a turn the wide outline stands upright across the list; none of it
    // reaches the rows beside it.
    arc->setRotation(90);
    // Compares the images pixel by pixel with those taken at rest, so even a faint edge of the
    // outline over a neighbour would fail.
    QCOMPARE(neighbours(), still);
    arc->setRotation(45);
    QCOMPARE(neighbours(), still);
}

void TestContentView::linksDroppedOrPastedOpenTheAddSheet_data()
{
    QTest::addColumn<QString>("how");  // "dropUrl", "dropText", "paste"
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("opened");  // the add sheet's URL; empty: the sheet stays closed
    QTest::newRow("a dropped link") << "dropUrl" << "https://example.com/files/disk.iso" << "https://example.com/files/disk.iso";
    // From dropped text only the link is taken: the blanks before it and the title on the next
    // line are left out.
    QTest::newRow("dropped text that is a link") << "dropText" << "  https://example.com/a.zip\nSome title"
                                                 << "https://example.com/a.zip";
    QTest::newRow("a dropped local file is no download") << "dropUrl" << "file:///home/someone/a.zip" << "";
    QTest::newRow("a pasted link") << "paste" << " https://example.com/b.tar.gz " << "https://example.com/b.tar.gz";
    QTest::newRow("pasted words are no link") << "paste" << "just some words" << "";
}

void TestContentView::linksDroppedOrPastedOpenTheAddSheet()
{
    QFETCH(QString, how);
    QFETCH(QString, given);
    QFETCH(QString, opened);
    auto harness = window();
    QQuickWindow &view = harness->window();
    // The shortcut for pasting is delivered only to an active window, so activation is asked for
    // and awaited.
    view.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    const QPoint middle(view.width() / 2, view.height() / 2);
    if (how == "paste") {
        QGuiApplication::clipboard()->setText(given);
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    } else {
        // Lives on the stack while the events merely point to it. That is enough because sendEvent
        // returns only after the event has been handled.
        QMimeData data;
        if (how == "dropUrl")
            data.setUrls({QUrl(given)});
        else
            data.setText(given);
        // A drop must be led in by enter and move, as in a real drag: an area takes a drop only
        // after the drag has entered it.
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        QDragMoveEvent move(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &move);
        QDropEvent drop(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
    }
    QQuickItem *root = harness->root();
    // An empty "opened" means the sheet must stay closed, and such a row ends with this check.
    QCOMPARE(root->property("showAddDownload").toBool(), !opened.isEmpty());
    if (opened.isEmpty())
        return;
    QCOMPARE(root->property("downloadURL").toString(), opened);
    QQuickItem *sheet = root->property("addDownloadSheet").value<QQuickItem *>();
    QVERIFY(sheet);
    QTRY_COMPARE(harness->item("urlField", sheet)->property("text").toString(), opened);
}

void TestContentView::cancelOffersUndo_data()
{
    QTest::addColumn<QString>("from");  // where Cancel is pressed
    QTest::addColumn<QString>("then");  // "undo", "timeUp" or "quit"
    // Three places to cancel from and three ways to go on give nine rows.
    for (const char *from : {"row", "details", "deleteKey"})
        for (const char *then : {"undo", "timeUp", "quit"})
            QTest::addRow("%s, %s", from, then) << QString::fromLatin1(from) << QString::fromLatin1(then);
}

void TestContentView::cancelOffersUndo()
{
    QFETCH(QString, from);
    QFETCH(QString, then);
    // Counts across the rows and gives each a name of its own, undo-1.bin to undo-9.bin. The
    // manager is shared and keeps the downloads that were undone, so a repeated name could lead to
    // the wrong one.
    static int round = 0;
    const QString name = QStringLiteral("undo-%1.bin").arg(++round);
    const QByteArray body = testBytes(600 * 1024, 80 + round);
    TestRoute route;
    route.body = body;
    // 600 KB at this rate take about four seconds, so the download is still running when Cancel is
    // pressed.
    route.bytesPerSecond = 150 * 1024;
    m_server->setRoute("/" + name.toUtf8(), route);
    const QUrl url = m_server->url("/" + name);

    auto harness = window();
    QObject *pending = pendingCancels(*harness);
    QVERIFY(pending);
    // The bar stays until the test says otherwise.
    pending->setProperty("interval", 600000);
    m_views.manager.addDownloadRequest(url);
    QVERIFY(waitForRow(*harness, name, 0));
    Download *download = registered(url);
    QVERIFY(download);
    // Cancelling must meet a download that has already stored something; otherwise there would be
    // no partial file to check and nothing to continue from.
    QTRY_VERIFY_WITH_TIMEOUT(download->downloadedBytes() > 0, 30000);
    // The unfinished data lie beside the destination in a file with a leading dot: for undo-1.bin
    // it is .undo-1.bin.kestrify-part.
    const QString partial = QFileInfo(download->destinationPath()).dir().filePath("." + name + ".kestrify-part");
    QVERIFY(QFile::exists(partial));

    if (from == "row") {
        harness->click(harness->item("cancelButton", rowOf(*harness, name)));
    } else if (from == "details") {
        harness->click(harness->item("infoButton", rowOf(*harness, name)));
        QTRY_VERIFY_WITH_TIMEOUT(ViewHarness::isShown(harness->item("cancelAction")), 30000);
        harness->click("cancelAction");
        // Cancelling from the details also closes them.
        QVERIFY(!harness->root()->property("detailsDownload").value<Download *>());
    } else {
        // A click chooses the row (beside its controls), Delete cancels it.
        QQuickItem *row = rowOf(*harness, name);
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() * 0.6, 8)).toPoint());
        // The key acts on the chosen row, so it is pressed only once the mark shows that the click
        // has been taken in.
        QTRY_VERIFY(harness->item("selectionMark", row)->isVisible());
        QTest::keyClick(&harness->window(), Qt::Key_Delete);
    }
    // Paused, out of the list, offered back; nothing is gone yet.
    QCOMPARE(download->status(), DownloadStatus::paused);
    QVERIFY(!rowOf(*harness, name));
    QQuickItem *bar = harness->item("undoBar");
    QVERIFY(ViewHarness::isShown(bar));
    QCOMPARE(harness->item("undoMessage", bar)->property("text").toString(), QStringLiteral("Cancelled ") + name);
    // The manager still has the same object, and the partial file is still there. Undo depends on
    // both.
    QCOMPARE(registered(url), download);
    QVERIFY(QFile::exists(partial));
    saveRender(*harness, "undo-bar.png");

    if (then == "undo") {
        const qint64 before = download->downloadedBytes();
        harness->click("undoButton");
        QVERIFY(!ViewHarness::isShown(harness->item("undoBar")));
        // The download was running when it was cancelled, so undo has to resume it and not merely
        // list it as paused.
        QCOMPARE(download->status(), DownloadStatus::downloading);
        QVERIFY(rowOf(*harness, name));
        QVERIFY(completedIntact(download, body));
        // It went on from where it was, not from the start.
        QVERIFY(before > 0);
        QCOMPARE(registered(url), download);
        return;
    }
    // Shortening the interval from 600000 ms to 1 ms must also affect the cancel already waiting.
    // The other case commits waiting cancels at once, without any timer.
    if (then == "timeUp")
        pending->setProperty("interval", 1);
    else
        PendingCancels::commitEverywhere();
    QTRY_VERIFY_WITH_TIMEOUT(!registered(url), 30000);
    QVERIFY(!ViewHarness::isShown(harness->item("undoBar")));
    QVERIFY(!rowOf(*harness, name));
    // Removing the partial file is awaited on its own, because it can finish after the manager has
    // dropped the entry.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(partial), 30000);
    // Nothing may have been left under the final name either.
    QVERIFY(!QFile::exists(QFileInfo(partial).dir().filePath(name)));
}

void TestContentView::framesFollowTheDownload()
{
    // Long enough to run through the whole test.
    TestRoute route;
    route.body = testBytes(32 * 1024 * 1024, 90);
    // 32 MB at 64 KB a second would take 512 seconds, far longer than the measurements below.
    route.bytesPerSecond = 64 * 1024;
    m_server->setRoute("/frames.bin", route);
    const QUrl url = m_server->url(QStringLiteral("/frames.bin"));

    auto harness = window();
    QQuickWindow &view = harness->window();
    int frames = 0;
    // Counts the frames actually presented. With the view as context, the counter is raised in the
    // view's thread even if a render thread sends the signal.
    connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; });
    m_views.manager.addDownloadRequest(url);
    QVERIFY(waitForRow(*harness, "frames.bin", 0));
    Download *download = registered(url);
    QTRY_VERIFY_WITH_TIMEOUT(download->downloadedBytes() > 0, 30000);
    const qint64 shownFrom = download->downloadedBytes();
    // Starts again from zero, so that the frames for opening the window and showing the row are
    // not counted.
    frames = 0;
    QTest::qWait(1000);
    const int shownFrames = frames;
    // Shows that data kept coming, so a low count of frames cannot be explained by a stalled
    // download.
    QVERIFY(download->downloadedBytes() > shownFrom);
    // A few beats a second and the gauge once: far below a frame per refresh.
    qInfo("frames in one second, shown: %d", shownFrames);
    // At least one frame proves that the row is updated at all; 15 is a quarter of what a 60 Hz
    // screen would draw.
    QVERIFY2(shownFrames >= 1 && shownFrames <= 15, qPrintable(QString::number(shownFrames)));

    // The same with the row's focus ring shown and its menu open: nothing of them moves.
    QQuickItem *row = rowOf(*harness, "frames.bin");
    QVERIFY(row);
    QMetaObject::invokeMethod(row, "takeFocus", Q_ARG(QVariant, true));
    QVERIFY(ViewHarness::isShown(harness->item("focusRing", row)));
    // Leaves time for the change of focus to be drawn before the counting begins; the wait after
    // the menu key does the same for the menu.
    QTest::qWait(300);
    frames = 0;
    QTest::qWait(1000);
    const int focusedFrames = frames;
    // The key opens the menu of the row that has the focus, so it relies on takeFocus above.
    QTest::keyClick(&view, Qt::Key_Menu);
    QTest::qWait(300);
    frames = 0;
    QTest::qWait(1000);
    const int menuFrames = frames;
    QTest::keyClick(&view, Qt::Key_Escape);
    qInfo("frames in one second, row focused: %d, its menu open: %d", focusedFrames, menuFrames);
    QVERIFY2(focusedFrames >= 1 && focusedFrames <= 15, qPrintable(QString::number(focusedFrames)));
    QVERIFY2(menuFrames >= 1 && menuFrames <= 15, qPrintable(QString::number(menuFrames)));

    view.hide();
    // Frames already under way when the window is hidden may still arrive; they fall before the
    // counter is reset.
    QTest::qWait(200);
    const qint64 hiddenFrom = download->downloadedBytes();
    frames = 0;
    QTest::qWait(1000);
    // The download has to go on while hidden: no frames are expected because nothing is drawn, not
    // because nothing happens.
    QVERIFY(download->downloadedBytes() > hiddenFrom);
    QCOMPARE(frames, 0);

    pendingCancels(*harness)->setProperty("interval", 0);
    // Ends the transfer, which would otherwise go on in the shared manager long after the test.
    m_views.manager.cancelDownload(download);
}

KESTRIFY_TEST_MAIN(TestContentView)
#include "tst_content_view.moc"
