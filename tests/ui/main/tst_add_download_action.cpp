// The add-download sheet's start logic against a real manager and the loopback server:
// trimming and checking, the log lines, the spinner flag, the error line, and starts
// that outlive the presentation they began in.
#include "AddDownloadAction.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"

#include <QSignalSpy>
#include <QTest>

// Drives a fresh AddDownloadAction in each test and reads its state twice: right after
// startDownload returns, for what is decided on the spot, and again once the event loop has run,
// for what the manager answers through startSucceeded. The server and the served body are set up
// once in initTestCase and shared by the tests, so a test claiming that nothing was requested must
// first clear the recorded requests.
class TestAddDownloadAction : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rejectsWhatIsNoDownloadUrl_data();
    void rejectsWhatIsNoDownloadUrl();
    void startsTrimmedUrlAndCompletes();
    void nextAttemptClearsTheErrorLine();
    void startOfAnEarlierPresentationStillSucceeds();
    void withoutAManagerNothingIsAsked();

private:
    static bool sameAsServed(Download *download, const QByteArray &body);

    TestHttpServer m_server;
    QByteArray m_body;
};

void TestAddDownloadAction::initTestCase()
{
    m_body = testBytes(96 * 1024, 7);
    TestRoute route;
    route.body = m_body;
    m_server.setRoute("/file.bin", route);
    TestRoute slow = route;
    // The 400 ms before the headers keep a start unanswered long enough for a test to call
    // beginPresentation in between.
    slow.headerDelayMs = 400;
    m_server.setRoute("/slow.bin", slow);
}

// The view gives the action its manager; an action left without one finds none of its own.
void TestAddDownloadAction::withoutAManagerNothingIsAsked()
{
    AddDownloadAction action;
    LogCapture log;
    m_server.clearRequests();
    QSignalSpy succeeded(&action, &AddDownloadAction::startSucceeded);

    action.startDownload(m_server.url("/file.bin").toString());
    QVERIFY(action.hasErrorMessage());
    QCOMPARE(action.errorMessage(), QStringLiteral("Failed: The download could not be added"));
    QVERIFY(!action.isDownloading());
    QVERIFY(log.lines().isEmpty());
    // Delivers what is already queued, so that a success signal posted for later would be counted
    // by the check below.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(succeeded.count(), 0);
    QVERIFY(m_server.requests().isEmpty());
}

// Runs the event loop for up to 30 s until the status is completed, then compares digests of the
// file and the body. Another final status, such as failed, also waits out the time and gives
// false.
bool TestAddDownloadAction::sameAsServed(Download *download, const QByteArray &body)
{
    if (!QTest::qWaitFor([download] { return download->status() == DownloadStatus::completed; }, 30000))
        return false;
    return sha256OfFile(download->destinationPath()) == sha256OfBytes(body);
}

void TestAddDownloadAction::rejectsWhatIsNoDownloadUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("only spaces") << "   ";
    QTest::newRow("only a tab") << "\t";
    QTest::newRow("ftp") << "ftp://127.0.0.1/file.bin";
    QTest::newRow("file") << "file:///etc/hostname";
    QTest::newRow("no scheme") << "127.0.0.1/file.bin";
    QTest::newRow("words") << "not a url";
}

void TestAddDownloadAction::rejectsWhatIsNoDownloadUrl()
{
    QFETCH(QString, text);
    DownloadManager manager;
    AddDownloadAction action;
    action.setManager(&manager);
    LogCapture log;
    m_server.clearRequests();

    action.startDownload(text);
    QVERIFY(action.hasErrorMessage());
    QCOMPARE(action.errorMessage(), QStringLiteral("Invalid URL"));
    QVERIFY(!action.isDownloading());
    QVERIFY(log.lines().isEmpty());
    // Gives an add or a request made later from the event loop time to appear; right after the
    // call both lists could be empty anyway.
    QTest::qWait(50);
    QVERIFY(manager.downloads().isEmpty());
    QVERIFY(m_server.requests().isEmpty());
}

void TestAddDownloadAction::startsTrimmedUrlAndCompletes()
{
    DownloadManager manager;
    AddDownloadAction action;
    action.setManager(&manager);
    QSignalSpy succeeded(&action, &AddDownloadAction::startSucceeded);
    LogCapture log;
    const QString url = m_server.url(QStringLiteral("/file.bin")).toString();

    // The no-break space at the end shows that trimming has to cover Unicode blanks, not just
    // ASCII ones. The log line and the manager must both get the bare url.
    action.startDownload(QStringLiteral(" \t") + url + QStringLiteral("\u00a0 "));
    QVERIFY(action.isDownloading());
    QVERIFY(!action.hasErrorMessage());
    QCOMPARE(log.lines().value(0), QStringLiteral("🎯 Starting download from AddDownloadSheet for: ") + url);

    QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, 30000);
    // True because the presentation that began this start is still the current one; after
    // beginPresentation the same argument is false.
    QCOMPARE(succeeded[0][0].toBool(), true);
    QVERIFY(!action.isDownloading());
    QVERIFY(log.contains(QStringLiteral("✅ Download task created successfully")));
    QCOMPARE(manager.downloads().size(), 1);
    QCOMPARE(manager.downloads()[0]->url().toString(), url);
    QVERIFY(sameAsServed(manager.downloads()[0], m_body));
}

void TestAddDownloadAction::nextAttemptClearsTheErrorLine()
{
    DownloadManager manager;
    AddDownloadAction action;
    action.setManager(&manager);
    QSignalSpy succeeded(&action, &AddDownloadAction::startSucceeded);

    action.startDownload(QStringLiteral("   "));
    QVERIFY(action.hasErrorMessage());
    action.startDownload(m_server.url(QStringLiteral("/file.bin")).toString());
    QVERIFY(!action.hasErrorMessage());
    QVERIFY(action.errorMessage().isEmpty());
    // The rejected first attempt sends no success, so the one counted here belongs to the second.
    QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, 30000);
    QVERIFY(sameAsServed(manager.downloads()[0], m_body));
}

void TestAddDownloadAction::startOfAnEarlierPresentationStillSucceeds()
{
    DownloadManager manager;
    AddDownloadAction action;
    action.setManager(&manager);
    QSignalSpy succeeded(&action, &AddDownloadAction::startSucceeded);

    action.startDownload(m_server.url(QStringLiteral("/slow.bin")).toString());
    QVERIFY(action.isDownloading());
    // The sheet is closed and opened again while the manager still probes.
    action.beginPresentation();
    // The new presentation begins with the flag down although the earlier start is still running.
    QVERIFY(!action.isDownloading());

    QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, 30000);
    QCOMPARE(succeeded[0][0].toBool(), false);
    QVERIFY(!action.isDownloading());
    QVERIFY(sameAsServed(manager.downloads()[0], m_body));
}

KESTRIFY_TEST_MAIN(TestAddDownloadAction)
#include "tst_add_download_action.moc"
