// The add-download sheet inside the download window: the live check, Start enabled
// only with text, "Invalid URL", the text kept across closing, and a start against
// the loopback server that closes the sheet, clears the text and fetches the file.
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "ViewHarness.h"
#include "ViewSingletonsFixture.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"

#include <QQuickItem>
#include <QTest>
#include <memory>

// Types and clicks in a real ContentView window and reads the outcome from the sheet's items, the
// root's properties and the manager in the fixture. init builds a new window for each data row, so
// typed text does not carry over, while the manager, its downloads and the server live as long as
// the test object. Tests therefore call open() before they look for anything in the sheet, and
// tell their own download from earlier ones by its address through registered().
class TestAddDownloadSheet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void liveCheckOfTheTypedText_data();
    void liveCheckOfTheTypedText();
    void startDoesNothingWithoutText();
    void startRejectsInvalidUrls_data();
    void startRejectsInvalidUrls();
    void closingKeepsTheText_data();
    void closingKeepsTheText();
    void successClosesClearsAndDownloads();
    void startInFlightWhenClosedStillClearsTheText();
    void theChecksumFieldSaysWhatItRead_data();
    void theChecksumFieldSaysWhatItRead();
    void aChecksumGivenIsVerified_data();
    void aChecksumGivenIsVerified();

private:
    // Null while the sheet is closed, which is how the tests see that it has gone. It is read anew
    // on each call, since closing and opening changes what the property holds.
    QQuickItem *sheet() const { return m_window->root()->property("addDownloadSheet").value<QQuickItem *>(); }
    QQuickItem *inSheet(const QString &name) const { return m_window->item(name, sheet()); }
    bool shown(const QString &name) const { return ViewHarness::isShown(inSheet(name)); }
    void open();
    Download *registered(const QUrl &url) const;

    // The manager the sheet adds to, as the app provides it.
    ViewSingletonsFixture m_views;
    std::unique_ptr<TestHttpServer> m_server;
    // Declared after the fixture and the server, so it is destroyed before them: the window's
    // items must not outlive the manager they are bound to.
    std::unique_ptr<ViewHarness> m_window;
    QByteArray m_body;
};

void TestAddDownloadSheet::initTestCase()
{
    m_server = std::make_unique<TestHttpServer>();
    m_body = testBytes(80 * 1024, 21);
    TestRoute route;
    route.body = m_body;
    m_server->setRoute("/sheet.bin", route);
    TestRoute slow = route;
    // Holds the manager's answer back for 600 ms, time enough to click Start and then Cancel while
    // the start is still open.
    slow.headerDelayMs = 600;
    m_server->setRoute("/slow-sheet.bin", slow);
}

void TestAddDownloadSheet::init()
{
    // The new harness is built before the assignment destroys the one of the previous row, so two
    // windows exist for a moment.
    m_window = std::make_unique<ViewHarness>(ViewHarness::moduleView(QStringLiteral("ContentView")));
    QVERIFY2(m_window->isReady(), qPrintable(m_window->errors()));
}

void TestAddDownloadSheet::open()
{
    m_window->click(QStringLiteral("addDownloadButton"));
    QVERIFY(sheet());
}

// Exact match on the address; null when the manager has no such download, which the tests also use
// to show that nothing was added or that a removal took effect.
Download *TestAddDownloadSheet::registered(const QUrl &url) const
{
    for (Download *download : m_views.manager.downloads()) {
        if (download->url() == url)
            return download;
    }
    return nullptr;
}

void TestAddDownloadSheet::liveCheckOfTheTypedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("card");
    QTest::addColumn<QString>("cardName");
    QTest::addColumn<bool>("startEnabled");

    QTest::newRow("nothing") << "" << false << "" << false;
    // Start depends on the field being non-empty and on nothing else: one letter or three spaces
    // enable it, though neither is an address. The refusal comes only on the click.
    QTest::newRow("one character") << "h" << false << "" << true;
    QTest::newRow("three spaces") << "   " << false << "" << true;
    QTest::newRow("file name") << "https://example.com/dir/file.zip" << true << "file.zip" << true;
    // The card shows the decoded name, so %20 in the address becomes a space.
    QTest::newRow("encoded name") << "https://example.com/my%20file.zip" << true << "my file.zip" << true;
    QTest::newRow("no path") << "https://example.com" << true << "" << true;
    QTest::newRow("other scheme") << "ftp://example.com/file.zip" << false << "" << true;
    // The same trailing space is no obstacle to a start, which trims first;
    // successClosesClearsAndDownloads types one. Only the live card takes the text as it stands.
    QTest::newRow("trailing space is not trimmed here") << "https://example.com/file.zip " << false << "" << true;
}

void TestAddDownloadSheet::liveCheckOfTheTypedText()
{
    QFETCH(QString, typed);
    QFETCH(bool, card);
    QFETCH(QString, cardName);
    QFETCH(bool, startEnabled);

    open();
    m_window->type(QStringLiteral("urlField"), typed);
    QCOMPARE(m_window->root()->property("downloadURL").toString(), typed);
    QCOMPARE(shown(QStringLiteral("validationCard")), card);
    if (card)
        QCOMPARE(inSheet(QStringLiteral("validationFileName"))->property("text").toString(), cardName);
    QCOMPARE(inSheet(QStringLiteral("startButton"))->isEnabled(), startEnabled);
    QVERIFY(!shown(QStringLiteral("errorLine")));
}

void TestAddDownloadSheet::startDoesNothingWithoutText()
{
    // The manager is shared with the other tests and may already hold downloads, so the count is
    // compared with this one and not with zero.
    const int before = int(m_views.manager.downloads().size());
    LogCapture log;
    open();
    m_window->click(inSheet(QStringLiteral("startLabel")));
    QVERIFY(sheet());
    QVERIFY(!shown(QStringLiteral("errorLine")));
    QVERIFY(!shown(QStringLiteral("spinner")));
    // Lets the event loop run, so that a start made with a delay would still show in the log or in
    // the count.
    QTest::qWait(100);
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(m_views.manager.downloads().size(), before);
}

void TestAddDownloadSheet::startRejectsInvalidUrls_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("three spaces") << "   ";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/sheet.bin";
    QTest::newRow("no scheme") << "127.0.0.1/sheet.bin";
    QTest::newRow("words") << "download this";
}

void TestAddDownloadSheet::startRejectsInvalidUrls()
{
    QFETCH(QString, typed);
    open();
    m_window->type(QStringLiteral("urlField"), typed);
    m_window->click(inSheet(QStringLiteral("startLabel")));
    QVERIFY(sheet());
    QVERIFY(shown(QStringLiteral("errorLine")));
    QCOMPARE(inSheet(QStringLiteral("errorLine"))->property("text").toString(), QStringLiteral("Invalid URL"));
    QVERIFY(!shown(QStringLiteral("validationCard")));
    // The refused text stays exactly as typed, blanks included, so that the user can correct it.
    QCOMPARE(inSheet(QStringLiteral("urlField"))->property("text").toString(), typed);
}

void TestAddDownloadSheet::closingKeepsTheText_data()
{
    QTest::addColumn<QString>("closer");
    QTest::newRow("Cancel") << "sheetCancelButton";
    QTest::newRow("close button") << "closeButton";
}

void TestAddDownloadSheet::closingKeepsTheText()
{
    QFETCH(QString, closer);
    // Not an address, so the click on Start leaves an error line behind. Reopening must then keep
    // the text but drop the error.
    const QString typed = QStringLiteral("not yet a url");
    open();
    m_window->type(QStringLiteral("urlField"), typed);
    m_window->click(inSheet(QStringLiteral("startLabel")));
    QVERIFY(shown(QStringLiteral("errorLine")));

    m_window->click(inSheet(closer));
    QVERIFY(!sheet());
    QVERIFY(!m_window->root()->property("showAddDownload").toBool());

    open();
    QCOMPARE(inSheet(QStringLiteral("urlField"))->property("text").toString(), typed);
    QVERIFY(!shown(QStringLiteral("errorLine")));
    QVERIFY(inSheet(QStringLiteral("startButton"))->isEnabled());
}

void TestAddDownloadSheet::successClosesClearsAndDownloads()
{
    const QUrl url = m_server->url(QStringLiteral("/sheet.bin"));
    LogCapture log;
    open();
    // Blanks on both sides: the log line and the lookup by url further down match only if they
    // were cut off before the manager got the address.
    m_window->type(QStringLiteral("urlField"), QStringLiteral("  ") + url.toString() + QStringLiteral(" "));
    m_window->click(inSheet(QStringLiteral("startLabel")));

    // The spinner replaces the label and Start is disabled while the manager answers.
    QVERIFY(sheet());
    QVERIFY(shown(QStringLiteral("spinner")));
    QVERIFY(!inSheet(QStringLiteral("startButton"))->isEnabled());
    QVERIFY(!shown(QStringLiteral("errorLine")));

    // The sheet goes only after the manager has answered, so this wait covers the probe but not
    // the transfer, which is awaited separately below.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet(), 20000);
    QCOMPARE(m_window->root()->property("downloadURL").toString(), QString());
    QVERIFY(log.contains(QStringLiteral("🎯 Starting download from AddDownloadSheet for: ") + url.toString()));
    QVERIFY(log.contains(QStringLiteral("✅ Download task created successfully")));

    Download *download = registered(url);
    QVERIFY(download);
    QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::completed, 30000);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(m_body));

    open();
    QCOMPARE(inSheet(QStringLiteral("urlField"))->property("text").toString(), QString());
    QVERIFY(!inSheet(QStringLiteral("startButton"))->isEnabled());
}

void TestAddDownloadSheet::theChecksumFieldSaysWhatItRead_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("accepted");
    // Two characters repeated 32 times give 64 hex digits, the length of a SHA-256 sum.
    const QString hex = QStringLiteral("ab").repeated(32);
    QTest::newRow("empty: no line") << "" << "" << true;
    QTest::newRow("sha256: prefix") << "sha256:" + hex << "SHA-256 is checked when the download is complete" << true;
    // 32 digits without a prefix: the length alone picks MD5, and upper case is accepted.
    QTest::newRow("bare MD5") << QStringLiteral("AB").repeated(16) << "MD5 is checked when the download is complete" << true;
    QTest::newRow("one digit short") << hex.left(63)
                                     << "63 hex digits fit no checksum (MD5 has 32, SHA-1 40, SHA-256 64, SHA-512 128)" << false;
    // Five letters are also a wrong length, but the message about the characters takes precedence
    // over the one about the length.
    QTest::newRow("not hex") << "hello" << "The checksum may hold only hex digits (0-9, a-f)" << false;
}

void TestAddDownloadSheet::theChecksumFieldSaysWhatItRead()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(bool, accepted);
    open();
    m_window->type(QStringLiteral("checksumField"), typed);
    QCOMPARE(shown(QStringLiteral("checksumMessage")), !message.isEmpty());
    QCOMPARE(inSheet(QStringLiteral("checksumMessage"))->property("text").toString(), message);
    if (accepted)
        return;
    // A start with it is refused with the same words, and nothing is added.
    const QUrl url = m_server->url(QStringLiteral("/refused-sum.bin"));
    m_window->type(QStringLiteral("urlField"), url.toString());
    m_window->click(inSheet(QStringLiteral("startLabel")));
    QVERIFY(sheet());
    QVERIFY(shown(QStringLiteral("errorLine")));
    QCOMPARE(inSheet(QStringLiteral("errorLine"))->property("text").toString(), message);
    QVERIFY(!registered(url));
}

void TestAddDownloadSheet::aChecksumGivenIsVerified_data()
{
    QTest::addColumn<bool>("matches");
    QTest::newRow("the file's sum") << true;
    QTest::newRow("another sum") << false;
}

void TestAddDownloadSheet::aChecksumGivenIsVerified()
{
    QFETCH(bool, matches);
    // The wrong sum is a real digest of other bytes. It passes the field's check of form and can
    // fail only against the downloaded file.
    const QByteArray sum = matches ? sha256OfBytes(m_body) : sha256OfBytes(testBytes(1000, 5));
    // The query gives each row an address of its own. Without it registered() could return the
    // download of the other row, or the one from successClosesClearsAndDownloads, which asked for
    // plain /sheet.bin.
    const QUrl url = m_server->url(matches ? QStringLiteral("/sheet.bin?sum") : QStringLiteral("/sheet.bin?wrong-sum"));
    open();
    m_window->type(QStringLiteral("urlField"), url.toString());
    // Typed in upper case, while the mismatch message below is expected with the sum as
    // sha256OfBytes wrote it: the comparison and the message must not depend on the case typed.
    m_window->type(QStringLiteral("checksumField"), QStringLiteral("sha256:") + QString::fromLatin1(sum.toUpper()));
    m_window->click(inSheet(QStringLiteral("startLabel")));
    QTRY_VERIFY_WITH_TIMEOUT(!sheet(), 20000);
    Download *download = registered(url);
    QVERIFY(download);
    // Waits for either end, so a wrong outcome shows up at once in the comparison below instead of
    // as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(download->status() == DownloadStatus::completed || download->status() == DownloadStatus::failed,
                             30000);
    if (matches) {
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(download->verifiedChecksum(), QStringLiteral("SHA-256"));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(m_body));
    } else {
        QCOMPARE(download->status(), DownloadStatus::failed);
        QVERIFY2(download->errorMessageText().startsWith(QStringLiteral("Checksum mismatch (SHA-256): expected ") +
                                                         QString::fromLatin1(sum)),
                 qPrintable(download->errorMessageText()));
        // A file that fails its check must not be left under the final name, where it could be
        // taken for the finished download.
        QVERIFY(!QFileInfo::exists(download->destinationPath()));
    }
}

void TestAddDownloadSheet::startInFlightWhenClosedStillClearsTheText()
{
    const QUrl url = m_server->url(QStringLiteral("/slow-sheet.bin"));
    open();
    m_window->type(QStringLiteral("urlField"), url.toString());
    m_window->click(inSheet(QStringLiteral("startLabel")));
    m_window->click(inSheet(QStringLiteral("sheetCancelButton")));
    QVERIFY(!sheet());
    // The text is still there right after closing. The clearing awaited next is therefore the work
    // of the start that succeeds later, not of Cancel.
    QCOMPARE(m_window->root()->property("downloadURL").toString(), url.toString());

    QTRY_COMPARE_WITH_TIMEOUT(m_window->root()->property("downloadURL").toString(), QString(), 20000);
    // The late success clears the text without bringing the sheet back.
    QVERIFY(!sheet());
    Download *download = registered(url);
    QVERIFY(download);
    QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::completed, 30000);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(m_body));
}

KESTRIFY_TEST_MAIN(TestAddDownloadSheet)
#include "tst_add_download_sheet.moc"
