// A real browser against the endpoint: headless Chromium loads a small extension whose
// service worker posts a download, and opens a web page on another loopback port that
// tries the same; the first is fetched byte for byte, the second refused.
#include "bridge/DownloadServer.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"

#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace {
// Runs the bridge's endpoint, a loopback file server and a headless Chromium together. Both the
// web page and the extension post a download to the endpoint and then request /report on the file
// server with the status they got, which is how results leave the browser. The test waits for both
// reports and then checks the endpoint's signal, the finished file, the headers the file server
// saw and the log. The browser is looked up before anything else, and without it the run is
// skipped.
QString chromiumPath()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    // Empty means no browser; main tests for this before a Chromium object could try to start a
    // program with no name.
    return {};
}

// Headless Chromium in a process group of its own, so that its helpers end with it.
class Chromium {
public:
    // Only launches the process; started() has to be asked whether the launch worked.
    Chromium(const QString &extensionDir, const QString &profileDir, const QUrl &page)
    {
        QStringList args{"--headless=new",
                         "--disable-gpu",
                         "--no-first-run",
                         "--no-default-browser-check",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--user-data-dir=" + profileDir,
                         "--load-extension=" + extensionDir,
                         "--disable-extensions-except=" + extensionDir,
                         page.toString()};
        // Chromium refuses to run as root with its sandbox on.
        if (::geteuid() == 0)
            args.prepend("--no-sandbox");
        // readAll() reads standard output, so error output must be merged into it to show up in
        // output().
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child between fork and exec and makes it the leader of a new group whose id
        // is its own pid; the destructor relies on that.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start(chromiumPath(), args);
    }
    ~Chromium()
    {
        // A negative id signals the whole group. Without a running process the id is 0, and kill()
        // with 0 would hit the test's own group, hence the check.
        if (m_process.processId() > 0)
            ::kill(-pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    bool started() { return m_process.waitForStarted(10000); }
    QByteArray output() { return m_process.readAll(); }

private:
    QProcess m_process;
};

QStringList reports(const TestHttpServer &server)
{
    QStringList found;
    // "/report?page=403" becomes "page=403". Without a question mark indexOf() gives -1, and the
    // whole target is kept.
    for (const RecordedRequest &request : server.requestsFor("/report"))
        found.append(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
    return found;
}
}  // namespace

class BrowserBridgeTest : public QObject {
    Q_OBJECT

private slots:
    void extensionAcceptedAndWebPageRefused();
};

void BrowserBridgeTest::extensionAcceptedAndWebPageRefused()
{
    TestHttpServer files;
    const QByteArray content = testBytes(300000, 11);
    TestRoute file;
    file.body = content;
    files.setRoute("/file.bin", file);
    files.setRoute("/report", TestRoute{});

    DownloadManager manager;
    // Port 0 lets the system pick a free port, so the number can be read only after start().
    DownloadServer server(0, &manager);
    LogCapture log;
    server.start();
    QVERIFY(server.isListening());
    const QString endpoint = "http://127.0.0.1:" + QString::number(server.serverPort());
    // A spy records only what is emitted after its construction, so both exist before the browser
    // starts.
    QSignalSpy requested(&server, &DownloadServer::downloadRequested);
    QSignalSpy finished(&manager, &DownloadManager::downloadFinished);

    // The page is served from the file server's port and tries to add a download itself.
    TestRoute page;
    page.extraHeaders = {{"Content-Type", "text/html; charset=utf-8"}};
    // The page's origin is the file server, so its JSON post is cross-origin and the browser sends
    // a preflight first. An answer is reported by its status and a failed fetch as page=error, so
    // page=403 also proves that the page could read the refusal.
    page.body = "<!doctype html><title>page</title><script>\n"
                "fetch('" + endpoint.toUtf8() + "/download', {method: 'POST',\n"
                "  headers: {'Content-Type': 'application/json'},\n"
                "  body: JSON.stringify({url: '" + files.url("/page-wants.bin").toEncoded() + "'})})\n"
                "  .then(r => fetch('/report?page=' + r.status), () => fetch('/report?page=error'));\n"
                "</script>";
    files.setRoute("/page.html", page);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString extensionDir = work.filePath("extension");
    QVERIFY(QDir().mkpath(extensionDir));
    for (const char *name : {"manifest.json", "background.js"}) {
        QFile::copy(QStringLiteral(":/extension/") + name, extensionDir + '/' + name);
        // Files copied out of Qt resources come out read-only, which this undoes.
        QFile::setPermissions(extensionDir + '/' + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    // The endpoint's port is known only at run time, so the extension gets its addresses from this
    // file, written and closed before the browser starts.
    QFile target(extensionDir + "/target.json");
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write(QJsonDocument(QJsonObject{{"endpoint", endpoint},
                                           {"url", files.url("/file.bin").toString()},
                                           {"report", files.url("/report").toString()}})
                     .toJson());
    target.close();

    // Declared after work, so the browser is killed before its profile directory is removed.
    Chromium browser(extensionDir, work.filePath("profile"), files.url("/page.html"));
    QVERIFY(browser.started());

    // The two reports may arrive in either order, and a different status from either side ends in
    // the timeout with the browser's output shown.
    QTRY_VERIFY2_WITH_TIMEOUT(reports(files).contains("extension=200") && reports(files).contains("page=403"),
                              qPrintable(reports(files).join(", ") + "\n" + browser.output()), 60000);

    // Only the extension's download was added, and it arrives whole.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(requested.count(), 1);
    auto *download = finished.first().first().value<Download *>();
    QCOMPARE(download->status(), DownloadStatus::completed);
    QFile result(download->destinationPath());
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), content);
    QVERIFY(files.requestsFor("/page-wants.bin").isEmpty());
    // However many requests the download took, each must carry the cookie and the header the
    // extension handed over.
    for (const RecordedRequest &request : files.requestsFor("/file.bin")) {
        QCOMPARE(request.header("Cookie"), QByteArray("sid=browser"));
        QCOMPARE(request.header("X-Sent-By"), QByteArray("extension"));
    }
    QVERIFY(log.contains("📥 Download request: from-browser.bin"));
    QCOMPARE(log.count("🚫 Download request refused: origin not allowed"), 1);
}

// Has its own main because the browser must be looked for before the test runs. The return value
// 77 lets a skipped run be told from a passed one.
int main(int argc, char *argv[])
{
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    if (chromiumPath().isEmpty()) {
        std::puts("SKIP: Chromium is not installed, so the real-browser test of the bridge cannot run.");
        return 77;
    }
    BrowserBridgeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BrowserBridge.moc"
