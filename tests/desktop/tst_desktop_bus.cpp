// Open, Show in Folder and notifications against a private session bus, with recording
// stand-ins for the file manager and the notification server, and real downloads from
// the loopback server: what the desktop is sent, the buttons a notification carries,
// a button pressed on the bus reaching the file, completions close together counted in one
// notification, the folder chooser through a stand-in of the desktop portal, and the
// fallbacks when nobody answers.
#include "DesktopFiles.h"
#include "DesktopNotifier.h"
#include "DownloadFolderChoice.h"
#include "DesktopServicesRecorder.h"
#include "PrivateBus.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/DownloadManager.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>
#include <memory>

namespace {

// Receives what QDesktopServices would hand to the desktop for file: URLs.
class UrlOpenings : public QObject {
    Q_OBJECT
public:
    // The handler is process-wide and is found by the slot's name, so open() must remain an
    // invokable slot. While this object lives, file: URLs end up in the list and start no program.
    UrlOpenings() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Gives file: URLs back, so that the next test's instance can register itself.
    ~UrlOpenings() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// One connection to the bus for one test, standing for the application's. Qt keeps connections by
// name and returns the existing one when a name is reused, so a random name gives each test a
// fresh connection, even to the same address.
struct AppConnection {
    explicit AppConnection(const QString &address)
        : name(QStringLiteral("app-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          bus(QDBusConnection::connectToBus(address, name))
    {
    }
    ~AppConnection() { QDBusConnection::disconnectFromBus(name); }
    // Must stay declared before the connection: members are initialised in this order, and
    // connecting uses the name.
    QString name;
    QDBusConnection bus;
};

}  // namespace

class TestDesktopBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openHandsTheFileToTheDesktop();
    void showInFolder_data();
    void showInFolder();
    void finishedDownloadsRaiseNotifications();
    void completionsCloseTogetherShareOneNotification_data();
    void completionsCloseTogetherShareOneNotification();
    void folderChoice_data();
    void folderChoice();
    void nothingBreaksWithoutANotificationServer_data();
    void nothingBreaksWithoutANotificationServer();

private:
    // The bus and the HTTP server are made once in initTestCase() and shared by the tests.
    // Recorders and application connections are made anew in each test, so the recorded calls
    // start empty.
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestDesktopBus::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    // A failure here makes Qt Test skip the remaining test functions, which all need the bus
    // address.
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->errors()));
    m_server = std::make_unique<TestHttpServer>();
}

void TestDesktopBus::openHandsTheFileToTheDesktop()
{
    AppConnection app(m_bus->address());
    DesktopFiles files(app.bus);
    UrlOpenings openings;
    files.open(QStringLiteral("/tmp/some folder/report.pdf"));
    QCOMPARE(openings.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/some folder/report.pdf"))});
    // An empty path must hand nothing on, so the count stays at the 1 from the call above.
    files.open(QString());
    QCOMPARE(openings.opened.size(), 1);
}

void TestDesktopBus::showInFolder_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::newRow("a file manager answers") << "fileManager";
    QTest::newRow("no file manager on the bus") << "none";
    QTest::newRow("no bus at all") << "noBus";
}

void TestDesktopBus::showInFolder()
{
    QFETCH(QString, desktop);
    // Sits on the working bus in all three rows, but takes the file manager's name in the first
    // only. In the other two its list must stay empty.
    DesktopServicesRecorder recorder(m_bus->address());
    if (desktop == "fileManager")
        QVERIFY(recorder.ownFileManager());
    // A socket path where nothing listens, so connecting fails. The check of isConnected() below
    // confirms that the row really has the bus state it is named for.
    const QString address = desktop == "noBus"
                                ? QStringLiteral("unix:path=") + TestEnvironment::setUp().root() + "/no-bus-here"
                                : m_bus->address();
    AppConnection app(address);
    QCOMPARE(app.bus.isConnected(), desktop != "noBus");
    DesktopFiles files(app.bus);
    UrlOpenings openings;
    // The two signals tell which way was taken: the file manager showed the file, or its folder
    // was opened instead.
    QSignalSpy shown(&files, &DesktopFiles::shownInFileManager);
    QSignalSpy folder(&files, &DesktopFiles::openedFolderInstead);

    const QString path = QStringLiteral("/tmp/kestrify downloads/movie.mp4");
    files.showInFolder(path);
    if (desktop == "fileManager") {
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        // The file manager receives an encoded URL and not a path, so the space in the folder name
        // arrives as %20.
        QCOMPARE(recorder.fileManager.shownItems,
                 QList<QStringList>{QStringList{QStringLiteral("file:///tmp/kestrify%20downloads/movie.mp4")}});
        QVERIFY(openings.opened.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(folder.count(), 1, 30000);
        // The fallback opens the folder that holds the file, here "/tmp/kestrify downloads", and
        // not movie.mp4 itself.
        QCOMPARE(openings.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/kestrify downloads"))});
        QVERIFY(recorder.fileManager.shownItems.isEmpty());
    }
}

void TestDesktopBus::finishedDownloadsRaiseNotifications()
{
    DesktopServicesRecorder recorder(m_bus->address());
    QVERIFY(recorder.ownNotifications());
    QVERIFY(recorder.ownFileManager());
    AppConnection app(m_bus->address());
    DesktopFiles files(app.bus);
    DesktopNotifier notifier(app.bus, files);
    UrlOpenings openings;
    QSignalSpy shown(&notifier, &DesktopNotifier::notificationShown);

    TestRoute served;
    served.body = testBytes(200 * 1000, 41);
    m_server->setRoute("/notes.txt", served);
    TestRoute missing;
    missing.status = 404;
    missing.body = "Not Found";
    m_server->setRoute("/gone.bin", missing);

    DownloadManager manager;
    // The one link between manager and notifier. Success and failure both come through
    // downloadFinished, and notifyFinished() tells them apart by the download itself.
    connect(&manager, &DownloadManager::downloadFinished, &notifier,
            [&notifier](Download *download) { notifier.notifyFinished(*download); });
    Download *completed = nullptr;
    Download *failed = nullptr;
    // The manager hands over the Download through the callback, so the pointer may still be null
    // when the wait begins; the condition tests it first.
    manager.addDownload(m_server->url(QStringLiteral("/notes.txt")), {}, {}, [&](Download *d) { completed = d; });
    QTRY_VERIFY_WITH_TIMEOUT(completed && completed->status() == DownloadStatus::completed, 30000);
    QCOMPARE(sha256OfFile(completed->destinationPath()), sha256OfBytes(served.body));
    // Added only after the first download has completed, which fixes the order of the recorded
    // notifications: index 0 is the completed one, index 1 the failed one.
    manager.addDownload(m_server->url(QStringLiteral("/gone.bin")), {}, {}, [&](Download *d) { failed = d; });
    QTRY_VERIFY_WITH_TIMEOUT(failed && failed->status() == DownloadStatus::failed, 30000);
    // A failure gets a notification of its own and isn't counted into the group that the completed
    // download opened, hence two.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 30000);

    QCOMPARE(recorder.notifications.notifications.size(), 2);
    const RecordedNotification done = recorder.notifications.notifications[0];
    QCOMPARE(done.appName, QStringLiteral("Kestrify"));
    QCOMPARE(done.icon, QStringLiteral("kestrify"));
    QCOMPARE(done.summary, QStringLiteral("Download completed"));
    QCOMPARE(done.body, QStringLiteral("notes.txt"));
    // The desktop-entry hint lets the notification server match the sender to its .desktop file;
    // it is the file's name without the extension.
    QCOMPARE(done.hints.value("desktop-entry").toString(), QStringLiteral("kestrify"));
    // Pairs of key and label.
    QCOMPARE(done.actions, (QStringList{"default", "Open", "open", "Open", "show-in-folder", "Show in Folder"}));
    const RecordedNotification fail = recorder.notifications.notifications[1];
    QCOMPARE(fail.summary, QStringLiteral("Download failed"));
    QVERIFY(failed->hasErrorMessage());
    QCOMPARE(fail.body, QStringLiteral("gone.bin: ") + failed->errorMessageText());
    QVERIFY(fail.actions.isEmpty());

    // The user presses "Open", then "Show in Folder", on the completed download's notification.
    QVERIFY(recorder.invokeAction(done.id, QStringLiteral("open")));
    // The press travels over the bus as a signal, so its effect has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(openings.opened.size(), 1, 30000);
    QCOMPARE(openings.opened[0], QUrl::fromLocalFile(completed->destinationPath()));
    QVERIFY(recorder.invokeAction(done.id, QStringLiteral("show-in-folder")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.fileManager.shownItems.size(), 1, 30000);
    QCOMPARE(recorder.fileManager.shownItems[0],
             QStringList{QString::fromUtf8(QUrl::fromLocalFile(completed->destinationPath()).toEncoded())});
    // A button of a notification that is not ours does nothing.
    QVERIFY(recorder.invokeAction(fail.id, QStringLiteral("open")));
    QVERIFY(recorder.invokeAction(done.id + 100, QStringLiteral("open")));
    // Sent last as a marker. Signals from one sender arrive in order, so once this second
    // show-in-folder has taken effect, the two presses before it have been handled as well. That
    // makes the unchanged count of opened files below a proof that they did nothing.
    QVERIFY(recorder.invokeAction(done.id, QStringLiteral("show-in-folder")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.fileManager.shownItems.size(), 2, 30000);
    QCOMPARE(openings.opened.size(), 1);
    QFile::remove(completed->destinationPath());
}

void TestDesktopBus::completionsCloseTogetherShareOneNotification_data()
{
    // The number of downloads in the row, which is also the number the final summary must show
    // when they are grouped.
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("together");  // each within the group's time of the one before
    QTest::newRow("one") << 1 << true;
    QTest::newRow("five together") << 5 << true;
    QTest::newRow("twelve together") << 12 << true;
    QTest::newRow("three, each after the group's time") << 3 << false;
}

void TestDesktopBus::completionsCloseTogetherShareOneNotification()
{
    QFETCH(int, count);
    QFETCH(bool, together);
    DesktopServicesRecorder recorder(m_bus->address());
    QVERIFY(recorder.ownNotifications());
    AppConnection app(m_bus->address());
    DesktopFiles files(app.bus);
    DesktopNotifier notifier(app.bus, files);
    // Time is steered here: a group stays open (or closes at once), and what it gathers is
    // shown when the test says.
    notifier.setGroupTimes(together ? 600000 : 0, 600000);
    QSignalSpy shown(&notifier, &DesktopNotifier::notificationShown);

    DownloadManager manager;
    int finished = 0;
    // Counts completions on the test's side too, so the waits below don't depend on what the
    // notifier shows.
    connect(&manager, &DownloadManager::downloadFinished, &notifier, [&](Download *download) {
        ++finished;
        notifier.notifyFinished(*download);
    });
    QList<Download *> downloads;
    QList<QByteArray> bodies;
    // Grows with each row, so a row doesn't meet the routes or file names of an earlier one. In
    // round 2 the fourth file is group-2-3.bin.
    static int round = 0;
    ++round;
    for (int i = 0; i < count; ++i) {
        TestRoute served;
        // The length differs with i, so no two bodies in a row are equal and the hash check below
        // would notice contents that were swapped between files.
        served.body = testBytes(20 * 1000 + i, 100 * round + i);
        const QString path = QStringLiteral("/group-%1-%2.bin").arg(round).arg(i);
        m_server->setRoute(path.toUtf8(), served);
        bodies.append(served.body);
        manager.addDownload(m_server->url(path), {}, {}, [&downloads](Download *d) { downloads.append(d); });
        if (!together) {
            // One at a time: each completes after the group of the one before has ended.
            QTRY_COMPARE_WITH_TIMEOUT(finished, i + 1, 30000);
            // Lets the event loop run, so that the zero-length group ends before the next download
            // is added.
            QTest::qWait(1);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished, count, 60000);
    for (int i = 0; i < count; ++i) {
        // The downloads run side by side, so the list isn't relied on to follow i; each one is
        // found by its file name.
        const auto found = std::find_if(downloads.cbegin(), downloads.cend(), [&](Download *d) {
            return d->filename() == QStringLiteral("group-%1-%2.bin").arg(round).arg(i);
        });
        QVERIFY(found != downloads.cend());
        QCOMPARE(sha256OfFile((*found)->destinationPath()), sha256OfBytes(bodies[i]));
    }
    // The first completion of a group is shown at once and the later ones are held back. Together,
    // that makes 1 call before the flush however many finish; apart, each completion opens a group
    // of its own, so 3 downloads make 3 calls.
    const int firstCalls = together ? 1 : count;
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), firstCalls, 30000);
    // Shows what the group has gathered without waiting for its long time to pass. With nothing
    // gathered it adds no call, as in the rows for one download and for three apart.
    notifier.flushGroup();
    // Five together make 2 calls: the first file by name, then the counted replacement. One alone
    // stays at 1, and three apart stay at 3.
    const int calls = together && count > 1 ? 2 : firstCalls;
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), calls, 30000);
    // Gives a surplus notification time to arrive, so the exact size compared below means
    // something.
    QTest::qWait(200);
    const QList<RecordedNotification> &sent = recorder.notifications.notifications;
    QCOMPARE(sent.size(), calls);

    // The first always names its file and keeps its buttons.
    const QStringList buttons{"default", "Open", "open", "Open", "show-in-folder", "Show in Folder"};
    QCOMPARE(sent[0].summary, QStringLiteral("Download completed"));
    // In the notification protocol, a replaces id of 0 asks for a new notification.
    QCOMPARE(sent[0].replacesId, 0u);
    QCOMPARE(sent[0].actions, buttons);
    if (!together) {
        // Downloads that finish apart don't replace one another: each keeps a plain summary and a
        // notification of its own.
        for (const RecordedNotification &each : sent) {
            QCOMPARE(each.summary, QStringLiteral("Download completed"));
            QCOMPARE(each.replacesId, 0u);
        }
        return;
    }
    if (count == 1)
        return;
    // The rest in its place, counted.
    QCOMPARE(sent[1].replacesId, sent[0].id);
    QCOMPARE(sent[1].id, sent[0].id);
    // The number includes the file already shown by name: five together read "5 downloads
    // completed", not 4.
    QCOMPARE(sent[1].summary, QStringLiteral("%1 downloads completed").arg(count));
    QCOMPARE(sent[1].actions, buttons);
    for (Download *download : downloads)
        QFile::remove(download->destinationPath());
}

void TestDesktopBus::folderChoice_data()
{
    QTest::addColumn<QString>("desktop");  // "portal", "noPortal" or "noBus"
    QTest::addColumn<QString>("answer");   // what the chooser answers; empty: cancelled
    // Says which chooser must be asked. The other one must not be asked at all.
    QTest::addColumn<bool>("viaPortal");
    QTest::newRow("the portal's chooser picks a folder") << "portal" << "file:///srv/media/films" << true;
    QTest::newRow("the portal's chooser is cancelled") << "portal" << "" << true;
    QTest::newRow("no portal: Qt's dialog picks") << "noPortal" << "file:///srv/fallback" << false;
    QTest::newRow("no portal: Qt's dialog is cancelled") << "noPortal" << "" << false;
    QTest::newRow("no bus at all: Qt's dialog") << "noBus" << "file:///srv/no-bus" << false;
}

void TestDesktopBus::folderChoice()
{
    QFETCH(QString, desktop);
    QFETCH(QString, answer);
    QFETCH(bool, viaPortal);
    DesktopServicesRecorder recorder(m_bus->address());
    if (desktop == "portal") {
        // Without this name on the bus, as in the "noPortal" rows, the choice has to go to the
        // fallback given below.
        QVERIFY(recorder.ownPortal());
        recorder.portal.answer = answer;
    }
    AppConnection app(desktop == "noBus" ? QStringLiteral("unix:path=") + TestEnvironment::setUp().root() + "/no-bus-here"
                                         : m_bus->address());
    QList<QUrl> fallbackAsked;
    // Takes the place of Qt's dialog: it notes the folder it was told to start in and answers at
    // once, with nullopt for a cancelled dialog.
    DownloadFolderChoice choice(app.bus, [&](const QString &, const QUrl &current, DownloadFolderChoice::Done done) {
        fallbackAsked.append(current);
        done(answer.isEmpty() ? std::nullopt : std::optional(QUrl(answer)));
    });
    // Counts the answers as well as keeping the last one, because choose() must call back exactly
    // once, also when the dialog is cancelled.
    int answers = 0;
    std::optional<QUrl> chosen;
    choice.choose(QStringLiteral("Choose Download Folder"), QUrl::fromLocalFile(QStringLiteral("/home/someone/Downloads")),
                  [&](std::optional<QUrl> folder) {
                      ++answers;
                      chosen = folder;
                  });
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 30000);
    // A cancelled chooser gives no value at all, which callers can tell from an empty URL.
    QCOMPARE(chosen.has_value(), !answer.isEmpty());
    if (chosen)
        QCOMPARE(*chosen, QUrl(answer));
    if (viaPortal) {
        QVERIFY(fallbackAsked.isEmpty());
        QCOMPARE(recorder.portal.requests.size(), 1);
        const auto &request = recorder.portal.requests.first();
        QCOMPARE(request.title, QStringLiteral("Choose Download Folder"));
        // Asks the portal for a folder; without this option its chooser picks files.
        QCOMPARE(request.options.value("directory").toBool(), true);
        // The portal takes the folder as bytes that end in a null. The path has 23 characters, so
        // the length 24 is given to keep the null in the expected value.
        QCOMPARE(request.options.value("current_folder").toByteArray(), QByteArray("/home/someone/Downloads\0", 24));
    } else {
        // The fallback must get the same starting folder as the portal would, here as a URL.
        QCOMPARE(fallbackAsked, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/someone/Downloads"))});
        QVERIFY(recorder.portal.requests.isEmpty());
    }
    // Answered once, nothing later.
    QTest::qWait(100);
    QCOMPARE(answers, 1);
}

void TestDesktopBus::nothingBreaksWithoutANotificationServer_data()
{
    QTest::addColumn<bool>("bus");
    QTest::newRow("bus without a notification server") << true;
    QTest::newRow("no bus at all") << false;
}

void TestDesktopBus::nothingBreaksWithoutANotificationServer()
{
    QFETCH(bool, bus);
    // The two rows fail at different points: on the real bus nobody owns the notification
    // service's name, while the other connection was never made.
    AppConnection app(bus ? m_bus->address()
                          : QStringLiteral("unix:path=") + TestEnvironment::setUp().root() + "/no-bus-here");
    DesktopFiles files(app.bus);
    DesktopNotifier notifier(app.bus, files);
    QSignalSpy refused(&notifier, &DesktopNotifier::notificationRefused);
    QSignalSpy shown(&notifier, &DesktopNotifier::notificationShown);

    // Built by hand with no manager or transfer, since the notifier needs just a finished
    // Download. The status is set before the call because the notifier reads it there.
    Download download(QUrl(QStringLiteral("https://example.com/a.zip")), QStringLiteral("a.zip"), 10);
    download.setStatus(DownloadStatus::completed);
    notifier.notifyFinished(download);
    // Both rows must end in notificationRefused, so a missing server is reported and not passed
    // over in silence. The wait allows for an error that comes back over the bus later.
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 30000);
    QCOMPARE(shown.count(), 0);
}

KESTRIFY_TEST_MAIN(TestDesktopBus)
#include "tst_desktop_bus.moc"
